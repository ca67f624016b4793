#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace parse {

using Bytes = std::span<const std::uint8_t>;

/// Bounds-checked big-endian reader over a byte window. Every read either succeeds
/// and advances, or fails (nothing) and leaves the position alone; nothing can read
/// past the window, and a sub-window cannot read past its parent.
class ByteReader {
 public:
  explicit ByteReader(Bytes data) : data_(data) {}
  /// A window whose first byte lies `origin` bytes into the whole (a segment, say).
  ByteReader(Bytes data, std::uint64_t origin) : data_(data), origin_(origin) {}

  std::size_t Pos() const { return pos_; }
  /// The position counted from the start of the whole, for messages about where it went wrong.
  std::uint64_t Offset() const { return origin_ + pos_; }
  std::size_t size() const { return data_.size(); }
  std::size_t Remaining() const { return data_.size() - pos_; }
  bool empty() const { return pos_ >= data_.size(); }

  [[nodiscard]] std::optional<std::uint8_t> U8() { return read<std::uint8_t>(1); }
  [[nodiscard]] std::optional<std::uint16_t> U16() { return read<std::uint16_t>(2); }
  [[nodiscard]] std::optional<std::uint32_t> U24() { return read<std::uint32_t>(3); }
  [[nodiscard]] std::optional<std::uint32_t> U32() { return read<std::uint32_t>(4); }
  [[nodiscard]] std::optional<std::uint64_t> U64() { return read<std::uint64_t>(8); }

  /// Advances by n; false (and no move) when fewer than n bytes remain.
  [[nodiscard]] bool Skip(std::size_t n) {
    if (n > Remaining()) return false;
    pos_ += n;
    return true;
  }

  /// The next n bytes as a child window, advancing past them; nothing when short.
  [[nodiscard]] std::optional<ByteReader> Sub(std::size_t n) {
    if (n > Remaining()) return std::nullopt;
    ByteReader child(data_.subspan(pos_, n), Offset());
    pos_ += n;
    return child;
  }

  /// The next n bytes without advancing; nothing when short.
  [[nodiscard]] std::optional<Bytes> Peek(std::size_t n) const {
    if (n > Remaining()) return std::nullopt;
    return data_.subspan(pos_, n);
  }

  /// Four bytes as text (an ISO BMFF box type), advancing past them.
  [[nodiscard]] std::optional<std::string_view> Fourcc() {
    if (Remaining() < 4) return std::nullopt;
    std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), 4);
    pos_ += 4;
    return s;
  }

 private:
  template <class T>
  std::optional<T> read(std::size_t n) {
    if (n > Remaining()) return std::nullopt;
    T v = 0;
    for (std::size_t i = 0; i < n; ++i) v = static_cast<T>((v << 8) | data_[pos_ + i]);
    pos_ += n;
    return v;
  }

  Bytes data_;
  std::uint64_t origin_ = 0;
  std::size_t pos_ = 0;
};

}  // namespace parse
