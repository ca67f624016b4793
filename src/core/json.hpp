#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace core {

/// Streaming JSON writer for the tool's documents: keys in the order written,
/// two-space indentation, shortest round-trip numbers, and HTML-safe strings.
/// Misuse of nesting is a programming error; a non-finite number is a data error,
/// remembered and reported by error().
class JsonWriter {
 public:
  JsonWriter() = default;
  /// `compact`: no spaces or line breaks inside the document, so it is one line (JSON
  /// lines); a finished document still ends with a line feed.
  explicit JsonWriter(bool compact) : compact_(compact) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();

  /// The first encoding error, if any (a NaN or an infinity was written).
  const std::optional<Error>& error() const { return error_; }
  /// The document so far; a finished document ends with a line feed.
  const std::string& str() const { return out_; }

  /// Appends `s` as a JSON string literal, quotes included.
  static void AppendString(std::string& out, std::string_view s);
  /// Appends the shortest text that reads back as `v` (6, 0.1, 1e-7, 1e+21).
  /// Returns false for NaN and infinities, which JSON cannot hold.
  static bool AppendDouble(std::string& out, double v);

 private:
  void beforeValue();
  void open(char c);
  void close(char c);

  std::string out_;
  // One entry per open container: whether it has members yet.
  std::vector<bool> hasMembers_;
  bool afterKey_ = false;
  bool compact_ = false;
  std::optional<Error> error_;
};

}  // namespace core
