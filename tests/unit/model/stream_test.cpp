/*
 * Checks that the HLS parser fills the format-neutral Stream and Media records, and that the JSON
 * report and console views show a stream of another format exactly as they show HLS. The master
 * fixture has two variants and one English audio rendition. The media fixture is a VOD list of
 * three segments with one discontinuity. ParseMaster and ParseMedia fall back to empty records, so
 * a failed parse shows up as failed expectations instead of a null dereference. RunOf builds a Run
 * over a stream and a media record, with the second variant as the tested one.
 */
#include "model/stream.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hls/manifest.hpp"
#include "model/run.hpp"
#include "output/console.hpp"
#include "output/json_report.hpp"

namespace {

constexpr const char* kMasterUrl = "https://cdn.example.com/live/master.m3u8";

constexpr const char* kMaster =
    "#EXTM3U\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
    "URI=\"audio/en.m3u8\"\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360,CODECS=\"avc1.4d401e,mp4a.40.2\","
    "AUDIO=\"aud\"\n"
    "low/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=3000000,AVERAGE-BANDWIDTH=2500000,RESOLUTION=1280x720,"
    "FRAME-RATE=29.97,CODECS=\"avc1.64001f,mp4a.40.2\",AUDIO=\"aud\"\n"
    "mid/index.m3u8\n";

constexpr const char* kMediaUrl = "https://cdn.example.com/live/mid/index.m3u8";

constexpr const char* kMedia =
    "#EXTM3U\n"
    "#EXT-X-TARGETDURATION:6\n"
    "#EXT-X-MEDIA-SEQUENCE:40\n"
    "#EXT-X-PLAYLIST-TYPE:VOD\n"
    "#EXTINF:6,\nseg40.ts\n"
    "#EXT-X-DISCONTINUITY\n"
    "#EXTINF:6,\nseg41.ts\n"
    "#EXTINF:4,\nseg42.ts\n"
    "#EXT-X-ENDLIST\n";

hls::Playlists Parse(const char* url, const char* text) {
  hls::Parser parser(std::chrono::seconds(10), {});
  auto r = parser.Parse(url, text);
  // On failure the parser's error message is attached to the expectation. An empty Playlists is
  // returned so the caller can go on.
  EXPECT_TRUE(r.has_value()) << r.error().what();
  return r ? *r : hls::Playlists{};
}

std::shared_ptr<hls::MasterPlaylist> ParseMaster() {
  auto master = Parse(kMasterUrl, kMaster).master;
  return master ? master : std::make_shared<hls::MasterPlaylist>();
}

std::shared_ptr<hls::MediaPlaylist> ParseMedia() {
  auto media = Parse(kMediaUrl, kMedia).media;
  return media ? media : std::make_shared<hls::MediaPlaylist>();
}

// A segment list of another format: its own records, and the count of its segments.
struct ListedMedia : model::Media {
  // Copies every field of the given Media, so the only difference from the HLS record is where
  // SegmentCount comes from.
  explicit ListedMedia(const model::Media& m, std::size_t segments)
      : model::Media(m), segments_(segments) {}
  std::size_t SegmentCount() const override { return segments_; }

 private:
  std::size_t segments_;
};

model::Run RunOf(std::shared_ptr<const model::Stream> stream,
                 std::shared_ptr<const model::Media> media) {
  model::Run run;
  run.URL = kMasterUrl;
  run.DurationSec = 6;
  // The address is taken before the shared pointer is moved; the move does not relocate the
  // Stream, so the pointer stays valid while run.Stream holds it. at(1) needs at least two
  // variants, as kMaster has.
  run.TestedVariant = &stream->Variants.at(1);
  run.Stream = std::move(stream);
  run.Media = std::move(media);
  return run;
}

TEST(Stream, HLSMasterPlaylistFillsTheStreamRecord) {
  const auto master = ParseMaster();
  const model::Stream& s = *master;
  EXPECT_EQ(s.Format, "hls");
  EXPECT_EQ(s.URL, kMasterUrl);
  ASSERT_EQ(s.Variants.size(), 2u);
  EXPECT_EQ(s.Variants[0].Bandwidth, 800000);
  // The relative URI "low/index.m3u8" is resolved against kMasterUrl's directory.
  EXPECT_EQ(s.Variants[0].URL, "https://cdn.example.com/live/low/index.m3u8");
  EXPECT_EQ(s.Variants[1].AvgBandwidth, 2500000);
  // Height comes from RESOLUTION=1280x720.
  EXPECT_EQ(s.Variants[1].Height, 720);
  EXPECT_EQ(s.Variants[1].Codecs, "avc1.64001f,mp4a.40.2");
  EXPECT_EQ(s.Variants[1].Audio, "aud");
  ASSERT_EQ(s.Audio.size(), 1u);
  EXPECT_EQ(s.Audio[0].Language, "en");
  // The audio URI is resolved against the master URL the same way the variant URIs are.
  EXPECT_EQ(s.Audio[0].URI, "https://cdn.example.com/live/audio/en.m3u8");
}

// A second manifest format fills a plain stream record; the views must show it exactly as
// they show the one HLS filled, so none of them may read past the model.
TEST(Stream, HLSMediaPlaylistFillsTheSegmentList) {
  const auto media = ParseMedia();
  const model::Media& m = *media;
  EXPECT_EQ(m.URL, kMediaUrl);
  EXPECT_EQ(m.Type, model::kVod);
  EXPECT_EQ(m.TargetDuration, 6);
  // Taken from #EXT-X-MEDIA-SEQUENCE:40. The single #EXT-X-DISCONTINUITY tag gives a count of 1.
  EXPECT_EQ(m.MediaSequence, 40);
  EXPECT_EQ(m.Discontinuities, 1);
  EXPECT_TRUE(m.HasEndList());
  // One segment per #EXTINF entry: seg40, seg41 and seg42.
  EXPECT_EQ(m.SegmentCount(), 3u);
}

TEST(Stream, ViewsShowAStreamOfAnotherFormatAsTheyShowHLS) {
  const auto master = ParseMaster();
  const auto media = ParseMedia();
  // A plain Stream copied from the HLS record, with only Format changed.
  auto other = std::make_shared<model::Stream>(*master);
  other->Format = "other";
  const model::Run hls = RunOf(master, media);
  // The segment count passed in is the HLS list's own size, so both runs claim 3 segments.
  const model::Run plain =
      RunOf(other, std::make_shared<ListedMedia>(*media, media->Segments.size()));

  const output::ReportOptions detail{.Detail = true};
  const auto want = output::JSON::BuildReport(hls, detail);
  const auto got = output::JSON::BuildReport(plain, detail);
  ASSERT_TRUE(want.has_value() && got.has_value());
  // Guards the comparison below: the detailed report must include the media URL, so the two
  // reports cannot match merely because both leave the media out.
  EXPECT_NE(want->find("https://cdn.example.com/live/mid/index.m3u8"), std::string::npos);
  // The reports must match byte for byte.
  EXPECT_EQ(*got, *want);

  const std::string console = output::Console(true).FormatFinal(hls);
  EXPECT_NE(console.find("Variants: 2"), std::string::npos) << console;
  // The column spacing is part of the expected console text.
  EXPECT_NE(console.find("Segments:          3"), std::string::npos) << console;
  // The console's final text for the other-format run must equal the HLS one exactly.
  EXPECT_EQ(output::Console(true).FormatFinal(plain), console);
}

}  // namespace
