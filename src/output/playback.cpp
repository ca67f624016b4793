#include "output/playback.hpp"

#include <fmt/printf.h>

#include <algorithm>

#include "output/fields.hpp"
#include "output/stats.hpp"

namespace output {

namespace {

constexpr std::size_t kLabelWidth = 20;

std::string seconds(double s) { return fmt::sprintf("%.1f s", s); }

}  // namespace

std::string FormatPlayback(const PlaybackStats& p, const core::Style& st) {
  std::string out = fmt::sprintf("\n%s\n", st.bold("Playback:"));
  std::vector<Field> f;
  f.push_back({"Startup Time:",
               p.StartupMs ? fmt::sprintf("%.0f ms", *p.StartupMs) : std::string("never started"),
               p.StartupMs ? Tone::kPlain : Tone::kRed});
  const Tone stallTone = p.Stalls > 0 ? Tone::kRed : Tone::kGreen;
  f.push_back({"Stalls:", fmt::sprintf("%d (%.0f ms)", p.Stalls, p.StallMs), stallTone});
  if (p.Stalls > 0) {
    f.push_back({"Longest Stall:",
                 fmt::sprintf("%.0f ms (segment %d)", p.LongestStallMs, p.LongestStallSequence),
                 Tone::kRed});
  }
  f.push_back({"Rebuffering Ratio:", fmt::sprintf("%.2f%%", p.RebufferingRatioPct), stallTone});
  f.push_back({"Stalls per Hour:", fmt::sprintf("%.1f", p.StallsPerHour)});
  f.push_back(
      {"Time to First Stall:", p.FirstStallS ? seconds(*p.FirstStallS) : std::string("no stall")});
  f.push_back({"Played:", seconds(p.PlayedS)});
  f.push_back({"Played Bitrate:", fmt::sprintf("%.0f kbps", p.PlayedBitrateKbps)});
  f.push_back({"Switches:", fmt::sprintf("%d up, %d down", p.SwitchesUp, p.SwitchesDown)});
  if (p.LowestVariantKbps > 0) {
    f.push_back({"Lowest Variant:", fmt::sprintf("%d kbps", p.LowestVariantKbps)});
  }
  if (p.Failures > 0 || p.Skips > 0) {
    f.push_back(
        {"Failures:", fmt::sprintf("%d (%d retried, %d skipped)", p.Failures, p.Retries, p.Skips),
         Tone::kYellow});
  }
  f.push_back({"ABR:", p.Abr + (p.Fast ? " (fast: idle waits skipped)" : "")});
  AppendFields(out, st, kLabelWidth, f);
  if (p.TimePerVariant.empty()) return out;
  out +=
      fmt::sprintf("\n  %s %s %s\n", st.bold(core::PadRight("Variant", 12)),
                   st.bold(core::PadLeft("Bandwidth", 14)), st.bold(core::PadLeft("Played", 10)));
  for (const auto& v : p.TimePerVariant) {
    const double share = p.PlayedS > 0 ? v.PlayedS / p.PlayedS * 100 : 0;
    out += fmt::sprintf(
        "  %s %9d kbps %8.1f s %5.1f%%\n",
        core::PadRight(core::SafeTerminal(v.Resolution.empty() ? "-" : v.Resolution), 12),
        v.BandwidthKbps, v.PlayedS, share);
  }
  return out;
}

void PlaybackMembers(core::JsonWriter& w, const PlaybackStats& p) {
  auto num = [&w](const char* key, double v) {
    w.Key(key);
    w.Double(v);
  };
  auto integer = [&w](const char* key, std::int64_t v) {
    w.Key(key);
    w.Int(v);
  };
  w.Key("startup_ms");
  if (p.StartupMs) {
    w.Double(*p.StartupMs);
  } else {
    w.Null();
  }
  integer("stalls", p.Stalls);
  num("stall_ms", p.StallMs);
  num("longest_stall_ms", p.LongestStallMs);
  w.Key("longest_stall_sequence");
  if (p.Stalls > 0 && p.LongestStallSequence >= 0) {
    w.Int(p.LongestStallSequence);
  } else {
    w.Null();
  }
  num("rebuffering_ratio_pct", p.RebufferingRatioPct);
  num("stalls_per_hour", p.StallsPerHour);
  if (p.FirstStallS) num("first_stall_s", *p.FirstStallS);
  num("played_s", p.PlayedS);
  num("played_bitrate_kbps", p.PlayedBitrateKbps);
  integer("switches_up", p.SwitchesUp);
  integer("switches_down", p.SwitchesDown);
  w.Key("time_per_variant");
  w.BeginArray();
  for (const auto& v : p.TimePerVariant) {
    w.BeginObject();
    integer("bandwidth_kbps", v.BandwidthKbps);
    w.Key("resolution");
    w.String(v.Resolution);
    num("played_s", v.PlayedS);
    w.EndObject();
  }
  w.EndArray();
  integer("lowest_variant_kbps", p.LowestVariantKbps);
  w.Key("stall_events");
  w.BeginArray();
  for (const auto& e : p.StallEvents) {
    w.BeginObject();
    num("at_s", e.AtS);
    num("duration_ms", e.DurationMs);
    integer("sequence", e.Sequence);
    w.EndObject();
  }
  w.EndArray();
  integer("failures", p.Failures);
  integer("retries", p.Retries);
  integer("skips", p.Skips);
  w.Key("abr");
  w.String(p.Abr);
  w.Key("fast");
  w.Bool(p.Fast);
}

void PlaybackBlock(core::JsonWriter& w, const HLSStats& stats) {
  if (!stats.Playback) return;
  w.Key("playback");
  w.BeginObject();
  PlaybackMembers(w, *stats.Playback);
  w.EndObject();
}

std::string PlaybackStatusLine(const PlaybackStats& p, double targetS, const core::Style& st) {
  constexpr int kBar = 30;
  const double share = targetS > 0 ? std::clamp(p.BufferS / targetS, 0.0, 1.0) : 0;
  const int filled = static_cast<int>(share * kBar + 0.5);
  std::string bar;
  for (int i = 0; i < kBar; ++i) bar += i < filled ? "\u2588" : "\u2591";
  const std::string stalls = fmt::sprintf("stalls %d", p.Stalls);
  return fmt::sprintf("Buffer [%s] %5.1f s  %s %d kbps  %s", bar, p.BufferS,
                      core::SafeTerminal(p.CurrentResolution.empty() ? "-" : p.CurrentResolution),
                      p.CurrentVariantKbps, p.Stalls > 0 ? st.red(stalls) : st.green(stalls));
}

}  // namespace output
