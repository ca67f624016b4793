#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace model {

/// Text a row keeps for the rest of the run (its segment's URL), stored in a process-wide
/// arena of 64 KiB blocks rather than a heap chunk of its own. One small chunk per row,
/// allocated among each request's short-lived ones and never freed, fragmented an old
/// probe's heap until malloc itself cost it measurably more than a fresh one. Text once
/// kept stays until the process ends, so only what a run keeps anyway belongs here.
/// Copies share the text; the empty text takes no space.
class RowText {
 public:
  RowText() = default;
  RowText(std::string_view text);   // NOLINT(google-explicit-constructor)
  RowText(const std::string& text)  // NOLINT(google-explicit-constructor)
      : RowText(std::string_view(text)) {}
  RowText(const char* text)  // NOLINT(google-explicit-constructor)
      : RowText(std::string_view(text)) {}

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT(google-explicit-constructor)
  std::string str() const { return std::string(view()); }
  /// Always NUL-terminated.
  const char* c_str() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  friend bool operator==(const RowText& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const RowText& t);

 private:
  const char* data_ = "";
  std::size_t size_ = 0;
};

}  // namespace model
