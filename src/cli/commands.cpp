/*
 * Builds the program's command line on CLI11 and hands each command to its action. Each row of
 * kCommands becomes a subcommand. Its flags bind into one shared CommandFlags record, and its
 * positional arguments collect in one shared Args list. The subcommand's callback checks the
 * argument count, runs the action and stores the Outcome it returns. Run parses the arguments and
 * turns that Outcome, a help request or a parse error into the exit status. HelpText builds a
 * fresh tree only to read a command's help.
 */
#include "cli/commands.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/actions.hpp"
#include "cli/help.hpp"
#include "cli/play.hpp"
#include "cli/usage.hpp"

namespace cli {

namespace {

// These fill the {0} and {1} placeholders of the long help texts below, so every example shows the
// same addresses.
constexpr const char* kSampleMaster = "https://example.com/live/master.m3u8";
constexpr const char* kSampleLive = "https://example.com/live/stream.m3u8";

// For example, compare given one URL yields "accepts 2 arg(s), received 1". The subcommand's
// callback stores this as the outcome's error, which is printed with usage.
core::Error argCountError(std::size_t want, std::size_t got) {
  return core::Error(fmt::format("accepts {} arg(s), received {}", want, got));
}

std::string analyzeLong() {
  return fmt::format(
      "Fetch and analyze an HLS stream, collecting segment timing, throughput,\n"
      "and infrastructure metrics.\n\nExamples:\n"
      "  # Basic analysis (10 segments from highest variant)\n  quorvel analyze {0}\n\n"
      "  # Analyze lowest variant with 20 segments\n"
      "  quorvel analyze {0} --variant 0 --segments 20\n\n"
      "  # JSON output for CI/CD\n  quorvel analyze {0} --output json\n\n"
      "  # Deep segment parsing\n  quorvel analyze {0} --parse-segments",
      kSampleMaster);
}

std::string manifestLong() {
  return fmt::format(
      "Parse and display HLS manifest information without fetching segments.\n"
      "Useful for quick inspection of stream variants and configuration.\n\n"
      "Examples:\n  quorvel manifest {0}\n  quorvel manifest {0} --output json",
      kSampleMaster);
}

std::string monitorLong() {
  return fmt::format(
      "Continuously monitor a live HLS stream, tracking playlist refreshes,\n"
      "new segments, and latency metrics.\n\nExamples:\n"
      "  # Monitor until Ctrl+C\n  quorvel monitor {0}\n\n"
      "  # Monitor for 5 minutes\n  quorvel monitor {0} --duration 5m",
      kSampleLive);
}

std::string compareLong() {
  return "Compare metrics between two HLS streams (e.g., origin vs CDN).\n\nExamples:\n"
         "  quorvel compare https://origin.example.com/live/master.m3u8 "
         "https://cdn.example.com/live/master.m3u8";
}

std::string versionLong() { return "Print version information"; }

/// Positional arguments of a command that takes whatever follows it.
constexpr std::size_t kAnyArgs = static_cast<std::size_t>(-1);

// One subcommand as kCommands describes it. use and longDesc feed its help, args is the positional
// count the callback enforces, addFlags binds its flags into the shared record, and run is its
// action.
struct Command {
  const char* name;
  const char* use;
  const char* summary;
  std::string (*longDesc)();
  std::size_t args;
  void (*addFlags)(CLI::App*, CommandFlags&);
  Outcome (*run)(const Args& args, const CommandFlags& flags);
};

// The table is static, which the subcommand callbacks rely on, because each one captures its row
// by reference.
const Command kCommands[] = {
    {"analyze", "analyze <url>", "Analyze HLS stream and collect statistics", analyzeLong, 1,
     [](CLI::App* c, CommandFlags& f) { BindFlags(c, f.analyze, AnalyzeUsage()); }, AnalyzeCommand},
    {"manifest", "manifest <url>", "Display manifest information (no segment fetching)",
     manifestLong, 1,
     [](CLI::App* c, CommandFlags& f) { BindFlags(c, f.manifest, ManifestUsage()); },
     ManifestCommand},
    {"monitor", "monitor <url>", "Continuously monitor live HLS stream", monitorLong, 1,
     [](CLI::App* c, CommandFlags& f) { BindFlags(c, f.monitor.Analyze, MonitorUsage()); },
     MonitorCommand},
    {"compare", "compare <url1> <url2>", "Compare two HLS streams", compareLong, 2,
     [](CLI::App* c, CommandFlags& f) { BindFlags(c, f.compare.Analyze, CompareUsage()); },
     CompareCommand},
    {"play", "play <url>", "Play a stream as a viewer's player would and report what they saw",
     PlayLong, 1, [](CLI::App* c, CommandFlags& f) { BindFlags(c, f.play, PlayUsage()); },
     PlayCommand},
    // version prints whatever follows it.
    {"version", "version", "Print version information", versionLong, kAnyArgs,
     [](CLI::App* c, CommandFlags&) {
       // allow_extras stops unknown arguments from failing the parse. prefix_command stops parsing
       // at the first positional, so everything after version passes through unread.
       c->allow_extras();
       c->prefix_command();
     },
     VersionCommand},
};

std::string rootLong() {
  return fmt::format(
      "quorvel analyzes HLS (HTTP Live Streaming) streams at the HTTP/segment level\n"
      "without video decoding. Collects timing, throughput, and infrastructure metrics.\n\n"
      "Example:\n  quorvel analyze {0}\n  quorvel manifest {0}\n  quorvel monitor {1}",
      kSampleMaster, kSampleLive);
}

/// The command tree, built once per process: every command with its flags bound to `flags_`.
class CommandLine {
 public:
  // texts_ is declared before app_, so the formatter's pointer to it is valid as soon as app_
  // exists. require_subcommand(0, 1) accepts a bare "quorvel", which Run answers with the root
  // help.
  CommandLine() : app_("HLS stream statistics collector", "quorvel") {
    app_.formatter(std::make_shared<HelpFormatter>(&texts_));
    app_.require_subcommand(0, 1);
    texts_[&app_] = {"quorvel", rootLong()};
    for (const Command& cmd : kCommands) add(cmd);
  }
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // The action runs inside parse, from the subcommand's callback, so outcome_ is already filled
  // when parse returns normally.
  int Run(int argc, char** argv) {
    try {
      app_.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
      // parsedSub finds the command whose --help was asked for, so "quorvel analyze --help" prints
      // analyze's help rather than the root's.
      std::fputs(parsedSub()->help().c_str(), stdout);
      return 0;
    } catch (const CLI::ParseError& e) {
      // Every CLI11 parse error shows usage, including a value refused by a flag's own parser,
      // which arrives as a ValidationError.
      return PrintFailure(e.what(), parsedSub(), texts_, true);
    }
    if (app_.get_subcommands().empty()) {
      std::fputs(app_.help().c_str(), stdout);
      return 0;
    }
    // An exit status chosen by the action takes precedence; Outcome::Exit carries no error anyway.
    if (outcome_.exitCode) return *outcome_.exitCode;
    if (outcome_.error) {
      return PrintFailure(outcome_.error->what(), parsedSub(), texts_, outcome_.showUsage);
    }
    return 0;
  }

  // An empty name means the root. Lookup is by exact subcommand name, and an unknown name yields
  // nullopt.
  std::optional<std::string> Help(std::string_view command) const {
    if (command.empty()) return app_.help();
    for (const CLI::App* sub : subs_) {
      if (sub->get_name() == command) return sub->help();
    }
    return std::nullopt;
  }

 private:
  void add(const Command& cmd) {
    CLI::App* sub = app_.add_subcommand(cmd.name, cmd.summary);
    texts_[sub] = {cmd.use, cmd.longDesc()};
    cmd.addFlags(sub, flags_);
    // Positional URLs are counted by the callback, which owns the count message.
    if (cmd.args != kAnyArgs) sub->add_option("args", args_)->expected(0, -1)->group("");
    // The count is checked here rather than by CLI11, so the message is argCountError's. The count
    // check is skipped for kAnyArgs, which also gets no "args" option.
    sub->callback([this, &cmd] {
      if (cmd.args != kAnyArgs && args_.size() != cmd.args) {
        outcome_.error = argCountError(cmd.args, args_.size());
        return;
      }
      outcome_ = cmd.run(args_, flags_);
    });
    subs_.push_back(sub);
  }

  // Falls back to the root app when no subcommand was parsed, for example on an error before any
  // command was named.
  const CLI::App* parsedSub() const {
    for (const CLI::App* sub : subs_) {
      if (sub->parsed()) return sub;
    }
    return &app_;
  }

  CommandTexts texts_;
  CLI::App app_;
  // One record serves every command; only the callback of the parsed command runs, so only its
  // fields matter.
  CommandFlags flags_;
  Outcome outcome_;
  Args args_;
  // Searched by parsedSub to find the parsed command and by Help to find a command by name.
  std::vector<CLI::App*> subs_;
};

}  // namespace

int Main(int argc, char** argv) {
  // A closed standard output must fail the write, not kill the process unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  CommandLine commandLine;
  return commandLine.Run(argc, argv);
}

// A whole command tree is built for each call. Nothing is parsed, so no action runs.
std::optional<std::string> HelpText(std::string_view command) {
  const CommandLine commandLine;
  return commandLine.Help(command);
}

}  // namespace cli
