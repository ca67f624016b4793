#pragma once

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

 private:
  bool valid_ = false;
  std::string scheme_;
  bool hasAuthority_ = false;
  std::string authority_;
  std::string path_;
  bool hasQuery_ = false;
  std::string query_;
  std::string dir_;  // scheme://authority plus the base path up to its last "/"
  bool dirClean_ = false;  // dir_ holds no dot segments, so plain appends stay normal
};

/// One-off form of UrlResolver.
std::string resolveURL(std::string_view base, std::string_view ref);

}  // namespace hls
