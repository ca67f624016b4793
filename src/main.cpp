#include "cli/commands.hpp"

int main(int argc, char** argv) { return cli::Main(argc, argv); }
