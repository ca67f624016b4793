/*
 * Lists, for each command, which flag-record members its help shows and in what order. Each
 * FlagUse pairs a flag name with a pointer to the member it fills, and a few entries add a third
 * string of text for that command. Analyze, monitor and compare share runs of entries for request
 * habits, transport, low latency and reporting. Those runs are joined in help order into a vector
 * built once per command. Manifest and play each have a single array and return it directly.
 */
#include "cli/usage.hpp"

#include <initializer_list>
#include <vector>

namespace cli {

namespace {

using A = AnalyzeFlags;
using M = ManifestFlags;
using P = PlayFlags;

// How requests are made: analyze, monitor and compare take the same set.
constexpr FlagUse<A> kRequestHabits[] = {
    {"--max-playlist-size", &A::MaxPlaylistSize},
    {"--compressed", &A::Compressed},
    {"--cookies", &A::Cookies},
    {"--cmcd", &A::Cmcd},
    {"--cmcd-content-id", &A::CmcdContentID},
};

// Taken by all three analyze-family commands; compare takes it without the low-latency and
// reporting runs.
constexpr FlagUse<A> kTransport[] = {
    {"--http2", &A::HTTP2},
    {"--cacert", &A::CACert},
};

// What the report and /metrics show.
constexpr FlagUse<A> kReporting[] = {
    {"--detail", &A::Detail},
    {"--metrics-listen", &A::MetricsListen},
    {"--label", &A::Labels},
    {"--metrics-linger", &A::MetricsLinger},
};

// A one-element run, so --low-latency can be joined between the request habits and the transport
// flags in analyze and monitor help.
constexpr FlagUse<A> kLowLatency[] = {{"--low-latency", &A::LowLatency}};

constexpr FlagUse<A> kAnalyzeFirst[] = {
    {"--duration", &A::Duration},
    {"--output", &A::Output},
    {"--no-ansi", &A::NoANSI},
    {"--timeout", &A::Timeout},
    {"--variant", &A::Variant, "Variant to test (0=lowest, -1=highest)"},
    {"--all-variants", &A::AllVariants},
    {"--segments", &A::Segments},
    {"--parse-segments", &A::ParseSegments},
    {"--live", &A::Live},
    {"--detect-cdn", &A::DetectCDN},
    {"--trace-ips", &A::TraceIPs},
    {"--insecure", &A::Insecure},
    {"--header", &A::Headers},
};

// Thresholds and logging come after the transport flags in analyze help and before the reporting
// run.
constexpr FlagUse<A> kAnalyzeLast[] = {
    {"--error-threshold", &A::ErrorThreshold},
    {"--latency-threshold", &A::LatencyThreshold},
    {"--throughput-threshold", &A::ThroughputThreshold},
    {"--quiet", &A::Quiet},
    {"--verbose", &A::Verbose},
    {"--log-level", &A::LogLevel},
};

// Leaves out --segments, --live, --all-variants and, in the last run, the thresholds; with
// Follow::kUntilStopped, RunnerConfigFor overrides segment count, live mode and thresholds anyway.
constexpr FlagUse<A> kMonitorFirst[] = {
    {"--duration", &A::Duration, "Monitor duration (0 = until SIGINT)"},
    {"--output", &A::Output},
    {"--no-ansi", &A::NoANSI},
    {"--timeout", &A::Timeout},
    {"--variant", &A::Variant},
    {"--parse-segments", &A::ParseSegments, "Deep parse segments"},
    {"--detect-cdn", &A::DetectCDN, "Detect CDN"},
    {"--trace-ips", &A::TraceIPs, "Track IPs"},
    {"--insecure", &A::Insecure},
    {"--header", &A::Headers, "Custom HTTP header"},
};

constexpr FlagUse<A> kMonitorLast[] = {{"--log-level", &A::LogLevel, "Log level"}};

// Compare's leading run has no --output, --live or thresholds; only the request habits and
// transport follow it.
constexpr FlagUse<A> kCompareFirst[] = {
    {"--duration", &A::Duration}, {"--segments", &A::Segments, "Segments to fetch"},
    {"--no-ansi", &A::NoANSI},    {"--timeout", &A::Timeout, "HTTP timeout"},
    {"--variant", &A::Variant},
};

/// A command's list from its runs of flags, in help order.
template <class Rec>
std::vector<FlagUse<Rec>> join(std::initializer_list<std::span<const FlagUse<Rec>>> runs) {
  // Copies each run's entries in the order the runs are given, so the argument order is the help
  // order; each array converts to a span implicitly.
  std::vector<FlagUse<Rec>> out;
  for (const auto& run : runs) out.insert(out.end(), run.begin(), run.end());
  return out;
}

constexpr FlagUse<M> kManifest[] = {
    {"--output", &M::Output, "Output format: console or json"},
    {"--no-ansi", &M::NoANSI},
    {"--timeout", &M::Timeout, "HTTP timeout"},
    {"--insecure", &M::Insecure},
    {"--header", &M::Headers, "Custom HTTP header"},
    {"--max-playlist-size", &M::MaxPlaylistSize},
    {"--verbose", &M::Verbose, "Show full segment list"},
    {"--compressed", &M::Compressed},
    {"--http2", &M::HTTP2},
    {"--cacert", &M::CACert},
};

constexpr FlagUse<P> kPlay[] = {
    {"--duration", &P::Duration, "Wall time to play"},
    {"--output", &P::Output, "Output format: console, json or jsonl"},
    {"--no-ansi", &P::NoANSI},
    {"--timeout", &P::Timeout},
    {"--abr", &P::Abr},
    {"--buffer-target", &P::BufferTargetS},
    {"--startup-buffer", &P::StartupBufferS},
    {"--rebuffer-resume", &P::RebufferResumeS},
    {"--fast", &P::Fast},
    {"--detect-cdn", &P::DetectCDN},
    {"--insecure", &P::Insecure},
    {"--cacert", &P::CACert},
    {"--header", &P::Headers},
    {"--error-threshold", &P::ErrorThreshold},
    {"--latency-threshold", &P::LatencyThreshold},
    {"--throughput-threshold", &P::ThroughputThreshold},
    {"--stall-threshold", &P::StallThreshold},
    {"--startup-threshold", &P::StartupThreshold},
    {"--quiet", &P::Quiet},
};

}  // namespace

std::span<const FlagUse<AnalyzeFlags>> AnalyzeUsage() {
  // Built on the first call; the returned span points into this static vector, so it stays valid
  // for the rest of the program.
  static const auto uses =
      join<A>({kAnalyzeFirst, kRequestHabits, kLowLatency, kTransport, kAnalyzeLast, kReporting});
  return uses;
}

std::span<const FlagUse<AnalyzeFlags>> MonitorUsage() {
  static const auto uses =
      join<A>({kMonitorFirst, kRequestHabits, kLowLatency, kTransport, kMonitorLast, kReporting});
  return uses;
}

std::span<const FlagUse<AnalyzeFlags>> CompareUsage() {
  // Compare gets no --low-latency, reporting or trailing run.
  static const auto uses = join<A>({kCompareFirst, kRequestHabits, kTransport});
  return uses;
}

// A single array needs no joining; the span views the static array directly.
std::span<const FlagUse<ManifestFlags>> ManifestUsage() { return kManifest; }
std::span<const FlagUse<PlayFlags>> PlayUsage() { return kPlay; }

}  // namespace cli
