// Every command's --help, whole: the texts users read and scripts grep, bound from the flag
// tables, so a flag that moves, loses its default or changes its placeholder shows here.
#include "cli/help.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/commands.hpp"

namespace {
// Root help: the description, the examples, the usage line and the subcommand list, with each
// summary in the column where option descriptions start. The comparison is exact, trailing blank
// line included. A change to a summary, or to the order of subcommands, must be made here too.
constexpr const char* kRootHelp =
    R"(quorvel analyzes HLS (HTTP Live Streaming) streams at the HTTP/segment level
without video decoding. Collects timing, throughput, and infrastructure metrics.

Example:
  quorvel analyze https://example.com/live/master.m3u8
  quorvel manifest https://example.com/live/master.m3u8
  quorvel monitor https://example.com/live/stream.m3u8

Usage:
  quorvel [command]

Options:
  -h,--help                   Print this help message and exit

Subcommands:
  analyze                     Analyze HLS stream and collect statistics
  manifest                    Display manifest information (no segment fetching)
  monitor                     Continuously monitor live HLS stream
  compare                     Compare two HLS streams
  play                        Play a stream as a viewer's player would and report what they saw
  version                     Print version information

)";
// In every Options block the description starts at column 30: two spaces of indent, then the flag
// text padded to 28. A flag text of up to 27 characters keeps one space before its description, as
// "--latency-threshold FLOAT=0" does. A longer one puts the description on the next line, indented
// 30 spaces. Examples are "--max-playlist-size size=64MiB" at 30 characters and "--metrics-linger
// duration=0s" at 28.
constexpr const char* kAnalyzeHelp =
    R"(Fetch and analyze an HLS stream, collecting segment timing, throughput,
and infrastructure metrics.

Examples:
  # Basic analysis (10 segments from highest variant)
  quorvel analyze https://example.com/live/master.m3u8

  # Analyze lowest variant with 20 segments
  quorvel analyze https://example.com/live/master.m3u8 --variant 0 --segments 20

  # JSON output for CI/CD
  quorvel analyze https://example.com/live/master.m3u8 --output json

  # Deep segment parsing
  quorvel analyze https://example.com/live/master.m3u8 --parse-segments

Usage:
  quorvel analyze <url> [flags]

Options:
  -h,--help                   Print this help message and exit
  --duration duration=30s     Analysis duration
  --output TEXT=console       Output format: console, json or jsonl (one JSON line per segment)
  --no-ansi                   Disable ANSI colors
  --timeout duration=10s      HTTP timeout per request
  --variant INT=-1            Variant to test (0=lowest, -1=highest)
  --all-variants              Test all variants sequentially (--variant then only picks the main report)
  --segments INT=10           Number of segments to fetch
  --parse-segments            Deep parse TS/fMP4 for PTS/keyframes
  --live                      Enable live stream mode
  --detect-cdn=true           Analyze response headers for CDN detection
  --trace-ips                 Track all IPs contacted
  --insecure                  Skip TLS verification
  -H,--header TEXT ...        Custom HTTP header (can be repeated)
  --max-playlist-size size=64MiB
                              Largest playlist read, in bytes or with B, KiB, MiB, GiB
  --compressed                Ask for gzip or br compressed responses, as players do
  --cookies                   Keep and send back cookies for the run, as a browser does
  --cmcd mode:{query,header}  Send CMCD (CTA-5004) with every request: query (a CMCD= argument) or header
  --cmcd-content-id id        CMCD content id (cid) sent with --cmcd
  --low-latency               Follow a low-latency stream part by part with blocking playlist reloads and preload hints (exit 7 when a quarter of the reloads are not honoured)
  --http2                     Offer HTTP/2 over TLS (ALPN) for every request, falling back to HTTP/1.1
  --cacert file               Verify TLS against the CA certificates in this PEM file instead of the system's
  --error-threshold FLOAT=0   Exit code 2 if error rate > n%
  --latency-threshold FLOAT=0 Exit code 3 if TTFB > threshold (ms)
  --throughput-threshold FLOAT=0
                              Exit code 4 if throughput < threshold (kbps)
  --quiet                     Only output final summary
  --verbose                   Include all HTTP headers
  --log-level TEXT=info       Log level: debug, info, warn, error
  --detail                    Also report connection phases, protocol, codecs and live reload failures
  --metrics-listen host:port  Serve Prometheus metrics on http://HOST:PORT/metrics during the run (port 0: any free port, printed on stderr)
  --label LABEL ...           Label key=value added to every metric series, e.g. region=eu (can be repeated)
  --metrics-linger duration=0s
                              After the run, keep serving /metrics until one scrape has read the final figures, at most this long


)";
// Placeholders follow the value kind: duration=, size=, TEXT=, INT= and FLOAT= show the default
// after "=". Plain switches show none, a switch that defaults on shows "=true", and repeatable
// flags end in "...". The same flag can carry a different description per command: here --timeout
// reads "HTTP timeout", and --output lists no jsonl.
constexpr const char* kManifestHelp =
    R"(Parse and display HLS manifest information without fetching segments.
Useful for quick inspection of stream variants and configuration.

Examples:
  quorvel manifest https://example.com/live/master.m3u8
  quorvel manifest https://example.com/live/master.m3u8 --output json

Usage:
  quorvel manifest <url> [flags]

Options:
  -h,--help                   Print this help message and exit
  --output TEXT=console       Output format: console or json
  --no-ansi                   Disable ANSI colors
  --timeout duration=10s      HTTP timeout
  --insecure                  Skip TLS verification
  -H,--header TEXT ...        Custom HTTP header
  --max-playlist-size size=64MiB
                              Largest playlist read, in bytes or with B, KiB, MiB, GiB
  --verbose                   Show full segment list
  --compressed                Ask for gzip or br compressed responses, as players do
  --http2                     Offer HTTP/2 over TLS (ALPN) for every request, falling back to HTTP/1.1
  --cacert file               Verify TLS against the CA certificates in this PEM file instead of the system's


)";
// Monitor's --duration default prints as 0s, the value DefaultMonitorFlags sets. Default durations
// appear in the same form FormatDuration produces, as play's "1m0s" shows.
constexpr const char* kMonitorHelp =
    R"(Continuously monitor a live HLS stream, tracking playlist refreshes,
new segments, and latency metrics.

Examples:
  # Monitor until Ctrl+C
  quorvel monitor https://example.com/live/stream.m3u8

  # Monitor for 5 minutes
  quorvel monitor https://example.com/live/stream.m3u8 --duration 5m

Usage:
  quorvel monitor <url> [flags]

Options:
  -h,--help                   Print this help message and exit
  --duration duration=0s      Monitor duration (0 = until SIGINT)
  --output TEXT=console       Output format: console, json or jsonl (one JSON line per segment)
  --no-ansi                   Disable ANSI colors
  --timeout duration=10s      HTTP timeout per request
  --variant INT=-1            Variant to test
  --parse-segments            Deep parse segments
  --detect-cdn=true           Detect CDN
  --trace-ips                 Track IPs
  --insecure                  Skip TLS verification
  -H,--header TEXT ...        Custom HTTP header
  --max-playlist-size size=64MiB
                              Largest playlist read, in bytes or with B, KiB, MiB, GiB
  --compressed                Ask for gzip or br compressed responses, as players do
  --cookies                   Keep and send back cookies for the run, as a browser does
  --cmcd mode:{query,header}  Send CMCD (CTA-5004) with every request: query (a CMCD= argument) or header
  --cmcd-content-id id        CMCD content id (cid) sent with --cmcd
  --low-latency               Follow a low-latency stream part by part with blocking playlist reloads and preload hints (exit 7 when a quarter of the reloads are not honoured)
  --http2                     Offer HTTP/2 over TLS (ALPN) for every request, falling back to HTTP/1.1
  --cacert file               Verify TLS against the CA certificates in this PEM file instead of the system's
  --log-level TEXT=info       Log level
  --detail                    Also report connection phases, protocol, codecs and live reload failures
  --metrics-listen host:port  Serve Prometheus metrics on http://HOST:PORT/metrics during the run (port 0: any free port, printed on stderr)
  --label LABEL ...           Label key=value added to every metric series, e.g. region=eu (can be repeated)
  --metrics-linger duration=0s
                              After the run, keep serving /metrics until one scrape has read the final figures, at most this long


)";
// Compare takes two positional URLs, as its usage line shows, and binds neither --output nor any
// threshold.
constexpr const char* kCompareHelp =
    R"(Compare metrics between two HLS streams (e.g., origin vs CDN).

Examples:
  quorvel compare https://origin.example.com/live/master.m3u8 https://cdn.example.com/live/master.m3u8

Usage:
  quorvel compare <url1> <url2> [flags]

Options:
  -h,--help                   Print this help message and exit
  --duration duration=30s     Analysis duration
  --segments INT=10           Segments to fetch
  --no-ansi                   Disable ANSI colors
  --timeout duration=10s      HTTP timeout
  --variant INT=-1            Variant to test
  --max-playlist-size size=64MiB
                              Largest playlist read, in bytes or with B, KiB, MiB, GiB
  --compressed                Ask for gzip or br compressed responses, as players do
  --cookies                   Keep and send back cookies for the run, as a browser does
  --cmcd mode:{query,header}  Send CMCD (CTA-5004) with every request: query (a CMCD= argument) or header
  --cmcd-content-id id        CMCD content id (cid) sent with --cmcd
  --http2                     Offer HTTP/2 over TLS (ALPN) for every request, falling back to HTTP/1.1
  --cacert file               Verify TLS against the CA certificates in this PEM file instead of the system's


)";
// --buffer-target and --startup-buffer show a "seconds" placeholder with a duration-style default.
// --rebuffer-resume shows no default because the flag stays empty unless given; its description
// names the startup buffer as what applies then.
constexpr const char* kPlayHelp =
    R"(Play an HLS stream as a viewer's player would: a buffer, a pace and an adaptive
choice of variant over real downloads, measured like analyze. Reports what a
viewer would have seen: startup time, stalls, rebuffering ratio, played bitrate
and switches (CTA-2066 terms). No video is decoded: media time comes from the
playlists' declared durations.

Examples:
  # One minute of playback with the throughput rule
  quorvel play https://example.com/live/master.m3u8

  # A VOD title at download speed, JSON for CI, fail above 1% rebuffering
  quorvel play https://example.com/vod/master.m3u8 --fast --output json --stall-threshold 1

Usage:
  quorvel play <url> [flags]

Options:
  -h,--help                   Print this help message and exit
  --duration duration=1m0s    Wall time to play
  --output TEXT=console       Output format: console, json or jsonl
  --no-ansi                   Disable ANSI colors
  --timeout duration=10s      HTTP timeout per request
  --abr TEXT=throughput       Variant choice: throughput, lowest, highest or fixed:N
  --buffer-target seconds=30s Buffer the player fills up to
  --startup-buffer seconds=2s Buffer needed to start playing (at least one segment)
  --rebuffer-resume seconds   Buffer needed to resume after a stall (default: the startup buffer)
  --fast                      VOD only: skip the waits while the buffer is full
  --detect-cdn=true           Analyze response headers for CDN detection
  --insecure                  Skip TLS verification
  --cacert file               Verify TLS against the CA certificates in this PEM file instead of the system's
  -H,--header TEXT ...        Custom HTTP header (can be repeated)
  --error-threshold FLOAT=0   Exit code 2 if error rate > n%
  --latency-threshold FLOAT=0 Exit code 3 if TTFB > threshold (ms)
  --throughput-threshold FLOAT=0
                              Exit code 4 if throughput < threshold (kbps)
  --stall-threshold FLOAT=0   Exit code 8 if rebuffering ratio > n%
  --startup-threshold FLOAT=0 Exit code 9 if startup time > threshold (ms)
  --quiet                     Only output final summary


)";
// Version has no description beyond its summary and ends after one blank line. The commands with
// examples end after two blank lines.
constexpr const char* kVersionHelp = R"(Print version information

Usage:
  quorvel version [flags]

Options:
  -h,--help                   Print this help message and exit

)";

// The empty command name asks for the root help; every other name is a subcommand.
TEST(HelpText, EveryCommandWhole) {
  struct Case {
    const char* command;
    const char* want;
  };
  const Case cases[] = {
      {"", kRootHelp},           {"analyze", kAnalyzeHelp}, {"manifest", kManifestHelp},
      {"monitor", kMonitorHelp}, {"compare", kCompareHelp}, {"play", kPlayHelp},
      {"version", kVersionHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // HelpText returns an optional, so comparing it with a plain string checks both that a text
    // exists and that it matches whole.
    EXPECT_EQ(cli::HelpText(c.command), c.want);
  }
}

// A name that no command has yields no text rather than falling back to the root help.
TEST(HelpText, UnknownCommandHasNone) { EXPECT_EQ(cli::HelpText("frobnicate"), std::nullopt); }

// A failure shows the error line and the usage, but not the long description: that is
// for --help.
TEST(PrintFailure, UsageWithoutDescription) {
  // texts maps each app to its usage line and description. The formatter holds a pointer to it, so
  // texts must outlive every use of sub's help.
  cli::CommandTexts texts;
  CLI::App root("root summary", "quorvel");
  CLI::App* sub = root.add_subcommand("probe", "Probe things");
  sub->formatter(std::make_shared<cli::HelpFormatter>(&texts));
  bool fast = false;
  sub->add_flag("--fast", fast, "Go fast");
  // The usage entry is the part after the program name; the printed line becomes "  quorvel probe
  // <url> [flags]".
  texts[sub] = {"probe <url>", "A long description that --help shows."};

  // CaptureStderr holds stderr until GetCapturedStderr returns what was written, so each pair
  // checks exactly one PrintFailure's output.
  testing::internal::CaptureStderr();
  // With the last argument true, the error line is followed by the usage and options but not the
  // description stored in texts. The return value is 1.
  EXPECT_EQ(cli::PrintFailure("accepts 1 arg(s), received 0", sub, texts, true), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Error: accepts 1 arg(s), received 0\n"
            "Usage:\n"
            "  quorvel probe <url> [flags]\n\n"
            "Options:\n"
            "  -h,--help                   Print this help message and exit\n"
            "  --fast                      Go fast\n\n");

  // With false, only the error line is printed, and the return value is still 1.
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli::PrintFailure("report not written", sub, texts, false), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: report not written\n");
}

}  // namespace
