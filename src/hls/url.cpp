#include "hls/url.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace hls {

namespace {

struct Parts {
  std::string_view scheme;
  bool hasAuthority = false;
  std::string_view authority;
  std::string_view path;
  bool hasQuery = false;
  std::string_view query;
  bool hasFragment = false;
  std::string_view fragment;
};

constexpr bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Rejects what no URL parser would take: control bytes and broken percent escapes.
bool plausible(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return false;
    if (c == '%' && (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))) return false;
  }
  return true;
}

std::optional<Parts> split(std::string_view s) {
  if (!plausible(s)) return std::nullopt;
  Parts p;
  if (auto h = s.find('#'); h != std::string_view::npos) {
    p.hasFragment = true;
    p.fragment = s.substr(h + 1);
    s = s.substr(0, h);
  }
  if (auto q = s.find('?'); q != std::string_view::npos) {
    p.hasQuery = true;
    p.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  // A scheme is letters, digits, "+", "-", "." before the first ":", starting with a letter.
  const auto colon = s.find(':');
  const auto slash = s.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = s.substr(0, colon);
    bool ok = !scheme.empty() && isAlpha(scheme[0]);
    for (char c : scheme) {
      ok = ok && (isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.');
    }
    // A colon in the first segment of a relative path is ambiguous; refuse it.
    if (!ok) return std::nullopt;
    p.scheme = scheme;
    s = s.substr(colon + 1);
  }
  if (s.starts_with("//")) {
    p.hasAuthority = true;
    s = s.substr(2);
    const auto end = s.find('/');
    p.authority = s.substr(0, end);
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  p.path = s;
  return p;
}

bool hasDotSegment(std::string_view path) {
  for (std::size_t i = 0; i < path.size();) {
    auto end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const auto seg = path.substr(i, end - i);
    if (seg == "." || seg == "..") return true;
    i = end + 1;
  }
  return false;
}

// RFC 3986 section 5.2.4, on a path that is absolute or empty.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      const auto last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      std::size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

constexpr bool keepInPath(unsigned char c) {
  if (isAlpha(static_cast<char>(c)) || isDigit(static_cast<char>(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '%':
      return true;
    default:
      return false;
  }
}

// Appends a path, percent-encoding bytes a URL may not carry there (spaces, non-ASCII).
void appendPath(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keepInPath(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

std::string lowerScheme(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void appendTail(std::string& out, const Parts& r) {
  if (r.hasQuery) {
    out += '?';
    out.append(r.query);
  }
  if (r.hasFragment) {
    out += '#';
    out.append(r.fragment);
  }
}

// A relative reference that resolves by plain concatenation onto the base directory:
// path characters that need no escaping, no colon (scheme) or percent sign, no dot
// segments, then an optional query or fragment of printable ASCII.
// Path characters of a plain relative name: those kept in a path, less the colon (a
// scheme), the percent sign (an escape) and the slash (checked for dot segments).
constexpr auto kPlainPath = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[static_cast<std::size_t>(c)] =
        keepInPath(static_cast<unsigned char>(c)) && c != ':' && c != '%' && c != '/';
  }
  return t;
}();

bool plainRelative(std::string_view ref) {
  if (ref.empty() || ref.front() == '/' || ref.front() == '.' || ref.front() == '?' ||
      ref.front() == '#') {
    return false;  // an empty path keeps the base's path and maybe its query
  }
  const std::size_t n = ref.size();
  std::size_t i = 0;
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(ref[i]);
    if (kPlainPath[c]) continue;
    if (c == '/') {
      if (i + 1 < n && ref[i + 1] == '.') return false;
      continue;
    }
    if (c == '?' || c == '#') break;
    return false;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(ref[i]);
    if (c <= 0x20 || c >= 0x7F || c == '%') return false;
  }
  return true;
}

}  // namespace

UrlResolver::UrlResolver(std::string_view base) {
  auto p = split(base);
  // Only an absolute base (with a scheme) can anchor relative references.
  if (!p || p->scheme.empty()) return;
  valid_ = true;
  scheme_ = lowerScheme(p->scheme);
  hasAuthority_ = p->hasAuthority;
  authority_ = std::string(p->authority);
  path_ = std::string(p->path);
  hasQuery_ = p->hasQuery;
  query_ = std::string(p->query);
  dir_ = scheme_ + ":";
  if (hasAuthority_) dir_ += "//" + authority_;
  std::string_view basePath = path_;
  if (hasAuthority_ && basePath.empty()) basePath = "/";
  const auto lastSlash = basePath.rfind('/');
  std::string_view dirPath =
      lastSlash == std::string_view::npos ? std::string_view() : basePath.substr(0, lastSlash + 1);
  dirClean_ = !hasDotSegment(dirPath) && (dirPath.empty() || dirPath.front() == '/');
  appendPath(dir_, dirPath);
}

bool UrlResolver::appends(std::string_view ref) const { return dirClean_ && plainRelative(ref); }

std::string UrlResolver::Resolve(std::string_view ref) const {
  if (ref.empty()) return {};
  if (ref.starts_with("http://") || ref.starts_with("https://")) return std::string(ref);
  if (!valid_) return std::string(ref);
  if (appends(ref)) {
    std::string out;
    out.reserve(dir_.size() + ref.size());
    out.append(dir_).append(ref);
    return out;
  }
  auto r = split(ref);
  if (!r) return std::string(ref);

  std::string out;
  out.reserve(dir_.size() + ref.size() + 8);
  if (!r->scheme.empty() || r->hasAuthority) {
    out = r->scheme.empty() ? scheme_ : lowerScheme(r->scheme);
    out += ':';
    if (r->hasAuthority) {
      out += "//";
      out.append(r->authority);
    }
    appendPath(out, hasDotSegment(r->path) ? removeDotSegments(r->path) : std::string(r->path));
    appendTail(out, *r);
    return out;
  }

  if (r->path.empty()) {
    out = scheme_ + ":";
    if (hasAuthority_) out += "//" + authority_;
    appendPath(out, path_);
    if (r->hasQuery) {
      out += '?';
      out.append(r->query);
    } else if (hasQuery_) {
      out += '?';
      out += query_;
    }
    if (r->hasFragment) {
      out += '#';
      out.append(r->fragment);
    }
    return out;
  }

  if (r->path.front() != '/' && dirClean_ && !hasDotSegment(r->path)) {
    // The common case, a plain relative name: directory of the base plus the name.
    out = dir_;
    appendPath(out, r->path);
    appendTail(out, *r);
    return out;
  }

  out = scheme_ + ":";
  if (hasAuthority_) out += "//" + authority_;
  appendPath(out, removeDotSegments(mergePath(r->path)));
  appendTail(out, *r);
  return out;
}

std::string UrlResolver::mergePath(std::string_view path) const {
  if (path.front() == '/') return std::string(path);
  std::string merged;
  std::string_view basePath = path_;
  if (hasAuthority_ && basePath.empty()) basePath = "/";
  const auto lastSlash = basePath.rfind('/');
  if (lastSlash != std::string_view::npos) merged = std::string(basePath.substr(0, lastSlash + 1));
  merged.append(path);
  return merged;
}

std::string ResolveURL(std::string_view base, std::string_view ref) {
  return UrlResolver(base).Resolve(ref);
}

std::string WithQuery(std::string_view url, std::string_view query) {
  url = url.substr(0, url.find('#'));
  std::string out(url);
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += query;
  return out;
}

std::string RedactPassword(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const std::size_t from = scheme + 3;
  const std::size_t end = std::min(url.find_first_of("/?#", from), url.size());
  const std::string_view authority = url.substr(from, end - from);
  // The last '@' ends the userinfo: a password may itself hold an unescaped '@'.
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, from + colon + 1));
  out += "***";
  out += url.substr(from + at);
  return out;
}

}  // namespace hls
