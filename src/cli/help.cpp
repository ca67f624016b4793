/*
 * Lays out CLI11's help from a table of use lines and long descriptions keyed by command, and
 * falls back to CLI11's own layout for any command missing from the table. PrintFailure builds a
 * second formatter in usage-only mode so that an error is followed by the usage and options but no
 * long description.
 */
#include "cli/help.hpp"

#include <cstdio>

namespace cli {

std::string HelpFormatter::make_description(const CLI::App* app) const {
  // In usage-only mode even CLI11's default description is suppressed, and not only the long one
  // from the table.
  if (usageOnly_) return "";
  auto it = texts_->find(app);
  if (it == texts_->end()) return CLI::Formatter::make_description(app);
  return it->second.longDesc + "\n\n";
}

std::string HelpFormatter::make_usage(const CLI::App* app, std::string) const {
  auto it = texts_->find(app);
  if (it == texts_->end()) return CLI::Formatter::make_usage(app, app->get_name());
  std::string out = "Usage:\n";
  // A command without a parent is the root, shown with its use line and "[command]"; every other
  // command is prefixed with the program name and "[flags]".
  if (app->get_parent() == nullptr) {
    out += "  " + it->second.use + " [command]\n";
  } else {
    out += "  quorvel " + it->second.use + " [flags]\n";
  }
  return out;
}

int PrintFailure(const std::string& message, const CLI::App* app, const CommandTexts& texts,
                 bool usage) {
  std::fprintf(stderr, "Error: %s\n", message.c_str());
  if (usage) {
    const HelpFormatter usageOnly(&texts, true);
    std::fputs(usageOnly.make_help(app, app->get_name(), CLI::AppFormatMode::Normal).c_str(),
               stderr);
  }
  return 1;
}

}  // namespace cli
