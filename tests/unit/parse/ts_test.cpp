#include "parse/ts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Packet = std::array<std::uint8_t, 188>;
using Stream = std::vector<std::uint8_t>;
using Bytes = std::initializer_list<std::uint8_t>;

// `head` at the start, `tail` at the end, stuffing bytes between.
Packet Pkt(Bytes head, Bytes tail = {}) {
  Packet p;
  p.fill(0xFF);
  std::copy(head.begin(), head.end(), p.begin());
  std::copy(tail.begin(), tail.end(), p.end() - static_cast<std::ptrdiff_t>(tail.size()));
  return p;
}

Stream Join(std::initializer_list<Packet> packets) {
  Stream s;
  for (const Packet& p : packets) s.insert(s.end(), p.begin(), p.end());
  return s;
}

// `head`, then `more`, into a buffer sized once: g++ 12 takes the growth of a one-packet
// vector inside the table loops for an overflow.
Stream Join(std::initializer_list<Packet> head, const std::vector<Packet>& more) {
  Stream s(188 * (head.size() + more.size()));
  auto out = s.begin();
  for (const Packet& p : head) out = std::copy(p.begin(), p.end(), out);
  for (const Packet& p : more) out = std::copy(p.begin(), p.end(), out);
  return s;
}

// The five PTS bytes with prefix 0010 and the marker bits set.
std::array<std::uint8_t, 5> EncodePTS(std::int64_t pts) {
  return {static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)),
          static_cast<std::uint8_t>(pts >> 22), static_cast<std::uint8_t>((pts >> 14) | 1),
          static_cast<std::uint8_t>(pts >> 7), static_cast<std::uint8_t>((pts << 1) | 1)};
}

// Program association: program 1 on PMT PID 0x1000.
const Packet kPat = Pkt({
    0x47, 0x40, 0x00, 0x10,        // sync, unit start, PID 0, payload only, CC 0
    0x00,                          // pointer_field
    0x00, 0xB0, 0x0D,              // table_id 0, section_length 13
    0x00, 0x01, 0xC1, 0x00, 0x00,  // transport_stream_id 1, version 0, section 0 of 0
    0x00, 0x01, 0xF0, 0x00,        // program 1 -> PMT PID 0x1000
    0x2A, 0xB1, 0x04, 0xB2,        // CRC_32 (not checked)
});

// Program map: H.264 on PID 0x100, AAC on PID 0x101.
const Packet kPmt = Pkt({
    0x47, 0x50, 0x00, 0x10,        // unit start, PID 0x1000, payload only, CC 0
    0x00,                          // pointer_field
    0x02, 0xB0, 0x17,              // table_id 2, section_length 23
    0x00, 0x01, 0xC1, 0x00, 0x00,  // program 1, version 0, section 0 of 0
    0xE1, 0x00,                    // PCR PID 0x100
    0xF0, 0x00,                    // program_info_length 0
    0x1B, 0xE1, 0x00, 0xF0, 0x00,  // H.264 on PID 0x100, no descriptors
    0x0F, 0xE1, 0x01, 0xF0, 0x00,  // AAC on PID 0x101, no descriptors
    0x00, 0x00, 0x00, 0x00,        // CRC_32
});

// Start of a video access unit: random access, PTS 900000 (10 s).
const Packet kVideoStart = Pkt({
    0x47, 0x41, 0x00, 0x30,              // unit start, PID 0x100, adaptation + payload, CC 0
    0x01, 0x40,                          // adaptation field, 1 byte: random_access_indicator
    0x00, 0x00, 0x01, 0xE0,              // PES start code, stream_id video 0
    0x00, 0x00,                          // PES_packet_length 0 (unbounded)
    0x80, 0x80, 0x05,                    // PTS only, PES_header_data_length 5
    0x21, 0x00, 0x37, 0x77, 0x41,        // PTS 900000
    0x00, 0x00, 0x00, 0x01, 0x09, 0xF0,  // access unit delimiter after a 4-byte start code
});

// The rest of that access unit.
const Packet kVideoMore = Pkt({
    0x47, 0x01, 0x00, 0x11,  // PID 0x100, payload only, CC 1
});

// Start of an audio frame: PTS 1440000 (16 s).
const Packet kAudioStart = Pkt({
    0x47, 0x41, 0x01, 0x10,        // unit start, PID 0x101, payload only, CC 0
    0x00, 0x00, 0x01, 0xC0,        // PES start code, stream_id audio 0
    0x00, 0x00,                    // PES_packet_length 0
    0x80, 0x80, 0x05,              // PTS only, PES_header_data_length 5
    0x21, 0x00, 0x57, 0xF2, 0x01,  // PTS 1440000
    0xFF, 0xF1,                    // ADTS sync word
});

// Offsets into kBase.
constexpr std::size_t kPatAt = 0, kPmtAt = 188, kVideoAt = 376, kMoreAt = 564, kAudioAt = 752;
const Stream kBase = Join({kPat, kPmt, kVideoStart, kVideoMore, kAudioStart});

// A packet on `pid` with the given adaptation_field_control and counter: AFC 2 carries a full
// adaptation field, AFC 3 an empty one.
Packet OnPID(int pid, int afc, int cc) {
  const auto b1 = static_cast<std::uint8_t>(pid >> 8);
  const auto b2 = static_cast<std::uint8_t>(pid);
  const auto b3 = static_cast<std::uint8_t>((afc << 4) | cc);
  if (afc == 2) return Pkt({0x47, b1, b2, b3, 0xB7, 0x00});
  if (afc == 3) return Pkt({0x47, b1, b2, b3, 0x00});
  return Pkt({0x47, b1, b2, b3});
}
Packet V(int cc, int afc = 1) { return OnPID(0x100, afc, cc); }
Packet A(int cc, int afc = 1) { return OnPID(0x101, afc, cc); }

// A PES start on `pid`, PTS 900000, with the given PTS_DTS_flags byte, header data length and
// the first elementary-stream bytes.
Packet Pes(int pid, std::uint8_t flags, std::uint8_t headerLength, Bytes es, bool rai = false) {
  const auto b1 = static_cast<std::uint8_t>(0x40 | (pid >> 8));
  const auto b2 = static_cast<std::uint8_t>(pid);
  Packet p =
      Pkt({0x47, b1,    b2,           0x30, 0x01, static_cast<std::uint8_t>(rai ? 0x40 : 0x00),
           0x00, 0x00,  0x01,         0xE0, 0x00, 0x00,
           0x80, flags, headerLength,  //
           0x21, 0x00,  0x37,         0x77, 0x41});
  std::copy(es.begin(), es.end(), p.begin() + 15 + headerLength);
  return p;
}

parse::TSAnalysis MustParse(const Stream& s) {
  auto r = parse::TSParser().Parse(s);
  EXPECT_TRUE(r.has_value()) << r.error().what();
  return r.value_or(parse::TSAnalysis{});
}

TEST(TSParser, WholeSegment) {
  const parse::TSAnalysis a = MustParse(kBase);
  EXPECT_EQ(a.Container, "ts");
  EXPECT_EQ(a.VideoPID, 0x100);
  EXPECT_EQ(a.AudioPID, 0x101);
  EXPECT_EQ(a.VideoCodec, "H.264");
  EXPECT_EQ(a.AudioCodec, "AAC");
  EXPECT_EQ(a.FirstPTS, 900000);
  EXPECT_EQ(a.LastPTS, 1440000);
  // One video PES: no frame step to tell its length by.
  EXPECT_DOUBLE_EQ(a.ActualDuration, 0);
  EXPECT_TRUE(a.PTSContinuity);
  EXPECT_EQ(a.Keyframes, 1);
  EXPECT_EQ(a.CCErrors, 0);
  EXPECT_EQ(a.Packets, 5);
  EXPECT_TRUE(a.HasPAT);
  EXPECT_TRUE(a.HasPMT);
  EXPECT_EQ(a.PMTPid, 0x1000);
  EXPECT_TRUE(a.StartsWithKeyframe);
}

TEST(TSParser, Length) {
  struct Case {
    const char* name;
    Stream data;
    bool ok;
    std::int64_t packets;
  };
  Stream shifted = kBase;  // one stray byte after the PAT
  shifted.insert(shifted.begin() + 188, 0x00);
  const Case cases[] = {
      {"empty", {}, false, 0},
      {"187 bytes", Stream(kBase.begin(), kBase.begin() + 187), false, 0},
      {"one packet", Stream(kBase.begin(), kBase.begin() + 188), true, 1},
      {"188 bytes without sync", Stream(188, 0x00), true, 0},
      {"second packet unsynced", Join({kPat, Pkt({0x00})}), true, 1},
      {"trailing 187 bytes ignored", Stream(kBase.begin(), kBase.end() - 1), true, 4},
      // No resynchronisation: every unit after the stray byte starts inside a packet.
      {"misaligned after the PAT", shifted, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse::TSParser().Parse(c.data);
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error().what(), "data too short for TS packet");
      EXPECT_TRUE(r.error().Is(core::ErrorKind::kParse));
      continue;
    }
    EXPECT_EQ(r->Packets, c.packets);
  }
}

TEST(TSParser, MisalignedUnitThatHappensToStartWithSync) {
  // A stray byte shifts the grid by one; a unit is read again only where the shifted grid
  // meets a 0x47, here planted in the video packet's stuffing.
  Stream s = Join({kPat, kPmt, kVideoStart});
  s.insert(s.begin() + 188, 0x00);
  s[376] = 0x47;  // byte 187 of the PMT packet, now the start of the third unit
  s.resize(564);
  const parse::TSAnalysis a = MustParse(s);
  EXPECT_EQ(a.Packets, 2);
  EXPECT_FALSE(a.HasPMT);
}

// One changed or missing byte of kBase, and what it does to the reading.
TEST(TSParser, SingleByteMutations) {
  struct Case {
    const char* name;
    std::size_t at;
    int value;  // -1 cuts the stream before `at`
    std::function<void(const parse::TSAnalysis&)> check;
  };
  const Case cases[] = {
      {"cut the last byte", kBase.size() - 1, -1,
       [](const auto& a) {
         EXPECT_EQ(a.Packets, 4);
         EXPECT_EQ(a.AudioPID, 0x101);
         EXPECT_EQ(a.LastPTS, 900000);
         EXPECT_EQ(a.ActualDuration, 0);
       }},
      {"PAT sync byte", kPatAt, 0x00,
       [](const auto& a) {
         EXPECT_EQ(a.Packets, 4);
         EXPECT_FALSE(a.HasPAT);
         EXPECT_FALSE(a.HasPMT);
         EXPECT_EQ(a.PMTPid, -1);
         EXPECT_EQ(a.VideoPID, -1);
         EXPECT_EQ(a.AudioPID, -1);
         EXPECT_EQ(a.FirstPTS, -1);
         EXPECT_EQ(a.Keyframes, 0);
       }},
      {"PAT unit start cleared", kPatAt + 1, 0x00,
       [](const auto& a) {
         EXPECT_FALSE(a.HasPAT);
         EXPECT_EQ(a.PMTPid, -1);
       }},
      {"PAT program number 0 is the network PID", kPatAt + 14, 0x00,
       [](const auto& a) {
         EXPECT_TRUE(a.HasPAT);
         EXPECT_EQ(a.PMTPid, -1);
         EXPECT_FALSE(a.HasPMT);
       }},
      {"PAT section_length leaves out the program", kPatAt + 7, 0x0C,
       [](const auto& a) { EXPECT_EQ(a.PMTPid, -1); }},
      {"PAT pointer_field past the payload", kPatAt + 4, 0xB0,
       [](const auto& a) {
         EXPECT_TRUE(a.HasPAT);
         EXPECT_EQ(a.PMTPid, -1);
       }},
      {"PMT sync byte", kPmtAt, 0x46,
       [](const auto& a) {
         EXPECT_EQ(a.PMTPid, 0x1000);
         EXPECT_FALSE(a.HasPMT);
         EXPECT_EQ(a.VideoPID, -1);
         EXPECT_EQ(a.FirstPTS, -1);
       }},
      {"PMT video stream type unknown", kPmtAt + 17, 0x06,
       [](const auto& a) {
         EXPECT_EQ(a.VideoPID, -1);
         EXPECT_EQ(a.VideoCodec, "");
         EXPECT_EQ(a.AudioCodec, "AAC");
         EXPECT_EQ(a.FirstPTS, 1440000);
         EXPECT_EQ(a.Keyframes, 0);
         EXPECT_FALSE(a.StartsWithKeyframe);
       }},
      {"PMT section_length ends after the first stream", kPmtAt + 7, 0x12,
       [](const auto& a) {
         EXPECT_EQ(a.VideoPID, 0x100);
         EXPECT_EQ(a.AudioPID, -1);
       }},
      {"PMT section_length one short of the second stream", kPmtAt + 7, 0x16,
       [](const auto& a) { EXPECT_EQ(a.AudioPID, -1); }},
      {"PMT program_info_length past the section", kPmtAt + 16, 0xB4,
       [](const auto& a) {
         EXPECT_TRUE(a.HasPMT);
         EXPECT_EQ(a.VideoPID, -1);
         EXPECT_EQ(a.AudioPID, -1);
       }},
      {"PMT ES_info_length skips the audio entry", kPmtAt + 21, 0x05,
       [](const auto& a) {
         EXPECT_EQ(a.VideoPID, 0x100);
         EXPECT_EQ(a.AudioPID, -1);
       }},
      {"video counter jumps", kMoreAt + 3, 0x13,
       [](const auto& a) {
         EXPECT_EQ(a.CCErrors, 1);
         EXPECT_FALSE(a.PTSContinuity);
       }},
      {"video counter repeats", kMoreAt + 3, 0x10, [](const auto& a) { EXPECT_EQ(a.CCErrors, 1); }},
      {"video PES start code", kVideoAt + 8, 0x02,
       [](const auto& a) {
         EXPECT_EQ(a.FirstPTS, 1440000);
         EXPECT_EQ(a.Keyframes, 1);
         EXPECT_EQ(a.ActualDuration, 0);
       }},
      {"video PTS_DTS_flags 01", kVideoAt + 13, 0x40,
       [](const auto& a) { EXPECT_EQ(a.FirstPTS, 1440000); }},
      {"video PTS_DTS_flags 11", kVideoAt + 13, 0xC0,
       [](const auto& a) { EXPECT_EQ(a.FirstPTS, 900000); }},
      {"video PTS marker bit", kVideoAt + 19, 0x40,
       [](const auto& a) { EXPECT_EQ(a.FirstPTS, 900000); }},
      {"random access cleared", kVideoAt + 5, 0x00,
       [](const auto& a) {
         EXPECT_EQ(a.Keyframes, 0);
         EXPECT_FALSE(a.StartsWithKeyframe);
       }},
      {"adaptation field fills the packet", kVideoAt + 4, 0xB7,
       [](const auto& a) {
         EXPECT_EQ(a.Keyframes, 1);
         EXPECT_EQ(a.FirstPTS, 1440000);
         EXPECT_EQ(a.CCErrors, 0);
       }},
      {"adaptation field only", kVideoAt + 3, 0x20,
       [](const auto& a) {
         EXPECT_EQ(a.FirstPTS, 1440000);
         EXPECT_EQ(a.Keyframes, 1);
         EXPECT_TRUE(a.StartsWithKeyframe);
         EXPECT_EQ(a.CCErrors, 0);
       }},
      {"transport_error_indicator is not looked at", kVideoAt + 1, 0xC1,
       [](const auto& a) {
         EXPECT_EQ(a.FirstPTS, 900000);
         EXPECT_EQ(a.Keyframes, 1);
       }},
      {"scrambling bits are not looked at", kVideoAt + 3, 0xF0,
       [](const auto& a) { EXPECT_EQ(a.FirstPTS, 900000); }},
      {"audio moved to another PID", kAudioAt + 2, 0x02,
       [](const auto& a) {
         EXPECT_EQ(a.LastPTS, 900000);
         EXPECT_EQ(a.AudioPID, 0x101);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s = kBase;
    if (c.value < 0) {
      s.resize(c.at);
    } else {
      ASSERT_NE(s[c.at], c.value) << "the mutation changes nothing";
      s[c.at] = static_cast<std::uint8_t>(c.value);
    }
    c.check(MustParse(s));
  }
}

// Every single byte of kBase set to a few values: the reading stays within its ranges.
TEST(TSParser, AnySingleByteChangeKeepsTheReadingInRange) {
  for (std::size_t at = 0; at < kBase.size(); ++at) {
    for (const std::uint8_t v :
         {std::uint8_t{0x00}, std::uint8_t{0x47}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      Stream s = kBase;
      s[at] = v;
      const parse::TSAnalysis a = MustParse(s);
      ASSERT_LE(a.Packets, 5) << at;
      ASSERT_GE(a.VideoPID, -1) << at;
      ASSERT_LE(a.VideoPID, 0x1FFF) << at;
      ASSERT_EQ(a.VideoPID == -1, a.VideoCodec.empty()) << at;
      ASSERT_EQ(a.AudioPID == -1, a.AudioCodec.empty()) << at;
      ASSERT_EQ(a.FirstPTS == -1, a.LastPTS == -1) << at;
      ASSERT_LT(a.LastPTS, std::int64_t{1} << 33) << at;
      ASSERT_GE(a.ActualDuration, 0) << at;
      ASSERT_LE(a.CCErrors, 1) << at;
      ASSERT_EQ(a.PTSContinuity, a.CCErrors == 0) << at;
    }
  }
}

TEST(TSParser, Continuity) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;  // after the PAT and the PMT unless `before` is set
    std::int64_t want;
    std::vector<Packet> before = {};
  };
  const Packet other0 = OnPID(0x200, 1, 0), other5 = OnPID(0x200, 1, 5);
  const Case cases[] = {
      {"first packet sets the counter", {V(9)}, 0},
      {"wraps 14 15 0 1", {V(14), V(15), V(0), V(1)}, 0},
      {"gap 14 15 1", {V(14), V(15), V(1)}, 1},
      {"duplicate 3 3", {V(3), V(3)}, 1},
      {"two gaps", {V(3), V(5), V(7)}, 2},
      {"adaptation-only keeps the counter", {V(3), V(3, 2), V(4)}, 0},
      {"adaptation-only is not checked but resets", {V(3), V(7, 2), V(8)}, 0},
      {"after a reset the old count is an error", {V(3), V(7, 2), V(4)}, 1},
      {"reserved AFC 0 is not checked but resets", {V(3), V(9, 0), V(10)}, 0},
      {"adaptation and payload is checked", {V(3), V(6, 3)}, 1},
      {"adaptation and payload in order", {V(3), V(4, 3)}, 0},
      {"video and audio counted apart", {V(0), A(5), V(1), A(6)}, 0},
      {"audio gap", {A(0), A(2)}, 1},
      {"gaps on both", {V(0), A(0), V(2), A(2)}, 2},
      {"other PIDs are not checked", {other0, other5, other0}, 0},
      {"PAT and PMT are not checked", {kPat, kPat, kPmt, kPmt}, 0},
      {"media packets before the PMT are not checked",
       {kPat, kPmt, V(5), V(6)},
       0,
       {V(0), V(0), A(3), A(3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    for (const Packet& p : c.before) s.insert(s.end(), p.begin(), p.end());
    if (c.before.empty()) s = Join({kPat, kPmt});
    for (const Packet& p : c.packets) s.insert(s.end(), p.begin(), p.end());
    const parse::TSAnalysis a = MustParse(s);
    EXPECT_EQ(a.CCErrors, c.want);
    EXPECT_EQ(a.PTSContinuity, c.want == 0);
  }
}

TEST(TSParser, Keyframes) {
  const Packet rai = Pkt({0x47, 0x01, 0x00, 0x30, 0x01, 0x40});         // video, AF with RAI, CC 0
  const Packet raiOnly = Pkt({0x47, 0x01, 0x00, 0x20, 0xB7, 0x40});     // adaptation only
  const Packet raiEmptyAF = Pkt({0x47, 0x01, 0x00, 0x30, 0x00, 0x40});  // AF length 0
  const Packet raiAudio = Pkt({0x47, 0x01, 0x01, 0x30, 0x01, 0x40});
  const Bytes idr3 = {0x00, 0x00, 0x01, 0x65};        // IDR slice after a 3-byte start code
  const Bytes idr4 = {0x00, 0x00, 0x00, 0x01, 0x65};  // the same after a 4-byte start code
  struct Case {
    const char* name;
    std::vector<Packet> packets;  // after the PAT and the PMT unless `before` is set
    std::int64_t want;
    bool wantStarts;
    std::vector<Packet> before = {};
  };
  const Case cases[] = {
      {"first video packet random access", {rai, V(1)}, 1, true},
      {"only a later one", {V(0), rai}, 1, false},
      {"each flagged packet counts", {rai, V(1), rai}, 2, true},
      {"adaptation-only packet", {raiOnly, V(1)}, 1, true},
      {"empty adaptation field has no flags", {raiEmptyAF}, 0, false},
      {"audio random access is not counted", {raiAudio, V(0)}, 0, false},
      {"audio first leaves the video first", {raiAudio, rai}, 1, true},
      {"before the PMT nothing counts", {kPat, kPmt, rai}, 1, true, {rai, rai}},
      {"IDR after a 3-byte start code", {Pes(0x100, 0x80, 5, idr3)}, 1, false},
      // The random-access flag and the IDR unit of one picture are both counted.
      {"IDR with random access counts twice", {Pes(0x100, 0x80, 5, idr3, true)}, 2, true},
      {"IDR after a 4-byte start code", {Pes(0x100, 0x80, 5, idr4)}, 0, false},
      {"non-IDR slice", {Pes(0x100, 0x80, 5, {0x00, 0x00, 0x01, 0x41})}, 0, false},
      {"NAL type from the low five bits",
       {Pes(0x100, 0x80, 5, {0x00, 0x00, 0x01, 0x25})},
       1,
       false},
      {"longer PES header", {Pes(0x100, 0xC0, 10, idr3)}, 1, false},
      {"header data length 0 is not looked into", {Pes(0x100, 0x80, 0, idr3)}, 0, false},
      {"no PTS, no content check", {Pes(0x100, 0x00, 5, idr3)}, 0, false},
      {"audio IDR byte", {Pes(0x101, 0x80, 5, idr3)}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    for (const Packet& p : c.before) s.insert(s.end(), p.begin(), p.end());
    if (c.before.empty()) s = Join({kPat, kPmt});
    for (const Packet& p : c.packets) s.insert(s.end(), p.begin(), p.end());
    const parse::TSAnalysis a = MustParse(s);
    EXPECT_EQ(a.Keyframes, c.want);
    EXPECT_EQ(a.StartsWithKeyframe, c.wantStarts);
  }
}

// PES payloads cut to a given length by an adaptation field that fills the rest of the packet.
TEST(TSParser, ShortPESPayloads) {
  const auto cut = [](std::size_t length, Bytes pes) {
    Packet p = Pkt({0x47, 0x41, 0x00, 0x30, static_cast<std::uint8_t>(183 - length), 0x00});
    std::copy_n(pes.begin(), std::min(length, pes.size()), p.end() - length);
    return Join({kPat, kPmt, p});
  };
  const Bytes pes = {
      0x00, 0x00, 0x01, 0xE0,        // start code, video
      0x00, 0x00, 0x80, 0x80, 0x05,  // PTS only, header data length 5
      0x21, 0x00, 0x37, 0x77, 0x41,  // PTS 900000
      0x00, 0x00, 0x01, 0x65,        // IDR slice after a 3-byte start code
      0x88,                          // slice header
  };
  struct Case {
    const char* name;
    std::size_t length;
    std::int64_t wantPTS, wantKeyframes;
  };
  const Case cases[] = {
      {"8 bytes: not a PES start", 8, -1, 0},
      {"13 bytes: PTS cut", 13, -1, 0},
      {"14 bytes: PTS whole", 14, 900000, 0},
      // The NAL header byte is in the payload, but one byte past it is required.
      {"18 bytes: NAL header is the last byte", 18, 900000, 0},
      {"19 bytes", 19, 900000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::TSAnalysis a = MustParse(cut(c.length, pes));
    EXPECT_EQ(a.FirstPTS, c.wantPTS);
    EXPECT_EQ(a.Keyframes, c.wantKeyframes);
  }
}

TEST(TSParser, Timestamps) {
  const auto pes = [](int pid, std::int64_t pts, std::uint8_t flags = 0x80) {
    const auto t = EncodePTS(pts);
    return Pkt({0x47, static_cast<std::uint8_t>(0x40 | (pid >> 8)), static_cast<std::uint8_t>(pid),
                0x10, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, flags, 0x05, t[0], t[1], t[2], t[3],
                t[4]});
  };
  constexpr std::int64_t kWrap = std::int64_t{1} << 33;
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    std::int64_t wantFirst, wantLast;
    double wantDuration;
  };
  const Case cases[] = {
      // Two PTS: the span plus the one step between them.
      {"six seconds apart", {pes(0x100, 900000), pes(0x100, 1440000)}, 900000, 1440000, 12.0},
      {"audio and video in file order; one video PES has no length",
       {pes(0x101, 900000), pes(0x100, 903600)},
       900000,
       903600,
       0},
      {"last is not the largest",
       {pes(0x100, 900000), pes(0x100, 990000), pes(0x100, 945000)},
       900000,
       945000,
       1.5},
      {"last before first", {pes(0x100, 1440000), pes(0x100, 900000)}, 1440000, 900000, 12.0},
      // Decode order I P B B P B B at 25 frames a second.
      {"B-frames",
       {pes(0x100, 900000), pes(0x100, 910800), pes(0x100, 903600), pes(0x100, 907200),
        pes(0x100, 921600), pes(0x100, 914400), pes(0x100, 918000)},
       900000,
       918000,
       (21600 + 3600) / 90000.0},
      {"a missing frame does not make the step",
       {pes(0x100, 0), pes(0x100, 3600), pes(0x100, 7200), pes(0x100, 10800), pes(0x100, 18000)},
       0,
       18000,
       (18000 + 3600) / 90000.0},
      {"a repeated PTS is no step",
       {pes(0x100, 0), pes(0x100, 0), pes(0x100, 3600), pes(0x100, 7200)},
       0,
       7200,
       (7200 + 3600) / 90000.0},
      {"audio alone: 1024 samples at 48 kHz",
       {pes(0x101, 900000), pes(0x101, 901920), pes(0x101, 903840)},
       900000,
       903840,
       (3840 + 1920) / 90000.0},
      {"video before audio whatever the order",
       {pes(0x101, 800000), pes(0x100, 900000), pes(0x100, 903600), pes(0x101, 1000000)},
       800000,
       1000000,
       (3600 + 3600) / 90000.0},
      {"B-frames across one wrap",
       {pes(0x100, kWrap - 7200), pes(0x100, 3600), pes(0x100, kWrap - 3600), pes(0x100, 0)},
       kWrap - 7200,
       0,
       (10800 + 3600) / 90000.0},
      {"equal", {pes(0x100, 900000), pes(0x101, 900000)}, 900000, 900000, 0},
      {"one PES", {pes(0x100, 900000)}, 900000, 900000, 0},
      {"across one wrap",
       {pes(0x100, kWrap - 1000), pes(0x100, 500)},
       kWrap - 1000,
       500,
       3000.0 / 90000},
      {"back across one wrap",
       {pes(0x100, 500), pes(0x100, kWrap - 1000)},
       500,
       kWrap - 1000,
       3000.0 / 90000},
      {"zero is a timestamp", {pes(0x100, 0), pes(0x100, 90000)}, 0, 90000, 2.0},
      {"PTS_DTS_flags 00", {pes(0x100, 900000, 0x00)}, -1, -1, 0},
      {"PTS_DTS_flags 01", {pes(0x100, 900000, 0x40)}, -1, -1, 0},
      {"PTS_DTS_flags 11", {pes(0x100, 900000, 0xC0)}, 900000, 900000, 0},
      {"other PIDs", {pes(0x102, 900000), pes(0x1000, 900000)}, -1, -1, 0},
      {"continuation packets are not read",
       {pes(0x100, 900000), Pkt({0x47, 0x01, 0x00, 0x11, 0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80,
                                 0x80, 0x05, 0x21, 0x00, 0x57, 0xF2, 0x01})},
       900000,
       900000,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::TSAnalysis a = MustParse(Join({kPat, kPmt}, c.packets));
    EXPECT_EQ(a.FirstPTS, c.wantFirst);
    EXPECT_EQ(a.LastPTS, c.wantLast);
    EXPECT_DOUBLE_EQ(a.ActualDuration, c.wantDuration);
  }
}

TEST(TSParser, ProgramAssociation) {
  struct Case {
    const char* name;
    std::vector<Packet> packets;
    int wantPMT;
    int wantVideo;
    bool wantPAT = true;
  };
  const Packet pointer3 = Pkt({
      0x47, 0x40, 0x00, 0x10,        // unit start, PID 0
      0x03, 0xAA, 0xBB, 0xCC,        // pointer_field 3, then the end of an earlier section
      0x00, 0xB0, 0x0D,              // table_id 0, section_length 13
      0x00, 0x01, 0xC1, 0x00, 0x00,  // transport_stream_id 1, version 0, section 0 of 0
      0x00, 0x01, 0xF0, 0x00,        // program 1 -> PMT PID 0x1000
  });
  const Packet networkFirst = Pkt({
      0x47, 0x40, 0x00, 0x10,        // unit start, PID 0
      0x00, 0x00, 0xB0, 0x11,        // pointer 0, table_id 0, section_length 17
      0x00, 0x01, 0xC1, 0x00, 0x00,  // transport_stream_id 1, version 0, section 0 of 0
      0x00, 0x00, 0xE0, 0x10,        // program 0 -> network PID 0x10
      0x00, 0x02, 0xF0, 0x00,        // program 2 -> PMT PID 0x1000
      0x00, 0x03, 0xF0, 0x01,        // program 3 -> PMT PID 0x1001 (not the first)
  });
  const Packet otherPMT = Pkt({
      0x47, 0x40, 0x00, 0x11,        // unit start, PID 0, CC 1
      0x00, 0x00, 0xB0, 0x0D,        // pointer 0, table_id 0, section_length 13
      0x00, 0x01, 0xC1, 0x00, 0x00,  // transport_stream_id 1, version 0, section 0 of 0
      0x00, 0x01, 0xF0, 0x01,        // program 1 -> PMT PID 0x1001
  });
  Packet pmtOn1001 = kPmt;
  pmtOn1001[2] = 0x01;
  const Packet patContinued = Pkt({0x47, 0x00, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                   0x00, 0x00, 0x00, 0x01, 0xF0, 0x00});
  // Unit start, but the adaptation field takes the whole packet: no section to hand on.
  const Packet patNoPayload = Pkt({0x47, 0x40, 0x00, 0x30, 0xB7, 0x00});
  const Case cases[] = {
      {"pointer field", {pointer3, kPmt}, 0x1000, 0x100},
      {"network PID skipped, first program wins", {networkFirst, kPmt}, 0x1000, 0x100},
      {"a later PAT moves the PMT", {kPat, otherPMT, kPmt}, 0x1001, -1},
      {"a later PAT moves the PMT, read there", {kPat, otherPMT, pmtOn1001}, 0x1001, 0x100},
      {"PMT before the PAT", {kPmt, kPat}, 0x1000, -1},
      {"PAT without unit start", {patContinued, kPmt}, -1, -1, false},
      {"PAT packet without payload bytes", {patNoPayload, kPmt}, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    for (const Packet& p : c.packets) s.insert(s.end(), p.begin(), p.end());
    const parse::TSAnalysis a = MustParse(s);
    EXPECT_EQ(a.HasPAT, c.wantPAT);
    EXPECT_EQ(a.PMTPid, c.wantPMT);
    EXPECT_EQ(a.VideoPID, c.wantVideo);
  }
}

TEST(TSParser, ProgramMap) {
  // A PMT on PID 0x1000 listing `streams` (5-byte entries with their descriptors).
  const auto pmt = [](Bytes streams) {
    Packet p = Pkt({0x47, 0x50, 0x00, 0x10, 0x00, 0x02, 0xB0,
                    static_cast<std::uint8_t>(13 + streams.size()), 0x00, 0x01, 0xC1, 0x00, 0x00,
                    0xE1, 0x00, 0xF0, 0x00});
    std::copy(streams.begin(), streams.end(), p.begin() + 17);
    return p;
  };
  struct Case {
    const char* name;
    std::vector<Packet> pmts;
    int wantVideo, wantAudio;
    std::string wantVideoCodec, wantAudioCodec;
  };
  const Case cases[] = {
      {"MPEG-2 video", {pmt({0x02, 0xE1, 0x00, 0xF0, 0x00})}, 0x100, -1, "MPEG-2", ""},
      {"H.264", {pmt({0x1B, 0xE1, 0x00, 0xF0, 0x00})}, 0x100, -1, "H.264", ""},
      {"H.265", {pmt({0x24, 0xE1, 0x00, 0xF0, 0x00})}, 0x100, -1, "H.265", ""},
      {"MP3", {pmt({0x03, 0xE1, 0x01, 0xF0, 0x00})}, -1, 0x101, "", "MP3"},
      {"AAC", {pmt({0x0F, 0xE1, 0x01, 0xF0, 0x00})}, -1, 0x101, "", "AAC"},
      {"AC-3", {pmt({0x81, 0xE1, 0x01, 0xF0, 0x00})}, -1, 0x101, "", "AC-3"},
      // Sample-encrypted streams keep their PES headers clear under types of their own.
      {"SAMPLE-AES H.264", {pmt({0xDB, 0xE1, 0x00, 0xF0, 0x00})}, 0x100, -1, "H.264", ""},
      {"SAMPLE-AES AAC", {pmt({0xCF, 0xE1, 0x01, 0xF0, 0x00})}, -1, 0x101, "", "AAC"},
      {"SAMPLE-AES AC-3", {pmt({0xC1, 0xE1, 0x01, 0xF0, 0x00})}, -1, 0x101, "", "AC-3"},
      {"only unknown types",
       {pmt({
           0x06, 0xE1, 0x02, 0xF0, 0x00,  // private data
           0x04, 0xE1, 0x03, 0xF0, 0x00,  // MPEG-2 audio
           0x11, 0xE1, 0x04, 0xF0, 0x00,  // LATM AAC
           0x87, 0xE1, 0x05, 0xF0, 0x00,  // E-AC-3
       })},
       -1,
       -1,
       "",
       ""},
      {"first of a kind wins",
       {pmt({
           0x1B, 0xE1, 0x00, 0xF0, 0x00,  // H.264 on 0x100
           0x0F, 0xE1, 0x01, 0xF0, 0x00,  // AAC on 0x101
           0x1B, 0xE1, 0x02, 0xF0, 0x00,  // H.264 on 0x102
           0x81, 0xE1, 0x03, 0xF0, 0x00,  // AC-3 on 0x103
       })},
       0x100,
       0x101,
       "H.264",
       "AAC"},
      {"descriptors skipped",
       {pmt({
           0x1B, 0xE1, 0x00, 0xF0, 0x06,        // H.264 on 0x100, 6 bytes of descriptors
           0x0A, 0x04, 0x65, 0x6E, 0x67, 0x00,  // an ISO 639 language descriptor
           0x0F, 0xE1, 0x01, 0xF0, 0x00,        // AAC on 0x101
       })},
       0x100,
       0x101,
       "H.264",
       "AAC"},
      {"reserved bits masked off", {pmt({0x1B, 0xFF, 0xFF, 0xF0, 0x00})}, 0x1FFF, -1, "H.264", ""},
      {"a later PMT fills only the empty slot",
       {pmt({0x1B, 0xE1, 0x00, 0xF0, 0x00}),
        pmt({0x24, 0xE1, 0x02, 0xF0, 0x00, 0x81, 0xE1, 0x01, 0xF0, 0x00})},
       0x100,
       0x101,
       "H.264",
       "AC-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const parse::TSAnalysis a = MustParse(Join({kPat}, c.pmts));
    EXPECT_TRUE(a.HasPMT);
    EXPECT_EQ(a.VideoPID, c.wantVideo);
    EXPECT_EQ(a.AudioPID, c.wantAudio);
    EXPECT_EQ(a.VideoCodec, c.wantVideoCodec);
    EXPECT_EQ(a.AudioCodec, c.wantAudioCodec);
  }
}

// A PMT that names one PID for both slots: its packets are checked once per slot.
TEST(TSParser, OnePIDInBothSlots) {
  Packet pmt = kPmt;
  pmt[24] = 0x00;  // the AAC entry now names PID 0x100 too
  const parse::TSAnalysis a = MustParse(Join({kPat, pmt, kVideoStart, V(3)}));
  EXPECT_EQ(a.VideoPID, 0x100);
  EXPECT_EQ(a.AudioPID, 0x100);
  EXPECT_EQ(a.CCErrors, 2);
  EXPECT_EQ(a.FirstPTS, 900000);
  EXPECT_EQ(a.Keyframes, 1);
}

TEST(TSParser, NothingCarriesOverBetweenParses) {
  parse::TSParser parser;
  ASSERT_TRUE(parser.Parse(kBase).has_value());
  const auto again = parser.Parse(Join({kVideoStart, kVideoMore}));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->VideoPID, -1);
  EXPECT_EQ(again->FirstPTS, -1);
  EXPECT_EQ(again->Keyframes, 0);
  EXPECT_EQ(again->Packets, 2);
  EXPECT_FALSE(again->HasPAT);
}

Stream ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/ts/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Stream(std::istreambuf_iterator<char>(in), {});
}

// Made by tests/fixtures/ts/make_fixtures.sh; the expected values are ffprobe's readings in
// readings.txt beside them.
TEST(TSParser, FfmpegSegments) {
  struct Case {
    const char* file;
    std::string video, audio;
    std::int64_t first, last;
    double duration;
    std::int64_t keyframes, packets;
  };
  const Case cases[] = {
      {"h264_aac_0.ts", "H.264", "AAC", 133200, 294480, 2.0, 1, 166},
      {"h264_aac_1.ts", "H.264", "AAC", 313200, 469200, 2.0, 1, 169},
      {"hevc_ac3.ts", "H.265", "AC-3", 133200, 196080, 1.0, 1, 122},
      {"mpeg2_mp3.ts", "MPEG-2", "MP3", 129600, 193173, 1.0, 3, 277},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Stream data = ReadFixture(c.file);
    const parse::TSAnalysis a = MustParse(data);
    EXPECT_EQ(a.PMTPid, 4096);
    EXPECT_EQ(a.VideoPID, 0x100);
    EXPECT_EQ(a.AudioPID, 0x101);
    EXPECT_EQ(a.VideoCodec, c.video);
    EXPECT_EQ(a.AudioCodec, c.audio);
    EXPECT_EQ(a.FirstPTS, c.first);
    EXPECT_EQ(a.LastPTS, c.last);
    EXPECT_DOUBLE_EQ(a.ActualDuration, c.duration);
    // ffmpeg flags every keyframe's first packet for random access and starts its PES with an
    // access unit delimiter after a 4-byte start code, so nothing is counted twice.
    EXPECT_EQ(a.Keyframes, c.keyframes);
    EXPECT_EQ(a.CCErrors, 0);
    EXPECT_EQ(a.Packets, c.packets);
    EXPECT_TRUE(a.StartsWithKeyframe);
  }
}

TEST(TSParser, FfmpegSegmentDamaged) {
  Stream data = ReadFixture("h264_aac_0.ts");
  ASSERT_EQ(data.size(), 166u * 188);
  // Drop packet 20, a video continuation packet, as a lossy link would.
  ASSERT_EQ(data[20 * 188 + 1] & 0x5F, 0x01) << "packet 20 is not a video continuation";
  data.erase(data.begin() + 20 * 188, data.begin() + 21 * 188);
  const parse::TSAnalysis a = MustParse(data);
  EXPECT_EQ(a.CCErrors, 1);
  EXPECT_FALSE(a.PTSContinuity);
  EXPECT_EQ(a.Packets, 165);
}

}  // namespace
