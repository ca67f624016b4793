#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/flags.hpp"

namespace cli {

/// How a flag's text becomes a value, and how its help shows the default.
enum class FlagKind {
  kSwitch,    // a bool; shows "=true" when on by default
  kValue,     // a number or a word, read by CLI11; shows its default
  kDuration,  // "10s", "1h30m"
  kSize,      // "64MiB", "1000"
  kSeconds,   // "30", "2.5s", "1500ms"; held as seconds
  kList,      // repeated; each use adds one entry, commas and all
};

/// One flag of the program, as every command that takes it binds it.
struct FlagRow {
  std::string_view name;  // "--timeout"
  FlagKind kind;
  /// Shown unless the command gives its own.
  std::string_view help;
  std::string_view alias = {};  // "-H"
  /// A placeholder of our own instead of CLI11's ("file"); a kValue flag with one shows no
  /// default, since its default is "none".
  std::string_view typeName = {};
  std::span<const std::string_view> choices = {};
};

/// Every flag that any command takes.
std::span<const FlagRow> AllFlags();

/// The row of `name`; none for a flag no command has.
const FlagRow* FindFlag(std::string_view name);

/// Where a command's flag record keeps a flag.
template <class Rec>
using FlagField =
    std::variant<bool Rec::*, std::int64_t Rec::*, double Rec::*, std::string Rec::*,
                 Duration Rec::*, std::optional<double> Rec::*, std::vector<std::string> Rec::*>;

/// A flag as one command takes it: which one, where it lands, and the command's own help
/// text when the usual one does not fit.
template <class Rec>
struct FlagUse {
  std::string_view flag;
  FlagField<Rec> field;
  std::string_view help = {};
};

/// Adds the table row `flag` to `cmd`, storing into `target`. A target of a type the kind cannot
/// hold is a mistake in a command's flag list: std::logic_error.
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, bool& target);
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, std::int64_t& target);
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, double& target);
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, std::string& target);
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, Duration& target);
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help,
              std::optional<double>& target);
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help,
              std::vector<std::string>& target);

/// The row of `name`; std::logic_error for a flag missing from the table.
const FlagRow& FlagNamed(std::string_view name);

/// Adds `uses` to `cmd` in order (the order the help lists them), bound into `rec`.
template <class Rec>
void BindFlags(CLI::App* cmd, Rec& rec, std::span<const FlagUse<Rec>> uses) {
  for (const auto& u : uses) {
    const FlagRow& flag = FlagNamed(u.flag);
    const std::string_view help = u.help.empty() ? flag.help : u.help;
    std::visit([&](auto member) { BindFlag(cmd, flag, help, rec.*member); }, u.field);
  }
}

}  // namespace cli
