#include "parse/codecs.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "model/run.hpp"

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
      {"analysers keep the fourcc of av01", parse::CodecBySampleEntry("av01"), ""},
      {"analysers keep the fourcc of mp4v", parse::CodecBySampleEntry("mp4v"), ""},
      {"a CODECS-only row has no name to the analysers", parse::CodecByName("Opus"), ""},
      {"CODECS entry by its head", parse::CodecByCodecsEntry("avc1.64001e"), "H.264"},
      {"CODECS entry without a dot", parse::CodecByCodecsEntry("ec-3"), "E-AC-3"},
      {"CODECS reaches a row the analysers skip", parse::CodecByCodecsEntry("av01.0.08M.08"),
       "AV1"},
      {"CODECS heads keep their case", parse::CodecByCodecsEntry("Opus"), "Opus"},
      {"CODECS head is exact", parse::CodecByCodecsEntry("AVC1.64001e"), ""},
      {"CODECS entry of no media kind", parse::CodecByCodecsEntry("stpp.ttml.im1t"), ""},
      {"CODECS entry with an empty head", parse::CodecByCodecsEntry(".64001e"), ""},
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

// What a CODECS head says of its media kind, the analysed rows and the rest alike: a wrong
// kind turns CMCD's object type from "av" into "v" or "a".
TEST(Codecs, CodecsEntriesTellTheirMediaKind) {
  const struct {
    std::string_view entry;
    parse::Track want;
  } cases[] = {
      {"hvc1.2.4.L123.B0", parse::Track::kVideo},
      {"dvhe.05.06", parse::Track::kVideo},
      {"dva1.10.03", parse::Track::kVideo},
      {"vp09.00.10.08", parse::Track::kVideo},
      {"mp4v.20.9", parse::Track::kVideo},
      {"mp4a.40.2", parse::Track::kAudio},
      {"ac-4.02.01.01", parse::Track::kAudio},
      {"opus", parse::Track::kAudio},
      {"fLaC", parse::Track::kAudio},
      {"mhm1.0x0D", parse::Track::kAudio},
      {"dtse", parse::Track::kAudio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const parse::Codec* got = parse::CodecByCodecsEntry(c.entry);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->track, c.want);
  }
}

// A codec that a CODECS entry cannot name is never called undeclared.
TEST(Codecs, OnlyNameableCodecsAreJudged) {
  EXPECT_TRUE(model::CodecMismatches({"MPEG-2", "MP3", "Opus"}, "avc1.64001e").empty());
  const auto got = model::CodecMismatches({"H.265", "E-AC-3"}, "avc1.64001e,mp4a.40.2");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "segments carry hevc but CODECS declares avc1.64001e,mp4a.40.2");
  EXPECT_EQ(got[1], "segments carry ec-3 but CODECS declares avc1.64001e,mp4a.40.2");
}

}  // namespace
