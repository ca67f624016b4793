// A segment fed to SegmentInspector in chunks cut where the fuzzer says must read exactly as
// ParseSegment reads it whole, errors included, with no init segment, with the track the bytes
// themselves describe when they hold a moov, or with a fixed 12800 Hz video track. The chunks
// may first go through AES-128 decryption: of the segment encrypted here (it must come back
// whole), or of the segment's own bytes taken as ciphertext (chunked decryption must give what
// decrypting them at once gives).
//
// Input: the segment first; the bytes at the end are taken, back to front, as the init and
// decryption choice, the number of chunk sizes and the sizes (the sizes repeat until the
// segment is used up).
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "parse/decrypt.hpp"
#include "parse/init.hpp"
#include "parse/inspector.hpp"
#include "parse/segment.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "chunked reading differs: %s\n", what);
  std::abort();
}

const parse::AesBlock kKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const parse::AesBlock kIV = parse::IVFromSequence(7);

std::vector<std::uint8_t> encrypt(const std::vector<std::uint8_t>& clear) {
  std::vector<std::uint8_t> out(clear.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey.data(), kIV.data()) == 1 &&
      EVP_EncryptUpdate(ctx, out.data(), &n, clear.data(), static_cast<int>(clear.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  require(ok, "encrypting the input");
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

struct Decrypted {
  std::vector<std::uint8_t> plain;
  bool ok = false;
};

Decrypted decryptAtOnce(parse::Bytes cipher) {
  Decrypted d;
  parse::Aes128CbcReader reader(kKey, kIV);
  auto out = [&d](parse::Bytes b) { d.plain.insert(d.plain.end(), b.begin(), b.end()); };
  reader.Feed(cipher, out);
  d.ok = reader.Finish(out).has_value();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  // One byte as before: modulo 9, its value modulo 3 is still the init choice.
  const int choice = fdp.ConsumeIntegralInRange(0, 8);
  const int initChoice = choice % 3;
  const int decryptChoice = choice / 3;  // 0 clear, 1 round trip, 2 the bytes as ciphertext
  std::vector<std::size_t> sizes(fdp.ConsumeIntegralInRange<std::size_t>(0, 32));
  for (std::size_t& s : sizes) s = fdp.ConsumeIntegralInRange<std::size_t>(0, 600);
  const std::vector<std::uint8_t> input = fdp.ConsumeRemainingBytes<std::uint8_t>();
  // What the inspector must read (the clear segment) and what arrives in chunks.
  std::vector<std::uint8_t> segment = input;
  std::vector<std::uint8_t> wire = input;
  if (decryptChoice == 1) wire = encrypt(input);
  if (decryptChoice == 2) segment = decryptAtOnce(parse::Bytes(input)).plain;
  const parse::Bytes bytes(segment);

  std::optional<parse::InitInfo> init;
  if (initChoice == 1) {
    if (auto r = parse::ParseInit(bytes)) init = std::move(*r);
  } else if (initChoice == 2) {
    init = parse::InitInfo{.Tracks = {{1, "vide", 12800, 512, 0x01010000}}};
  }
  const parse::InitInfo* initPtr = init ? &*init : nullptr;

  const parse::ParseOutcome whole = parse::ParseSegment(bytes, initPtr);
  // Sizes of 0 feed empty chunks; when every size is 0, or none is given, a last one feeds
  // the rest at once.
  bool advances = false;
  for (std::size_t s : sizes) advances = advances || s > 0;
  if (!advances) sizes.push_back(wire.size());
  parse::SegmentInspector inspector(initPtr);
  parse::Aes128CbcReader reader(kKey, kIV);
  std::vector<std::uint8_t> plain;
  auto toInspector = [&](parse::Bytes b) {
    plain.insert(plain.end(), b.begin(), b.end());
    inspector.Feed(b);
  };
  const parse::Bytes arriving(wire);
  std::size_t at = 0;
  for (std::size_t i = 0; at < arriving.size(); ++i) {
    const std::size_t n = sizes[i % sizes.size()];
    const std::size_t take = n < arriving.size() - at ? n : arriving.size() - at;
    if (decryptChoice == 0) {
      inspector.Feed(arriving.subspan(at, take));
    } else {
      reader.Feed(arriving.subspan(at, take), toInspector);
    }
    at += take;
  }
  if (decryptChoice != 0) {
    const bool finished = reader.Finish(toInspector).has_value();
    if (decryptChoice == 1) require(finished, "round trip decryption failed");
    if (decryptChoice == 2) require(finished == decryptAtOnce(parse::Bytes(input)).ok, "status");
    require(plain == segment, "decrypted bytes");
  }
  const parse::ParseOutcome chunked = inspector.Finish();

  const parse::SegmentAnalysis& w = whole.analysis;
  const parse::SegmentAnalysis& c = chunked.analysis;
  require(c.Container == w.Container, "container");
  require(c.VideoPID == w.VideoPID && c.AudioPID == w.AudioPID, "PIDs");
  require(c.VideoCodec == w.VideoCodec && c.AudioCodec == w.AudioCodec, "codecs");
  require(c.ActualDuration == w.ActualDuration, "duration");
  require(c.FirstPTS == w.FirstPTS && c.LastPTS == w.LastPTS, "timestamps");
  require(c.PTSContinuity == w.PTSContinuity && c.CCErrors == w.CCErrors, "continuity");
  require(c.Keyframes == w.Keyframes && c.StartsWithKeyframe == w.StartsWithKeyframe, "keyframes");
  require(chunked.error.has_value() == whole.error.has_value(), "error or not");
  if (whole.error) {
    require(chunked.error->what() == whole.error->what(), "error text");
    require(chunked.error->Kind() == whole.error->Kind(), "error kind");
  }
  return 0;
}
