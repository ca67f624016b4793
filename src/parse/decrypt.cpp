/*
 * Decrypts AES-128-CBC data with OpenSSL as it streams in, and derives the IV from either a
 * hexadecimal attribute or a media sequence number. An Aes128CbcReader is built with key and IV
 * and given chunks through Feed, which hands plaintext to the sink as OpenSSL releases it. Finish
 * then checks that whole blocks arrived and strips the padding. A failure at any step sticks:
 * later Feed calls do nothing, and Finish reports it.
 */
#include "parse/decrypt.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace parse {

namespace {

// OpenSSL takes int lengths: a large chunk goes through in slices.
constexpr std::size_t kSlice = 64 * 1024;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The sequence goes big-endian into the last 8 bytes, with the first 8 zero: 258 gives 0x01 in
// byte 14 and 0x02 in byte 15.
AesBlock IVFromSequence(std::int64_t sequence) {
  AesBlock iv{};
  auto n = static_cast<std::uint64_t>(sequence);
  for (std::size_t i = 0; i < 8; ++i) {
    iv[15 - i] = static_cast<std::uint8_t>(n & 0xFF);
    n >>= 8;
  }
  return iv;
}

std::optional<AesBlock> ParseIV(std::string_view text) {
  // Requires "0x" or "0X" and at least one digit after it; at most 32 digits fit 16 bytes.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  std::string_view digits = text.substr(2);
  if (digits.size() > 32) return std::nullopt;
  AesBlock iv{};
  // Right-aligned: the attribute is an integer, so missing leading digits are zeros.
  std::size_t nibble = 32 - digits.size();
  for (char c : digits) {
    const int v = hexDigit(c);
    if (v < 0) return std::nullopt;
    auto& byte = iv[nibble / 2];
    // An even nibble is the high half of its byte, an odd one the low half.
    byte = static_cast<std::uint8_t>(byte | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return iv;
}

// Owns the OpenSSL context with a deleter that frees it when the reader goes away.
struct Aes128CbcReader::Cipher {
  struct Free {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  };
  std::unique_ptr<EVP_CIPHER_CTX, Free> ctx{EVP_CIPHER_CTX_new()};
};

Aes128CbcReader::Aes128CbcReader(const AesBlock& key, const AesBlock& iv)
    : cipher_(std::make_unique<Cipher>()) {
  // A failed allocation or init marks the reader failed, and every later call checks that flag.
  failed_ = !cipher_->ctx || EVP_DecryptInit_ex(cipher_->ctx.get(), EVP_aes_128_cbc(), nullptr,
                                                key.data(), iv.data()) != 1;
}

Aes128CbcReader::~Aes128CbcReader() = default;

void Aes128CbcReader::Feed(Bytes chunk, const Sink& out) {
  // Input is counted even after a failure, so Finish can still report the size.
  fed_ += chunk.size();
  while (!failed_ && !chunk.empty()) {
    const std::size_t n = chunk.size() < kSlice ? chunk.size() : kSlice;
    // CBC decryption can release up to one block more than it is given, from data held back
    // earlier, so the buffer is 16 bytes larger than the slice.
    plain_.resize(n + 16);
    int written = 0;
    if (EVP_DecryptUpdate(cipher_->ctx.get(), plain_.data(), &written, chunk.data(),
                          static_cast<int>(n)) != 1) {
      failed_ = true;
      break;
    }
    // Nothing may come out when OpenSSL holds the last block back for the padding check.
    if (written > 0) out(Bytes(plain_.data(), static_cast<std::size_t>(written)));
    chunk = chunk.subspan(n);
  }
}

core::Status Aes128CbcReader::Finish(const Sink& out) {
  if (failed_) return core::Fail(core::ErrorKind::kParse, "decrypting: cipher failed");
  // Checked before OpenSSL is asked: zero bytes, or 1000 bytes (1000 % 16 = 8), is reported as not
  // whole blocks.
  if (fed_ == 0 || fed_ % 16 != 0) {
    return core::Fail(
        core::ErrorKind::kParse,
        fmt::format("decrypting: {} bytes is not a whole number of 16-byte blocks", fed_));
  }
  plain_.resize(16);
  int written = 0;
  // Releases the held-back last block with its padding removed; bad padding fails here and marks
  // the reader failed.
  if (EVP_DecryptFinal_ex(cipher_->ctx.get(), plain_.data(), &written) != 1) {
    failed_ = true;
    return core::Fail(core::ErrorKind::kParse, "decrypting: bad padding (wrong key or IV)");
  }
  if (written > 0) out(Bytes(plain_.data(), static_cast<std::size_t>(written)));
  return {};
}

}  // namespace parse
