/*
 * Declares every command-line flag of the sample origin as one table and binds its rows to a CLI11
 * App, then reconciles the parsed values. flagTable builds rows whose targets point into a Launch,
 * bind picks the CLI11 registration from the kind of the row's target, and AddFlags adds each
 * row's validator and then, in a second pass, its dependency on another flag. Settle must run
 * after the App has parsed: it turns low latency into live mode, refuses combinations that do not
 * go together and decodes the hex key into the options. The bound targets and the rate-schedule
 * callback refer into the Launch, so it must outlive parsing.
 */
#include "sample_origin/flags.hpp"

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <variant>
#include <vector>

namespace origin {

namespace {

using Millis = std::chrono::milliseconds;

/// Where a flag's value goes; the kind of value it takes follows from it. A bool is a
/// switch; milliseconds are given as a whole number; a function takes the text as written.
using Target = std::variant<bool*, int*, std::int64_t*, std::string*, std::filesystem::path*,
                            Millis*, std::function<void(const std::string&)>>;

// One row of the flag table. `check` is attached after binding when set; `needs` must be the name
// of another row in the same table, since AddFlags looks it up by that name.
struct Flag {
  const char* name;  ///< "--name", or a bare name for the positional argument
  const char* help;
  Target target;
  bool showDefault = false;  ///< the help shows the value the target starts with
  std::optional<CLI::Validator> check{};
  const char* needs = nullptr;  ///< a flag this one is meaningless without
};

/// The flags in the order the help lists them.
std::vector<Flag> flagTable(Launch& l) {
  // Every target below is an address inside `l`, which CLI11 writes to while parsing.
  Options& o = l.options;
  FaultPlan& f = o.faults;
  LowLatencyOptions& ll = o.lowLatency;
  // The schedule goes through a function target so its text can be turned into steps; unreadable
  // text throws CLI::ValidationError, which fails the parse on this flag and leaves f.rateSchedule
  // as it was.
  const auto rateSchedule = [&f](const std::string& text) {
    auto steps = ParseRateSchedule(text);
    if (!steps) throw CLI::ValidationError("--rate-schedule takes seconds:kbps,...");
    f.rateSchedule = std::move(*steps);
  };
  // Named once so that the `needs` of each low-latency row matches the name --low-latency is bound
  // under.
  constexpr const char* kLowLatency = "--low-latency";
  return {
      {.name = "root",
       .help = "Folder to serve",
       .target = &o.root,
       .showDefault = true,
       .check = CLI::ExistingDirectory},
      {.name = "--host", .help = "Address to listen on", .target = &o.host, .showDefault = true},
      {.name = "--port",
       .help = "Port to listen on; 0 picks a free one",
       .target = &o.port,
       .showDefault = true},
      {.name = "--port-file",
       .help = "Write the port to this file once listening",
       .target = &l.portFile},
      {.name = "--live",
       .help = "Replay every VOD media playlist as a sliding live window",
       .target = &o.live},
      {.name = "--live-window",
       .help = "Segments in the live window",
       .target = &o.liveWindow,
       .showDefault = true,
       .check = CLI::Range(1, 1000)},
      {.name = "--segment-ms",
       .help = "With --live: every segment lasts this many milliseconds (an accelerated "
               "stream for long-run benchmarks)",
       .target = &o.segmentDuration,
       .check = CLI::Range(10, 60000)},
      {.name = "--cache",
       .help = "Answer like a caching proxy: X-Cache, Age, Via",
       .target = &o.cache},
      {.name = "--latency-ms",
       .help = "Wait before every segment response",
       .target = &f.latency,
       .check = CLI::NonNegativeNumber},
      {.name = "--rate-kbps",
       .help = "Pace segment bodies to this rate",
       .target = &f.rateKbps,
       .check = CLI::NonNegativeNumber},
      {.name = "--rate-schedule",
       .help = "Pace segment bodies by time since start, e.g. 0:2000,20:300 (seconds:kbps)",
       .target = rateSchedule},
      {.name = "--fail-every",
       .help = "Fail every Nth segment request",
       .target = &f.failEvery,
       .check = CLI::NonNegativeNumber},
      {.name = "--fail-status",
       .help = "Status of the failed requests",
       .target = &f.failStatus,
       .showDefault = true,
       .check = CLI::Range(400, 599)},
      {.name = "--truncate-every",
       .help = "Cut every Nth segment body in half",
       .target = &f.truncateEvery,
       .check = CLI::NonNegativeNumber},
      {.name = "--stall-every",
       .help = "Stall every Nth segment body",
       .target = &f.stallEvery,
       .check = CLI::NonNegativeNumber},
      {.name = "--stall-ms",
       .help = "How long a stalled body waits",
       .target = &f.stall,
       .showDefault = true,
       .check = CLI::NonNegativeNumber},
      {.name = "--access-log",
       .help = "Log every request to standard error",
       .target = &o.accessLog},
      {.name = "--request-log",
       .help = "Append every request to this file: method, target and CMCD headers",
       .target = &o.requestLog},
      {.name = "--gzip", .help = "Gzip playlists for clients that accept gzip", .target = &o.gzip},
      {.name = "--cookie-gate",
       .help = "Master playlists set a cookie; segment requests without it get 403",
       .target = &o.cookieGate},
      {.name = "--redirect-playlists",
       .help = "Answer playlist requests with 302 to the same path under /r",
       .target = &o.redirectPlaylists},
      {.name = "--redirect-segments",
       .help = "Answer segment requests with 302 to the same path under /s",
       .target = &o.redirectSegments},
      {.name = "--aes-128",
       .help = "Serve TS media playlists with an AES-128 key and their segments encrypted "
               "(VOD only)",
       .target = &o.aes128},
      {.name = "--aes-key",
       .help = "The AES-128 key, 32 hexadecimal digits",
       .target = &l.aesKeyHex,
       .showDefault = true},
      {.name = "--key-404", .help = "With --aes-128: the key answers 404", .target = &o.key404},
      {.name = kLowLatency,
       .help = "Serve the fMP4 renditions of the master playlists as a low-latency live stream: "
               "parts (part_<msn>_<index>.m4s beside each media playlist, stamped "
               "X-Origin-Published-Ms), blocking reloads (_HLS_msn, _HLS_part; stamped "
               "X-Origin-Held-Us), preload hints, delta updates (_HLS_skip), rendition reports. "
               "Other media playlists replay as with --live; the window is 10 segments unless "
               "--live-window says otherwise",
       .target = &ll.enabled},
      {.name = "--part-ms",
       .help = "With --low-latency: the part target in milliseconds",
       .target = &ll.part,
       .showDefault = true,
       .check = CLI::Range(100, 2000),
       .needs = kLowLatency},
      {.name = "--ll-ignore-block",
       .help = "With --low-latency: answer blocking reloads at once with the current playlist",
       .target = &ll.ignoreBlock,
       .needs = kLowLatency},
      {.name = "--ll-slow-hold",
       .help = "With --low-latency: hold blocking reloads past three target durations",
       .target = &ll.slowHold,
       .needs = kLowLatency},
      {.name = "--ll-hint-404",
       .help = "With --low-latency: a hinted part asked for before it is out answers 404",
       .target = &ll.hint404,
       .needs = kLowLatency},
      {.name = "--ll-late-ms",
       .help = "With --low-latency: parts come out this many milliseconds after they are due "
               "(program date-times stay, so the part latency rises by as much)",
       .target = &ll.late,
       .check = CLI::Range(0, 10000),
       .needs = kLowLatency},
  };
}

// Joins the lambdas in bind into one visitor; std::visit calls the overload that matches the
// pointer the variant holds.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// clang before 17 deduces an aggregate's arguments only from a guide; clang-tidy reads this.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// For bool*, Millis* and the function the non-template lambdas win over the generic one, so the
// generic lambda takes only int*, std::int64_t*, std::string* and path* targets. Every branch
// returns the CLI::Option it created, so AddFlags can attach a check to it.
CLI::Option* bind(CLI::App& app, const Flag& flag) {
  return std::visit(Overloaded{
                        [&](bool* v) { return app.add_flag(flag.name, *v, flag.help); },
                        [&](Millis* v) {
                          // A millisecond flag is read as an int and converted in the callback, so
                          // --latency-ms 250 stores Millis(250); the target is written only when
                          // the flag is given.
                          auto* opt = app.add_option_function<int>(
                              flag.name, [v](int ms) { *v = Millis(ms); }, flag.help);
                          // The default shown is what the target holds at binding time, in whole
                          // milliseconds.
                          if (flag.showDefault) opt->default_str(std::to_string(v->count()));
                          return opt;
                        },
                        [&](const std::function<void(const std::string&)>& take) {
                          // The text reaches the function as written; these rows show no default.
                          return app.add_option_function<std::string>(flag.name, take, flag.help);
                        },
                        [&](auto* v) {
                          auto* opt = app.add_option(flag.name, *v, flag.help);
                          // Records the target's current value as the default the help prints.
                          if (flag.showDefault) opt->capture_default_str();
                          return opt;
                        },
                    },
                    flag.target);
}

// Decodes exactly 32 hex digits, two at a time, into 16 raw bytes appended to the cleared `out`.
// Any other length fails at once; a pair that is not fully hexadecimal fails the whole key,
// leaving in `out` the bytes decoded before it.
bool hexKey(std::string_view hex, std::string& out) {
  if (hex.size() != 32) return false;
  out.clear();
  for (std::size_t i = 0; i < 32; i += 2) {
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, v, 16);
    // The end check refuses a pair whose second character is not a hex digit, where from_chars
    // would still have read the first one.
    if (ec != std::errc() || end != hex.data() + i + 2) return false;
    out.push_back(static_cast<char>(v));
  }
  return true;
}

}  // namespace

// Two passes over the same table: the first binds every row and attaches its validator, the second
// wires the dependencies.
void AddFlags(CLI::App& app, Launch& launch) {
  const auto table = flagTable(launch);
  for (const Flag& flag : table) {
    CLI::Option* opt = bind(app, flag);
    if (flag.check) opt->check(*flag.check);
  }
  // After every row is bound, so a flag may need one listed after it.
  for (const Flag& flag : table) {
    // get_option looks the option up by the row's name; with `needs`, CLI11 refuses the dependent
    // flag when it is given without the one it names.
    if (flag.needs != nullptr) app.get_option(flag.name)->needs(app.get_option(flag.needs));
  }
}

// Reads app.count and the values parsing stored, so it must follow a successful parse. Returns the
// first conflict it meets, in the order below.
std::optional<std::string> Settle(const CLI::App& app, Launch& launch) {
  Options& opt = launch.options;
  if (opt.lowLatency.enabled) {
    // Parts are cut from the segments' own samples, which keep their own durations.
    if (opt.segmentDuration > Millis(0)) return "--segment-ms does not go with --low-latency";
    // Because low latency forces live mode, the --aes-128 check below also refuses --low-latency
    // together with --aes-128.
    opt.live = true;
    // Only a --live-window given on the command line overrides the low-latency window; count is
    // zero when the flag was not given, whatever the value.
    if (app.count("--live-window") == 0) opt.liveWindow = kLowLatencyWindow;
  }
  // The IV is the sequence number, which the live replay renumbers.
  if (opt.aes128 && opt.live) return "--aes-128 serves VOD only";
  // The key is decoded even when --aes-128 is off, so a malformed --aes-key fails every run.
  if (!hexKey(launch.aesKeyHex, opt.aesKey)) return "--aes-key takes 32 hexadecimal digits";
  return std::nullopt;
}

}  // namespace origin
