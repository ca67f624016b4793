#include "parse/decrypt.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parse/inspector.hpp"
#include "parse/segment.hpp"

namespace parse {
namespace {

using Data = std::vector<std::uint8_t>;

Data ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/aes/" + name, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), {});
}

AesBlock FixtureKey() {
  const Data k = ReadFixture("key.bin");
  AesBlock key{};
  std::copy_n(k.begin(), std::min<std::size_t>(k.size(), 16), key.begin());
  return key;
}

AesBlock Block(std::initializer_list<std::uint8_t> tail) {
  AesBlock b{};
  std::copy(tail.begin(), tail.end(), b.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return b;
}

TEST(ParseIVTest, ReadsTheAttributeAsA128BitInteger) {
  struct Case {
    std::string_view text;
    std::optional<AesBlock> want;
  };
  const Case cases[] = {
      {"0x0f0e0d0c0b0a09080706050403020100",
       AesBlock{15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {"0X000000000000000000000000000000FF", Block({0xFF})},
      {"0x1", Block({1})},  // short: leading zeros left out
      {"0x123", Block({1, 0x23})},
      {"0x", std::nullopt},                                   // no digits
      {"12", std::nullopt},                                   // no prefix
      {"0x0f0e0d0c0b0a090807060504030201000", std::nullopt},  // 33 digits
      {"0x0g", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIV(c.text), c.want);
  }
}

TEST(IVFromSequenceTest, IsTheSequenceNumberBigEndian) {
  EXPECT_EQ(IVFromSequence(0), AesBlock{});
  EXPECT_EQ(IVFromSequence(2), Block({2}));
  EXPECT_EQ(IVFromSequence(0x0102030405060708), Block({1, 2, 3, 4, 5, 6, 7, 8}));
}

struct Decrypted {
  Data plain;
  core::Status status;
};

Decrypted Decrypt(const Data& cipher, const AesBlock& key, const AesBlock& iv, std::size_t step) {
  Decrypted d;
  Aes128CbcReader reader(key, iv);
  auto out = [&d](Bytes b) { d.plain.insert(d.plain.end(), b.begin(), b.end()); };
  for (std::size_t at = 0; at < cipher.size(); at += step) {
    reader.Feed(Bytes(cipher).subspan(at, std::min(step, cipher.size() - at)), out);
  }
  d.status = reader.Finish(out);
  return d;
}

// The fixtures are ffmpeg's clear segments and the same segments under AES-128, one folder
// with the IV on the key tag and one with the sequence number as IV.
TEST(Aes128CbcReaderTest, FixturesDecryptToTheClearSegmentsInAnyChunking) {
  const AesBlock key = FixtureKey();
  const AesBlock tagIV = *ParseIV("0x0f0e0d0c0b0a09080706050403020100");
  for (int n = 0; n < 3; ++n) {
    const Data clear = ReadFixture("clear/seg_" + std::to_string(n) + ".ts");
    ASSERT_FALSE(clear.empty());
    for (const auto& [folder, iv] :
         {std::pair{"iv", tagIV}, std::pair{"sequence", IVFromSequence(n)}}) {
      const Data cipher = ReadFixture(std::string(folder) + "/seg_" + std::to_string(n) + ".ts");
      for (std::size_t step :
           {std::size_t{1}, std::size_t{15}, std::size_t{188}, std::size_t{4096}, cipher.size()}) {
        SCOPED_TRACE(testing::Message() << folder << " seg_" << n << " step " << step);
        const Decrypted d = Decrypt(cipher, key, iv, step);
        ASSERT_TRUE(d.status) << d.status.error().what();
        EXPECT_EQ(d.plain, clear);
      }
    }
  }
}

// What the reports show comes from the inspector fed decrypted chunks: it must read as the
// clear segment does, and as ffprobe reads it (readings.txt: one keyframe, 1.0 s of video).
TEST(Aes128CbcReaderTest, InspectorReadsDecryptedChunksAsTheClearSegment) {
  const AesBlock key = FixtureKey();
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const Data clear = ReadFixture("clear/seg_" + std::to_string(n) + ".ts");
    const Data cipher = ReadFixture("sequence/seg_" + std::to_string(n) + ".ts");
    const ParseOutcome want = ParseSegment(Bytes(clear), nullptr);
    ASSERT_FALSE(want.error);

    SegmentInspector inspector;
    Aes128CbcReader reader(key, IVFromSequence(n));
    auto feed = [&inspector](Bytes b) { inspector.Feed(b); };
    for (std::size_t at = 0; at < cipher.size(); at += 1000) {
      reader.Feed(Bytes(cipher).subspan(at, std::min<std::size_t>(1000, cipher.size() - at)), feed);
    }
    ASSERT_TRUE(reader.Finish(feed));
    const ParseOutcome got = inspector.Finish();
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.analysis.Container, "ts");
    EXPECT_EQ(got.analysis.Keyframes, 1);
    EXPECT_DOUBLE_EQ(got.analysis.ActualDuration, 1.0);
    EXPECT_EQ(got.analysis.Keyframes, want.analysis.Keyframes);
    EXPECT_EQ(got.analysis.FirstPTS, want.analysis.FirstPTS);
    EXPECT_EQ(got.analysis.LastPTS, want.analysis.LastPTS);
    EXPECT_EQ(got.analysis.VideoCodec, "H.264");
    EXPECT_EQ(got.analysis.AudioCodec, "AAC");
  }
}

TEST(Aes128CbcReaderTest, WrongKeyAndCutCiphertextFail) {
  const Data cipher = ReadFixture("sequence/seg_0.ts");
  ASSERT_FALSE(cipher.empty());
  AesBlock wrong = FixtureKey();
  wrong[0] ^= 1;
  const Decrypted badKey = Decrypt(cipher, wrong, IVFromSequence(0), 4096);
  ASSERT_FALSE(badKey.status);
  EXPECT_EQ(std::string(badKey.status.error().what()), "decrypting: bad padding (wrong key or IV)");

  const Data cut(cipher.begin(), cipher.end() - 5);
  const Decrypted shortBody = Decrypt(cut, FixtureKey(), IVFromSequence(0), 4096);
  ASSERT_FALSE(shortBody.status);
  EXPECT_EQ(
      std::string(shortBody.status.error().what()),
      fmt::format("decrypting: {} bytes is not a whole number of 16-byte blocks", cut.size()));
  EXPECT_EQ(shortBody.status.error().Kind(), core::ErrorKind::kParse);
}

}  // namespace
}  // namespace parse
