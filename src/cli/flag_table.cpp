/*
 * Holds the single table of every flag and binds a table row to a field of a command's flag record
 * through CLI11. BindFlags, in the header, looks a row up by name and calls the BindFlag overload
 * that matches the field's type. Each overload checks that the row's kind fits that type and
 * throws std::logic_error otherwise, so a wrong binding fails while the tree is built, before any
 * parsing. Sizes, durations and seconds go through addParsed with this program's own parsers.
 * Their help defaults are written back in the notation a user types.
 */
#include "cli/flag_table.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "cli/play.hpp"
#include "core/text.hpp"

namespace cli {

namespace {

// These are the only texts --cmcd accepts; addValue turns them into a CLI11 IsMember check.
constexpr std::string_view kCmcdModes[] = {"query", "header"};

using enum FlagKind;

// One row per flag, whichever commands take it; the commands' lists (usage.cpp) say which
// they take, in what order, and where a help text of their own reads better.
constexpr FlagRow kFlags[] = {
    {"--duration", kDuration, "Analysis duration"},
    {"--output", kValue, "Output format: console, json or jsonl (one JSON line per segment)"},
    {"--no-ansi", kSwitch, "Disable ANSI colors"},
    {"--timeout", kDuration, "HTTP timeout per request"},
    {"--variant", kValue, "Variant to test"},
    {"--all-variants", kSwitch,
     "Test all variants sequentially (--variant then only picks the main report)"},
    {"--segments", kValue, "Number of segments to fetch"},
    {"--parse-segments", kSwitch, "Deep parse TS/fMP4 for PTS/keyframes"},
    {"--live", kSwitch, "Enable live stream mode"},
    {"--detect-cdn", kSwitch, "Analyze response headers for CDN detection"},
    {"--trace-ips", kSwitch, "Track all IPs contacted"},
    {"--insecure", kSwitch, "Skip TLS verification"},
    {"--header", kList, "Custom HTTP header (can be repeated)", "-H"},
    {"--max-playlist-size", kSize, "Largest playlist read, in bytes or with B, KiB, MiB, GiB"},
    {"--compressed", kSwitch, "Ask for gzip or br compressed responses, as players do"},
    {"--cookies", kSwitch, "Keep and send back cookies for the run, as a browser does"},
    {"--cmcd",
     kValue,
     "Send CMCD (CTA-5004) with every request: query (a CMCD= argument) or header",
     {},
     "mode",
     kCmcdModes},
    {"--cmcd-content-id", kValue, "CMCD content id (cid) sent with --cmcd", {}, "id"},
    {"--low-latency", kSwitch,
     "Follow a low-latency stream part by part with blocking playlist reloads and preload "
     "hints (exit 7 when a quarter of the reloads are not honoured)"},
    {"--http2", kSwitch,
     "Offer HTTP/2 over TLS (ALPN) for every request, falling back to HTTP/1.1"},
    {"--cacert",
     kValue,
     "Verify TLS against the CA certificates in this PEM file instead of the system's",
     {},
     "file"},
    {"--error-threshold", kValue, "Exit code 2 if error rate > n%"},
    {"--latency-threshold", kValue, "Exit code 3 if TTFB > threshold (ms)"},
    {"--throughput-threshold", kValue, "Exit code 4 if throughput < threshold (kbps)"},
    {"--stall-threshold", kValue, "Exit code 8 if rebuffering ratio > n%"},
    {"--startup-threshold", kValue, "Exit code 9 if startup time > threshold (ms)"},
    {"--quiet", kSwitch, "Only output final summary"},
    {"--verbose", kSwitch, "Include all HTTP headers"},
    {"--log-level", kValue, "Log level: debug, info, warn, error"},
    {"--detail", kSwitch,
     "Also report connection phases, protocol, codecs and live reload failures"},
    {"--metrics-listen",
     kValue,
     "Serve Prometheus metrics on http://HOST:PORT/metrics during the run (port 0: any free "
     "port, printed on stderr)",
     {},
     "host:port"},
    {"--label",
     kList,
     "Label key=value added to every metric series, e.g. region=eu (can be repeated)",
     {},
     "LABEL"},
    {"--metrics-linger", kDuration,
     "After the run, keep serving /metrics until one scrape has read the final figures, at "
     "most this long"},
    {"--abr", kValue, "Variant choice: throughput, lowest, highest or fixed:N"},
    {"--buffer-target", kSeconds, "Buffer the player fills up to"},
    {"--startup-buffer", kSeconds, "Buffer needed to start playing (at least one segment)"},
    {"--rebuffer-resume", kSeconds,
     "Buffer needed to resume after a stall (default: the startup buffer)"},
    {"--fast", kSwitch, "VOD only: skip the waits while the buffer is full"},
};

// CLI11 takes a comma-joined list of names, so the --header row gives "-H,--header" and a row
// without an alias gives its long name alone.
std::string optionName(const FlagRow& flag) {
  if (flag.alias.empty()) return std::string(flag.name);
  return fmt::format("{},{}", flag.alias, flag.name);
}

// Reached when a command's flag list stores a row in a field its kind cannot fill, for example
// --timeout (kDuration) bound to a bool.
[[noreturn]] void wrongTarget(const FlagRow& flag, std::string_view target) {
  throw std::logic_error(fmt::format("flag {} cannot be stored in a {}", flag.name, target));
}

/// A size as it is typed on a command line: "64MiB", "1000".
std::string sizeArgument(std::int64_t bytes) {
  // FormatByteSize's text loses its spaces. A count it writes in bytes is shown as the bare number
  // instead, which ParseByteSize reads through its empty suffix.
  std::string text = core::FormatByteSize(bytes);
  if (text.ends_with(" bytes") || text.ends_with(" byte")) return std::to_string(bytes);
  std::erase(text, ' ');
  return text;
}

/// A flag whose text is read by `parse`; a text it refuses fails the command line with
/// the flag's name, the text and why.
template <class T, class Parse>
CLI::Option* addParsed(CLI::App* cmd, const FlagRow& flag, std::string_view help, T* target,
                       Parse parse, std::string_view typeName) {
  // The name is copied into the callback because the callback lives on in the option after this
  // call returns. CLI11 passes the raw text, and a refusal is thrown as a ValidationError. For
  // example: invalid argument "5x" for "--timeout" flag, followed by the parser's reason.
  const std::string name(flag.name);
  return cmd
      ->add_option_function<std::string>(
          optionName(flag),
          [target, name, parse](const std::string& text) {
            auto value = parse(text);
            if (!value) {
              throw CLI::ValidationError(fmt::format("invalid argument \"{}\" for \"{}\" flag: {}",
                                                     text, name, value.error().what()));
            }
            *target = *value;
          },
          std::string(help))
      ->type_name(std::string(flag.typeName.empty() ? typeName : flag.typeName));
}

/// A number or word CLI11 reads itself.
template <class T>
void addValue(CLI::App* cmd, const FlagRow& flag, std::string_view help, T& target) {
  // The int64, double and string overloads also come here, so this is their kind check: any row
  // that is not kValue is a wrong binding.
  if (flag.kind != kValue) wrongTarget(flag, "value");
  CLI::Option* opt = cmd->add_option(optionName(flag), target, std::string(help));
  if (flag.typeName.empty()) {
    // The help then shows the field's value at bind time, so a default set in the flag record
    // appears as the default.
    opt->capture_default_str();
    return;
  }
  // A row with its own placeholder has no default to show.
  opt->type_name(std::string(flag.typeName));
  if (!flag.choices.empty()) {
    // Any text outside the row's choices is refused at parse time.
    opt->check(CLI::IsMember(std::vector<std::string>(flag.choices.begin(), flag.choices.end())));
  }
}

}  // namespace

// A span over the static table, valid for the whole program.
std::span<const FlagRow> AllFlags() { return kFlags; }

// A linear scan on the exact long name, so "-H" is not found, only "--header".
const FlagRow* FindFlag(std::string_view name) {
  for (const FlagRow& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const FlagRow& FlagNamed(std::string_view name) {
  const FlagRow* f = FindFlag(name);
  if (f == nullptr) throw std::logic_error(fmt::format("no flag {} in the table", name));
  return *f;
}

// add_flag changes the target only when the switch is given. A switch that is on by default shows
// "=true", and one that is off shows nothing.
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, bool& target) {
  if (flag.kind != kSwitch) wrongTarget(flag, "bool");
  CLI::Option* opt = cmd->add_flag(optionName(flag), target, std::string(help));
  if (target) opt->default_str("true");
}

void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, std::int64_t& target) {
  // An int64 kValue row, such as a plain count, is read by CLI11 itself. Only kSize rows use
  // ParseByteSize.
  if (flag.kind != kSize) return addValue(cmd, flag, help, target);
  addParsed(cmd, flag, help, &target, ParseByteSize, "size")->default_str(sizeArgument(target));
}

void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, double& target) {
  // kSeconds rows hold seconds as a double. The default is shown through FormatDuration, so 2.5
  // becomes 2,500,000,000 ns and prints as "2.5s".
  if (flag.kind != kSeconds) return addValue(cmd, flag, help, target);
  addParsed(cmd, flag, help, &target, ParseSeconds, "seconds")
      ->default_str(FormatDuration(
          std::chrono::duration_cast<Duration>(std::chrono::duration<double>(target))));
}

void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, std::string& target) {
  // addValue performs the kind check, so only kValue rows may be stored in a string.
  addValue(cmd, flag, help, target);
}

void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help, Duration& target) {
  // For example, a 10 s default is 10,000,000,000 ns, which FormatDuration prints as "10s".
  if (flag.kind != kDuration) wrongTarget(flag, "duration");
  addParsed(cmd, flag, help, &target, ParseDuration, "duration")
      ->default_str(FormatDuration(target));
}

// No default shown: none is the default, and what it means is the help's to say.
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help,
              std::optional<double>& target) {
  if (flag.kind != kSeconds) wrongTarget(flag, "optional seconds");
  // The target stays empty unless the flag is given.
  addParsed(cmd, flag, help, &target, ParseSeconds, "seconds");
}

// Split on nothing, so a header value keeps its commas; one value per use.
void BindFlag(CLI::App* cmd, const FlagRow& flag, std::string_view help,
              std::vector<std::string>& target) {
  if (flag.kind != kList) wrongTarget(flag, "list");
  CLI::Option* opt = cmd->add_option(optionName(flag), target, std::string(help));
  if (!flag.typeName.empty()) opt->type_name(std::string(flag.typeName));
  // A delimiter of '\0' turns off CLI11's splitting. allow_extra_args(false) makes "-H a b" take
  // only "a", so each use adds exactly one entry.
  opt->allow_extra_args(false)->delimiter('\0');
}

}  // namespace cli
