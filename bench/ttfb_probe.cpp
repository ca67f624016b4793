// The segment fetcher's time to first byte, request by request, for the TTFB accuracy
// benchmark: fetches URL COUNT times over one kept-alive connection and prints per request
// the measured TTFB and the server's own stamp of how long it held the answer back
// (header X-Server-Delay-Us), both in microseconds.
//   ttfb_probe URL COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/context.hpp"
#include "hls/segment.hpp"
#include "net/http_client.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL COUNT\n", argv[0]);
    return 2;
  }
  const net::CurlGlobal curl;
  if (!curl.Ok()) return 1;
  const int count = std::atoi(argv[2]);
  hls::Fetcher fetcher({});
  fetch::Request request;
  request.url = argv[1];
  const auto ctx = core::Context::Background();
  for (int i = 0; i < count; ++i) {
    const hls::FetchResult r = fetcher.Fetch(*ctx, request);
    const auto stamp = r.Response.headers.find("X-Server-Delay-Us");
    if (r.Error || r.Response.status != 200 || stamp == r.Response.headers.end() ||
        stamp->second.empty()) {
      std::fprintf(stderr, "request %d failed: %s\n", i,
                   r.Error ? r.Error->what().c_str() : r.Response.statusText.c_str());
      return 1;
    }
    std::printf("%.1f %s\n", static_cast<double>(r.TTFB().count()) / 1e3,
                stamp->second.front().c_str());
  }
  return 0;
}
