#include "parse/codecs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "output/stats.hpp"

namespace {

TEST(Codecs, LookupsFindTheirRow) {
  const struct {
    const char* name;
    const parse::Codec* got;
    std::string_view want;  // empty: no row
  } cases[] = {
      {"avc1", parse::CodecBySampleEntry("avc1"), "H.264"},
      {"avc3", parse::CodecBySampleEntry("avc3"), "H.264"},
      {"hev1", parse::CodecBySampleEntry("hev1"), "H.265"},
      {"mp4a", parse::CodecBySampleEntry("mp4a"), "AAC"},
      {"ec-3", parse::CodecBySampleEntry("ec-3"), "E-AC-3"},
      {"unknown entry", parse::CodecBySampleEntry("Opus"), ""},
      {"empty entry matches no empty slot", parse::CodecBySampleEntry(""), ""},
      {"ts 0x1B", parse::CodecByStreamType(0x1B), "H.264"},
      {"ts SAMPLE-AES video", parse::CodecByStreamType(0xDB), "H.264"},
      {"ts 0x24", parse::CodecByStreamType(0x24), "H.265"},
      {"ts 0x02", parse::CodecByStreamType(0x02), "MPEG-2"},
      {"ts 0x03", parse::CodecByStreamType(0x03), "MP3"},
      {"ts SAMPLE-AES audio", parse::CodecByStreamType(0xCF), "AAC"},
      {"ts 0xC1", parse::CodecByStreamType(0xC1), "AC-3"},
      {"ts 0x87 is not read", parse::CodecByStreamType(0x87), ""},
      {"ts 0 ends a list, names nothing", parse::CodecByStreamType(0), ""},
      {"by name", parse::CodecByName("AC-3"), "AC-3"},
      {"name is exact", parse::CodecByName("h.264"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want.empty()) {
      EXPECT_EQ(c.got, nullptr);
    } else {
      ASSERT_NE(c.got, nullptr);
      EXPECT_EQ(c.got->name, c.want);
    }
  }
}

// Two rows claiming one identifier would leave the second unreachable.
TEST(Codecs, IdentifiersAreUnique) {
  std::set<std::string> names, entries;
  std::set<int> types;
  for (const auto& c : parse::kCodecs) {
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << c.name;
    for (auto e : c.sampleEntries) {
      if (!e.empty()) {
        EXPECT_TRUE(entries.insert(std::string(e)).second) << e;
      }
    }
    for (auto t : c.streamTypes) {
      if (t != 0) {
        EXPECT_TRUE(types.insert(t).second) << int{t};
      }
    }
  }
}

// A codec that a CODECS entry cannot name is never called undeclared.
TEST(Codecs, OnlyNameableCodecsAreJudged) {
  EXPECT_TRUE(output::CodecMismatches({"MPEG-2", "MP3", "Opus"}, "avc1.64001e").empty());
  const auto got = output::CodecMismatches({"H.265", "E-AC-3"}, "avc1.64001e,mp4a.40.2");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "segments carry hevc but CODECS declares avc1.64001e,mp4a.40.2");
  EXPECT_EQ(got[1], "segments carry ec-3 but CODECS declares avc1.64001e,mp4a.40.2");
}

}  // namespace
