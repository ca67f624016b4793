/*
 * Encodes CMCD data for requests. A sorted key table maps each key to its header and a renderer;
 * encode walks it, optionally filtered to one header, and joins the rendered keys. Encode,
 * HeaderFields and WithQuery are built on it. URL helpers compute the next-object path, and
 * NewSessionID makes a random UUID.
 */
#include "hls/cmcd.hpp"

#include <fmt/format.h>

#include <array>
#include <random>

namespace hls::cmcd {

namespace {

/// The header a key travels in, by how often its value changes.
enum class Field { kObject, kRequest, kSession, kStatus };

// Indexed by Field's value: HeaderFields casts each index back to a Field, so this order must
// match the enum's.
constexpr std::array<std::string_view, 4> kFieldNames = {"CMCD-Object", "CMCD-Request",
                                                         "CMCD-Session", "CMCD-Status"};

/// A key's text after "key": "=3200", "=\"abc\"", "" (boolean true); nothing when unset.
using Render = std::optional<std::string> (*)(const Data&);

std::optional<std::string> integer(const std::optional<std::int64_t>& n) {
  if (!n) return std::nullopt;
  return fmt::format("={}", *n);
}

std::optional<std::string> token(const std::string& t) {
  if (t.empty()) return std::nullopt;
  return "=" + t;
}

std::optional<std::string> quoted(const std::string& s) {
  if (s.empty()) return std::nullopt;
  std::string out = "=\"";
  for (char c : s) {
    // Inside quotes, a quote or backslash is preceded by a backslash, so a value holding either
    // still ends at the closing quote.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

struct Key {
  std::string_view name;
  Field field;
  Render render;
};

// Sorted by name: the encoding lists keys in this order.
constexpr Key kKeys[] = {
    {"br", Field::kObject, [](const Data& d) { return integer(d.br); }},
    {"cid", Field::kSession, [](const Data& d) { return quoted(d.cid); }},
    {"d", Field::kObject, [](const Data& d) { return integer(d.d); }},
    {"mtp", Field::kRequest, [](const Data& d) { return integer(d.mtp); }},
    {"nor", Field::kRequest,
     [](const Data& d) { return d.nor.empty() ? std::nullopt : quoted(URLEncode(d.nor)); }},
    {"ot", Field::kObject, [](const Data& d) { return token(d.ot); }},
    {"sf", Field::kSession, [](const Data& d) { return token(d.sf); }},
    {"sid", Field::kSession, [](const Data& d) { return quoted(d.sid); }},
    {"st", Field::kSession, [](const Data& d) { return token(d.st); }},
    {"su", Field::kRequest,
     [](const Data& d) { return d.su ? std::optional<std::string>("") : std::nullopt; }},
    {"tb", Field::kObject, [](const Data& d) { return integer(d.tb); }},
    {"v", Field::kSession, [](const Data& d) { return integer(d.v); }},
};

/// Encode restricted to one header's keys; every key when `only` is empty.
std::string encode(const Data& data, std::optional<Field> only) {
  std::string out;
  for (const Key& k : kKeys) {
    // With a filter, keys of other headers are skipped, so each header field holds only its own
    // keys.
    if (only && k.field != *only) continue;
    const auto value = k.render(data);
    if (!value) continue;
    // A comma goes only between rendered keys, so skipped keys leave no empty entries.
    if (!out.empty()) out += ',';
    out += k.name;
    out += *value;
  }
  return out;
}

std::string_view originOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  const auto path = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, path);
}

}  // namespace

std::string Encode(const Data& data) { return encode(data, std::nullopt); }

std::vector<std::pair<std::string, std::string>> HeaderFields(const Data& data) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    // A header whose keys all have no value encodes to empty and is left out.
    std::string value = encode(data, static_cast<Field>(i));
    if (!value.empty()) out.emplace_back(kFieldNames[i], std::move(value));
  }
  return out;
}

std::string WithQuery(std::string_view url, const Data& data) {
  const std::string payload = Encode(data);
  if (payload.empty()) return std::string(url);
  const auto hash = url.find('#');
  const std::string_view head = url.substr(0, hash);
  // The fragment keeps its '#', so appending it after the CMCD argument restores it in place.
  const std::string_view fragment = hash == std::string_view::npos ? "" : url.substr(hash);
  std::string out(head);
  if (head.find('?') == std::string_view::npos) {
    out += '?';
  } else if (!head.ends_with('?') && !head.ends_with('&')) {
    out += '&';
  }
  out += "CMCD=";
  // The payload holds commas, '=' and quotes, so it is percent-encoded as a whole.
  out += URLEncode(payload);
  out += fragment;
  return out;
}

std::string URLEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                            (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~';
    if (unreserved) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string RelativePath(std::string_view base, std::string_view target) {
  const std::string_view origin = originOf(base);
  // Different origins, or a base without "://", give no relative form.
  if (origin.empty() || originOf(target) != origin) return {};
  std::string_view basePath = base.substr(origin.size());
  basePath = basePath.substr(0, basePath.find_first_of("?#"));
  std::string_view rest = target.substr(origin.size());
  rest = rest.substr(0, rest.find('#'));
  const std::string_view targetPath = rest.substr(0, rest.find('?'));
  // Directories both paths share; every further directory of the base is one "../".
  std::size_t shared = 0;
  for (std::size_t i = 0; i < basePath.size() && i < targetPath.size(); ++i) {
    if (basePath[i] != targetPath[i]) break;
    if (basePath[i] == '/') shared = i + 1;
  }
  std::string out;
  for (std::size_t i = shared; i < basePath.size(); ++i) {
    if (basePath[i] == '/') out += "../";
  }
  // rest keeps the target's query, so it is carried into the relative reference.
  out += rest.substr(shared);
  return out;
}

std::string NewSessionID() {
  std::random_device source;
  std::array<std::uint8_t, 16> b{};
  // Four 32-bit draws fill the 16 bytes, each word split low byte first.
  for (std::size_t i = 0; i < b.size(); i += 4) {
    const std::uint32_t word = source();
    for (std::size_t j = 0; j < 4; ++j) b[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);  // version 4: random
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex digit groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

}  // namespace hls::cmcd
