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

std::shared_ptr<hls::MasterPlaylist> ParseMaster() {
  hls::Parser parser(std::chrono::seconds(10), {});
  auto r = parser.Parse(kMasterUrl, kMaster);
  EXPECT_TRUE(r.has_value()) << r.error().what();
  if (!r || !r->master) return std::make_shared<hls::MasterPlaylist>();
  return r->master;
}

model::Run RunOf(std::shared_ptr<const model::Stream> stream) {
  model::Run run;
  run.URL = kMasterUrl;
  run.DurationSec = 6;
  run.TestedVariant = &stream->Variants.at(1);
  run.Stream = std::move(stream);
  return run;
}

TEST(Stream, HLSMasterPlaylistFillsTheStreamRecord) {
  const auto master = ParseMaster();
  const model::Stream& s = *master;
  EXPECT_EQ(s.Format, "hls");
  EXPECT_EQ(s.URL, kMasterUrl);
  ASSERT_EQ(s.Variants.size(), 2u);
  EXPECT_EQ(s.Variants[0].Bandwidth, 800000);
  EXPECT_EQ(s.Variants[0].URL, "https://cdn.example.com/live/low/index.m3u8");
  EXPECT_EQ(s.Variants[1].AvgBandwidth, 2500000);
  EXPECT_EQ(s.Variants[1].Height, 720);
  EXPECT_EQ(s.Variants[1].Codecs, "avc1.64001f,mp4a.40.2");
  EXPECT_EQ(s.Variants[1].Audio, "aud");
  ASSERT_EQ(s.Audio.size(), 1u);
  EXPECT_EQ(s.Audio[0].Language, "en");
  EXPECT_EQ(s.Audio[0].URI, "https://cdn.example.com/live/audio/en.m3u8");
}

// A second manifest format fills a plain stream record; the views must show it exactly as
// they show the one HLS filled, so none of them may read past the model.
TEST(Stream, ViewsShowAStreamOfAnotherFormatAsTheyShowHLS) {
  const auto master = ParseMaster();
  auto other = std::make_shared<model::Stream>(*master);
  other->Format = "other";
  const model::Run hls = RunOf(master);
  const model::Run plain = RunOf(other);

  const output::ReportOptions detail{.Detail = true};
  const auto want = output::JSON::buildReport(hls, detail);
  const auto got = output::JSON::buildReport(plain, detail);
  ASSERT_TRUE(want.has_value() && got.has_value());
  EXPECT_NE(want->find("https://cdn.example.com/live/mid/index.m3u8"), std::string::npos);
  EXPECT_EQ(*got, *want);

  const std::string console = output::Console(true).FormatFinal(hls);
  EXPECT_NE(console.find("Variants: 2"), std::string::npos) << console;
  EXPECT_EQ(output::Console(true).FormatFinal(plain), console);
}

}  // namespace
