#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "parse/byte_reader.hpp"

namespace parse {

using AesBlock = std::array<std::uint8_t, 16>;

/// The IV of a segment without one of its own: its media sequence number as a 16-byte
/// big-endian integer.
AesBlock IVFromSequence(std::int64_t sequence);

/// An IV attribute ("0x" or "0X" and 32 hex digits; fewer digits are zero-padded on the left
/// as the integer they write); nothing when it is not hexadecimal or longer than 128 bits.
std::optional<AesBlock> ParseIV(std::string_view text);

/// Decrypts AES-128-CBC with PKCS#7 padding as the ciphertext arrives, so a segment is never
/// held: every whole block but the last is passed on at once; the last waits for Finish,
/// which strips the padding.
///
///     Aes128CbcReader reader(key, iv);
///     for each chunk: reader.Feed(chunk, out);
///     core::Status st = reader.Finish(out);
class Aes128CbcReader {
 public:
  using Sink = std::function<void(Bytes)>;

  Aes128CbcReader(const AesBlock& key, const AesBlock& iv);
  ~Aes128CbcReader();
  Aes128CbcReader(const Aes128CbcReader&) = delete;
  Aes128CbcReader& operator=(const Aes128CbcReader&) = delete;

  void Feed(Bytes chunk, const Sink& out);
  /// Passes the last block's plaintext; fails when the ciphertext is not whole blocks or the
  /// padding is wrong (a wrong key or IV reads as wrong padding).
  core::Status Finish(const Sink& out);

 private:
  struct Cipher;
  std::unique_ptr<Cipher> cipher_;
  std::vector<std::uint8_t> plain_;  // reused between chunks
  std::uint64_t fed_ = 0;
  bool failed_ = false;
};

}  // namespace parse
