#include <cstdio>

#include "cli/commands.hpp"
#include "net/http_client.hpp"

int main(int argc, char** argv) {
  // Before the signal watcher or any client exists, and undone after the last is gone.
  const net::CurlGlobal curl;
  if (!curl.Ok()) {
    std::fputs("Error: cannot initialise libcurl\n", stderr);
    return 1;
  }
  return cli::Main(argc, argv);
}
