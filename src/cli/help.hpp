#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>

namespace cli {

/// What the help shows of a command beyond CLI11's own: its use line and long description.
struct CommandText {
  std::string use;
  std::string longDesc;
};

using CommandTexts = std::map<const CLI::App*, CommandText>;

/// CLI11's help laid out as the program has always printed it: "Usage:" with the use line,
/// the long description, then the options.
class HelpFormatter : public CLI::Formatter {
 public:
  /// `usageOnly`: errors show the usage without the long description.
  explicit HelpFormatter(const CommandTexts* texts, bool usageOnly = false)
      : texts_(texts), usageOnly_(usageOnly) {}

  std::string make_description(const CLI::App* app) const override;
  std::string make_usage(const CLI::App* app, std::string name) const override;

 private:
  const CommandTexts* texts_;
  bool usageOnly_;
};

/// Prints "Error: <message>" on stderr and, when `usage`, the usage of `app` after it.
/// Returns the exit status of a failed command.
int PrintFailure(const std::string& message, const CLI::App* app, const CommandTexts& texts,
                 bool usage);

}  // namespace cli
