/*
 * Builds the per-segment row facts: each entry has a JSON key and a value getter, and may have a
 * dashboard column and a detail flag. A getter that returns an empty FactValue leaves the key out
 * of that row, which the helpers here use to drop zero, empty, false or unmeasured figures.
 * Dashboard columns give a header, a width, a flag, a text getter and a tone getter. RowFactOf
 * finds an entry by key.
 */
#include "output/row_facts.hpp"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <algorithm>

#include "output/live.hpp"

namespace output {

namespace {

using Row = SegmentStats;
using V = FactValue;

// Keys that are left out when they hold their zero value.
V nonZero(std::int64_t v) { return v == 0 ? V() : V(v); }
// A double compares equal to zero for both 0.0 and -0.0, so both are omitted.
V nonZero(double v) { return v == 0 ? V() : V(v); }
// Empty strings, including an empty codec or cache status, give no member.
V nonEmpty(std::string_view v) { return v.empty() ? V() : V(v); }
// False is omitted rather than written, so only true flags appear.
V whenTrue(bool v) { return v ? V(true) : V(); }
// A negative phase time gives no member, so a measured 0 ms is still written, as 0.0.
V phase(std::int32_t ms) { return ms < 0 ? V() : V(static_cast<double>(ms)); }

// The tone for columns whose colour never depends on the row.
Tone plain(const Row&) { return Tone::kPlain; }
// A row counts as bad if it carries an error or any status other than 200 or 206, so a 304 also
// shows red.
bool badRow(const Row& r) {
  return r.Error.has_value() || (r.HTTPStatus != 200 && r.HTTPStatus != 206);
}

}  // namespace

// The entries are in JSON order, and the dashboard columns appear in the same relative order.
const std::array<RowFact, 28> kRowFacts = {{
    {.key = "sequence",
     .value = [](const Row& s) { return V(s.Sequence); },
     .dashboard = {"Seq#", 6, true,
                   [](const Row& r) {
                     // A part reads as its segment and its index: "41.2".
                     if (r.Part >= 0) {
                       // For example, sequence 41, part 2 gives "41.2  ", padded to six
                       // characters. Rows with Part below zero print the sequence alone.
                       return fmt::sprintf("%-6s", fmt::format("{}.{}", r.Sequence, r.Part));
                     }
                     return fmt::sprintf("%-6d", r.Sequence);
                   },
                   plain}},
    {.key = "url", .value = [](const Row& s) { return V(std::string_view(s.URL)); }},
    {.key = "declared_duration_s",
     .value = [](const Row& s) { return V(s.DeclaredDuration); },
     .dashboard = {"Duration", 10, false,
                   [](const Row& r) { return fmt::sprintf("%8.2fs", r.DeclaredDuration); }, plain}},
    {.key = "actual_duration_s", .value = [](const Row& s) { return nonZero(s.ActualDuration()); }},
    {.key = "duration_drift_s", .value = [](const Row& s) { return nonZero(s.DurationDrift); }},
    {.key = "size_bytes",
     .value = [](const Row& s) { return V(s.Size); },
     .dashboard = {"Size", 10, false,
                   [](const Row& r) { return fmt::sprintf("%8.1fMB", r.SizeMB()); }, plain}},
    {.key = "ttfb_ms",
     .value = [](const Row& s) { return V(s.TTFBMs); },
     .dashboard = {"TTFB", 8, false, [](const Row& r) { return fmt::sprintf("%6.0fms", r.TTFBMs); },
                   [](const Row& r) { return kTTFBColour(r.TTFBMs); }}},
    {.key = "download_ms",
     .value = [](const Row& s) { return V(s.DownloadMs); },
     .dashboard = {"Download", 10, false,
                   [](const Row& r) { return fmt::sprintf("%8.0fms", r.DownloadMs); }, plain}},
    {.key = "throughput_kbps",
     .value = [](const Row& s) { return V(s.ThroughputKbps); },
     .dashboard = {"Throughput", 12, false,
                   [](const Row& r) { return fmt::sprintf("%8.1f Mbps", r.ThroughputMbps()); },
                   plain}},
    {.key = "http_status",
     .value = [](const Row& s) { return V(std::int64_t{s.HTTPStatus}); },
     .dashboard = {"Status", 0, false,
                   [](const Row& r) {
                     // Prints the numeric status followed by HttpStatusText, for example "200"
                     // plus its text.
                     return fmt::sprintf("%d %s", r.HTTPStatus, HttpStatusText(r.HTTPStatus));
                   },
                   [](const Row& r) { return badRow(r) ? Tone::kRed : Tone::kGreen; }}},
    {.key = "cache_status",
     .value = [](const Row& s) { return nonEmpty(s.CacheStatus); },
     .dashboard = {
         "Cache", 8, false,
         [](const Row& r) { return core::PadRight(core::SafeTerminal(r.CacheStatus), 8); },
         [](const Row& r) { return ToneOf(kCacheStatusColours, r.CacheStatus); }}},
    {.key = "cache_age", .value = [](const Row& s) { return nonZero(s.CacheAge); }},
    {.key = "remote_addr", .value = [](const Row& s) { return nonEmpty(s.RemoteAddr); }},
    {.key = "error_type", .value = [](const Row& s) { return nonEmpty(FailureText(s.ErrorType)); }},
    {.key = "pts_start",
     .value = [](const Row& s) { return s.Inspection ? nonZero(s.Inspection->FirstPTS) : V(); }},
    {.key = "pts_end",
     .value = [](const Row& s) { return s.Inspection ? nonZero(s.Inspection->LastPTS) : V(); }},
    {.key = "keyframes",
     .value = [](const Row& s) { return s.Inspection ? nonZero(s.Inspection->Keyframes) : V(); }},
    {.key = "starts_with_keyframe",
     .value =
         [](const Row& s) {
           // Rows without an inspection, and inspected rows that do not start on a keyframe, both
           // leave the key out.
           return s.Inspection ? whenTrue(s.Inspection->StartsWithKeyframe) : V();
         }},
    {.key = "cc_errors",
     .value = [](const Row& s) { return s.Inspection ? nonZero(s.Inspection->CCErrors) : V(); }},
    {.key = "read_without_init",
     .value =
         [](const Row& s) { return s.Inspection ? whenTrue(s.Inspection->WithoutInit) : V(); }},
    {.key = "dns_ms", .value = [](const Row& s) { return phase(s.DNSMs); }, .detail = true},
    {.key = "connect_ms", .value = [](const Row& s) { return phase(s.ConnectMs); }, .detail = true},
    {.key = "tls_ms", .value = [](const Row& s) { return phase(s.TLSMs); }, .detail = true},
    {.key = "protocol",
     .value = [](const Row& s) { return nonEmpty(ProtocolText(s.Protocol)); },
     .detail = true},
    {.key = "redirects",
     .value = [](const Row& s) { return nonZero(std::int64_t{s.Redirects}); },
     .detail = true},
    {.key = "redirect_ms",
     .value =
         [](const Row& s) { return s.Redirects > 0 ? V(static_cast<double>(s.RedirectMs)) : V(); },
     .detail = true},
    {.key = "video_codec",
     .value =
         [](const Row& s) {
           // The codec is read through view(), and an empty codec is omitted like other empty
           // strings.
           return s.Inspection ? nonEmpty(s.Inspection->VideoCodec.view()) : V();
         },
     .detail = true},
    {.key = "audio_codec",
     .value =
         [](const Row& s) {
           return s.Inspection ? nonEmpty(s.Inspection->AudioCodec.view()) : V();
         },
     .detail = true},
}};

// Returns a pointer into the static table, which stays valid for the whole program, or nullptr for
// an unknown key.
const RowFact* RowFactOf(std::string_view key) {
  // This is a linear search over the 28 entries, projected on the key, so the first match wins.
  const auto it = std::ranges::find(kRowFacts, key, &RowFact::key);
  return it == kRowFacts.end() ? nullptr : &*it;
}

}  // namespace output
