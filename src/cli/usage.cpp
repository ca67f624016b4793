#include "cli/usage.hpp"

namespace cli {

namespace {

using A = AnalyzeFlags;
using M = ManifestFlags;
using P = PlayFlags;

constexpr FlagUse<A> kAnalyze[] = {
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
    {"--max-playlist-size", &A::MaxPlaylistSize},
    {"--compressed", &A::Compressed},
    {"--cookies", &A::Cookies},
    {"--cmcd", &A::Cmcd},
    {"--cmcd-content-id", &A::CmcdContentID},
    {"--low-latency", &A::LowLatency},
    {"--http2", &A::HTTP2},
    {"--cacert", &A::CACert},
    {"--error-threshold", &A::ErrorThreshold},
    {"--latency-threshold", &A::LatencyThreshold},
    {"--throughput-threshold", &A::ThroughputThreshold},
    {"--quiet", &A::Quiet},
    {"--verbose", &A::Verbose},
    {"--log-level", &A::LogLevel},
    {"--detail", &A::Detail},
    {"--metrics-listen", &A::MetricsListen},
    {"--label", &A::Labels},
    {"--metrics-linger", &A::MetricsLinger},
};

constexpr FlagUse<A> kMonitor[] = {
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
    {"--max-playlist-size", &A::MaxPlaylistSize},
    {"--compressed", &A::Compressed},
    {"--cookies", &A::Cookies},
    {"--cmcd", &A::Cmcd},
    {"--cmcd-content-id", &A::CmcdContentID},
    {"--low-latency", &A::LowLatency},
    {"--http2", &A::HTTP2},
    {"--cacert", &A::CACert},
    {"--log-level", &A::LogLevel, "Log level"},
    {"--detail", &A::Detail},
    {"--metrics-listen", &A::MetricsListen},
    {"--label", &A::Labels},
    {"--metrics-linger", &A::MetricsLinger},
};

constexpr FlagUse<A> kCompare[] = {
    {"--duration", &A::Duration},
    {"--segments", &A::Segments, "Segments to fetch"},
    {"--no-ansi", &A::NoANSI},
    {"--timeout", &A::Timeout, "HTTP timeout"},
    {"--variant", &A::Variant},
    {"--max-playlist-size", &A::MaxPlaylistSize},
    {"--compressed", &A::Compressed},
    {"--cookies", &A::Cookies},
    {"--cmcd", &A::Cmcd},
    {"--cmcd-content-id", &A::CmcdContentID},
    {"--http2", &A::HTTP2},
    {"--cacert", &A::CACert},
};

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

std::span<const FlagUse<AnalyzeFlags>> AnalyzeUsage() { return kAnalyze; }
std::span<const FlagUse<AnalyzeFlags>> MonitorUsage() { return kMonitor; }
std::span<const FlagUse<AnalyzeFlags>> CompareUsage() { return kCompare; }
std::span<const FlagUse<ManifestFlags>> ManifestUsage() { return kManifest; }
std::span<const FlagUse<PlayFlags>> PlayUsage() { return kPlay; }

}  // namespace cli
