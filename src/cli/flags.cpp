/*
 * Parses and checks the flag texts that CLI11 cannot judge alone: HTTP headers, metric labels,
 * byte sizes and durations, plus a readability check on the CA file. It also supplies each
 * command's default flag record. The parsers return core::Result and fail with ErrorKind::kParse
 * and a message naming the flag or the offending text. Each parser must consume the whole text.
 * ParseDuration and FormatDuration share their unit letters, and FormatDuration is also how help
 * shows duration defaults.
 */
#include "cli/flags.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>

#include "core/text.hpp"
#include "output/metrics.hpp"

namespace cli {

ManifestFlags DefaultManifestFlags() { return ManifestFlags{}; }
AnalyzeFlags DefaultAnalyzeFlags() { return AnalyzeFlags{}; }

// monitor starts from the analyze defaults and differs only in these two fields: a zero Duration
// and live mode on.
MonitorFlags DefaultMonitorFlags() {
  MonitorFlags f;
  f.Analyze.Duration = Duration::zero();
  f.Analyze.Live = true;
  return f;
}

CompareFlags DefaultCompareFlags() { return CompareFlags{}; }

namespace {

// HTTP token characters are letters, digits and the listed punctuation. Space, ':' and control
// bytes are refused.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

/// Why a header cannot be sent as given; empty when it can.
std::string_view headerFault(std::string_view name, std::string_view value) {
  // Line breaks and NUL are tested before the token loop, which would refuse them too, so that the
  // message names the exact fault. A value is checked only for bytes that would split or cut the
  // header line.
  if (name.empty()) return "empty name";
  if (hasLineBreak(name)) return "name contains a line break";
  if (name.find('\0') != std::string_view::npos) return "name contains a NUL byte";
  for (const char c : name) {
    if (!isTokenChar(c)) return "name contains a character not allowed in header names";
  }
  if (hasLineBreak(value)) return "value contains a line break";
  if (value.find('\0') != std::string_view::npos) return "value contains a NUL byte";
  return {};
}

}  // namespace

// Entries without ':' are skipped without an error. The map compares names case-sensitively, so a
// name repeated in the same case keeps its last value, while "x-a" and "X-A" are both kept.
core::Result<std::map<std::string, std::string>> ParseHeaders(
    const std::vector<std::string>& headers) {
  std::map<std::string, std::string> out;
  for (const auto& h : headers) {
    const auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string name = h.substr(0, colon);
    std::string value = h.substr(colon + 1);
    // Only one space is stripped: "X-A: b" gives "b", while "X-A:  b" gives " b".
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (const std::string_view fault = headerFault(name, value); !fault.empty()) {
      // The name is shown escaped (it may hold the very control bytes refused); the value
      // may be a secret and is never shown.
      const std::string shown =
          name.empty() ? std::string() : fmt::format(" \"{}\"", core::SafeTerminal(name));
      return core::Fail(core::ErrorKind::kParse,
                        fmt::format("invalid header{}: {} (-H)", shown, fault));
    }
    out[std::move(name)] = std::move(value);
  }
  return out;
}

// The text is split at the first '=', so "a=b=c" gives key "a" and value "b=c". An empty value is
// accepted, and a repeated key keeps its last value. Without an '=' the whole text is shown as the
// name.
core::Result<std::map<std::string, std::string>> ParseLabels(
    const std::vector<std::string>& labels) {
  std::map<std::string, std::string> out;
  for (const auto& l : labels) {
    const auto eq = l.find('=');
    const std::string name = l.substr(0, eq);
    std::string_view fault = eq == std::string::npos ? "want key=value" : "";
    if (fault.empty()) fault = output::LabelNameFault(name);
    if (!fault.empty()) {
      return core::Fail(core::ErrorKind::kParse, fmt::format("invalid label \"{}\": {} (--label)",
                                                             core::SafeTerminal(name), fault));
    }
    out[name] = l.substr(eq + 1);
  }
  return out;
}

core::Result<std::int64_t> ParseByteSize(std::string_view text) {
  static constexpr struct {
    std::string_view suffix;
    int shift;
  } kUnits[] = {{"GiB", 30}, {"MiB", 20}, {"KiB", 10}, {"B", 0}, {"", 0}};
  auto bad = [&] {
    return core::Fail(core::ErrorKind::kParse,
                      fmt::format("invalid size \"{}\" (a byte count, or a number with B, KiB, "
                                  "MiB or GiB)",
                                  text));
  };
  for (const auto& u : kUnits) {
    if (!text.ends_with(u.suffix)) continue;
    const std::string_view digits = text.substr(0, text.size() - u.suffix.size());
    std::int64_t n = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Integer from_chars accepts a leading '-', hence the explicit test. Zero is refused, and n
    // above INT64_MAX >> shift would overflow once shifted. For example, "64MiB" gives digits 64
    // and shift 20, so the result is 67108864. "1.5GiB" and "+5" fail the parse.
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
        digits.front() == '-' || n < 1 || n > (INT64_MAX >> u.shift)) {
      return bad();
    }
    return n << u.shift;
  }
  return bad();
}

namespace {

struct DurationUnit {
  std::string_view name;
  // The number of nanoseconds in one unit.
  long double ns;
};

// Both micro signs: U+00B5 and the Greek mu U+03BC.
constexpr DurationUnit kDurationUnits[] = {
    {"ns", 1},   {"us", 1e3}, {"\xC2\xB5s", 1e3}, {"\xCE\xBCs", 1e3},
    {"ms", 1e6}, {"s", 1e9},  {"m", 60e9},        {"h", 3600e9},
};

}  // namespace

// Reads an optional sign and then number-unit pairs, summing them in nanoseconds. For example,
// "1h30m" is 1×3600e9 + 30×60e9 = 5.4e12 ns. Only "0", "-0" or "+0" may omit the unit; "5" fails
// with a missing unit.
core::Result<Duration> ParseDuration(std::string_view text) {
  const std::string orig(text);
  auto bad = [&](std::string why) {
    return core::Fail(core::ErrorKind::kParse, fmt::format("time: {} \"{}\"", why, orig));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration::zero();
  if (s.empty()) return bad("invalid duration");
  long double total = 0;
  while (!s.empty()) {
    std::size_t i = 0;
    while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
    const std::string_view num = s.substr(0, i);
    if (num.empty() || num == ".") return bad("invalid duration");
    double value = 0;
    const auto r = std::from_chars(num.data(), num.data() + num.size(), value);
    if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return bad("invalid duration");
    s.remove_prefix(i);
    std::size_t u = 0;
    while (u < s.size() && !((s[u] >= '0' && s[u] <= '9') || s[u] == '.')) ++u;
    const std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    if (unit.empty()) return bad("missing unit in duration");
    const auto* scale = std::ranges::find(kDurationUnits, unit, &DurationUnit::name);
    if (scale == std::end(kDurationUnits)) {
      return core::Fail(core::ErrorKind::kParse,
                        fmt::format("time: unknown unit \"{}\" in duration \"{}\"", unit, orig));
    }
    total += static_cast<long double>(value) * scale->ns;
  }
  // The bound is checked on the magnitude before the sign is applied, and the sum is rounded to
  // whole nanoseconds.
  if (total > 9.2233720368547758e18L) return bad("invalid duration");
  const auto ns = static_cast<std::int64_t>(std::llround(static_cast<double>(total)));
  return Duration(negative ? -ns : ns);
}

// Below one second the result uses a single unit with a fraction; from one second up it writes
// hours, minutes and seconds. For example, 1,500,000 ns gives "1.5ms", 90 s gives "1m30s", and
// 5.4e12 ns gives "1h30m0s", because hours force the minutes and the seconds always appear.
std::string FormatDuration(Duration d) {
  using namespace std::chrono;
  auto ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  const auto a = static_cast<std::uint64_t>(ns < 0 ? -ns : ns);
  if (a < 1'000ULL) return fmt::format("{}{}ns", sign, a);
  // fmt prints a double in its shortest form, so 1500 ns gives "1.5µs" and 2000 ns gives "2µs".
  if (a < 1'000'000ULL) return fmt::format("{}{}µs", sign, static_cast<double>(a) / 1e3);
  if (a < 1'000'000'000ULL) return fmt::format("{}{}ms", sign, static_cast<double>(a) / 1e6);
  const std::uint64_t h = a / 3'600'000'000'000ULL;
  const std::uint64_t m = (a / 60'000'000'000ULL) % 60;
  const double sec = static_cast<double>(a % 60'000'000'000ULL) / 1e9;
  std::string out = sign;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += fmt::format("{}s", sec);
  return out;
}

// Only checks that the file opens and holds at least one byte; the PEM content is not read here.
// An empty path means no --cacert was given and passes.
core::Status CheckCACert(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  if (!in || !in.get(c)) {
    return core::Fail(fmt::format("--cacert {}: cannot read the file", path));
  }
  return {};
}

}  // namespace cli
