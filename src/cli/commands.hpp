#pragma once

namespace cli {

/// Runs the command line and returns the process exit status.
int Main(int argc, char** argv);

}  // namespace cli
