#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace hls {

/// Resolves references against one base URL (RFC 3986 section 5.2). The base is split
/// once, so resolving every segment of a long playlist costs a concatenation each.
class UrlResolver {
 public:
  explicit UrlResolver(std::string_view base);

  /// Empty for an empty reference; "http://" and "https://" references unchanged; the
  /// reference unchanged when it or the base is not a URL; else the resolved URL.
  std::string Resolve(std::string_view ref) const;

  /// Resolve for a caller that owns the memory: `ref` itself when it is its own
  /// resolution, else the resolved URL written into `alloc(n)`, which must return room for
  /// n chars. A plain relative name costs one concatenation and no std::string.
  template <class Alloc>
  std::string_view ResolveInto(std::string_view ref, Alloc&& alloc) const {
    if (ref.empty() || !valid_ || ref.starts_with("http://") || ref.starts_with("https://")) {
      return ref;
    }
    if (appends(ref)) return concat(dir_, ref, alloc(dir_.size() + ref.size()));
    const std::string out = Resolve(ref);
    if (out == ref) return ref;
    return concat(out, {}, alloc(out.size()));
  }

 private:
  /// Whether `ref` resolves to dir_ followed by `ref`.
  bool appends(std::string_view ref) const;
  /// A relative path against the base's: taken whole when absolute, else after the base's
  /// last "/"; dot segments are left for the caller to remove.
  std::string mergePath(std::string_view path) const;
  static std::string_view concat(std::string_view a, std::string_view b, char* out) {
    if (!a.empty()) std::memcpy(out, a.data(), a.size());
    if (!b.empty()) std::memcpy(out + a.size(), b.data(), b.size());
    return {out, a.size() + b.size()};
  }

  bool valid_ = false;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string authority_;
  std::string path_;
  bool hasQuery_ = false;
  std::string query_;
  std::string dir_;        // scheme://authority plus the base path up to its last "/"
  bool dirClean_ = false;  // dir_ holds no dot segments, so plain appends stay normal
};

/// One-off form of UrlResolver.
std::string ResolveURL(std::string_view base, std::string_view ref);

/// `url` with `query` ("a=1&b=2") after its own query arguments, and without its fragment,
/// which is never sent.
std::string WithQuery(std::string_view url, std::string_view query);

/// `url` as reports show it: the password of its userinfo replaced by "***", the user name
/// kept ("http://bob:***@host/a"). A URL without a password comes back unchanged.
std::string RedactPassword(std::string_view url);

}  // namespace hls
