/*
 * Tests the format registry. Every row of Formats() must be found again by Named under its own
 * name and must carry all three function pointers. Recognise picks a format by each format's own
 * rule over the text. Of picks a run's format from its stream record and falls back to Default
 * when there is no record or its name matches no row.
 */
#include "formats/formats.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "model/run.hpp"

namespace {

TEST(Formats, EachRowIsFoundByTheNameItsStreamsCarry) {
  ASSERT_FALSE(formats::Formats().empty());
  for (const auto& f : formats::Formats()) {
    SCOPED_TRACE(f.Name);
    // Comparing addresses checks that Named returns the very row held in the table, not just a row
    // with an equal name.
    EXPECT_EQ(formats::Named(f.Name), &f);
    EXPECT_NE(f.Recognises, nullptr);
    EXPECT_NE(f.Load, nullptr);
    EXPECT_NE(f.Follow, nullptr);
  }
  // No row is named "dash", so the lookup yields null, and so does the empty name.
  EXPECT_EQ(formats::Named("dash"), nullptr);
  EXPECT_EQ(formats::Named(""), nullptr);
}

TEST(Formats, RecognisesATextByItsFormatsOwnRule) {
  struct Case {
    const char* name;
    std::string_view text;
    const char* want;  // null: no format
  };
  const Case cases[] = {
      {"playlist", "#EXTM3U\n#EXT-X-TARGETDURATION:6\n", "hls"},
      {"header after a byte order mark", "\xEF\xBB\xBF#EXTM3U\n", "hls"},
      {"header not on the first line", "\n#EXT-X-VERSION:3\n#EXTM3U\n", "hls"},
      {"MPD", "<?xml version=\"1.0\"?>\n<MPD type=\"static\">", nullptr},
      {"HTML error page", "<html><body>Not Found</body></html>", nullptr},
      {"empty", "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const formats::Format* f = formats::Recognise(c.text);
    if (c.want == nullptr) {
      // gtest evaluates the streamed message only when the expectation fails, that is when f is
      // non-null, so f->Name names the format that was wrongly recognised.
      EXPECT_EQ(f, nullptr) << f->Name;
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->Name, c.want);
    }
  }
}

TEST(Formats, ARunReadsTheFormatItsStreamNames) {
  model::Run media;  // given a media playlist: no stream record
  EXPECT_EQ(&formats::Of(media), &formats::Default());

  model::Run hls;
  // A master playlist stored as the run's stream makes Of pick the row named "hls".
  hls.Stream = std::make_shared<hls::MasterPlaylist>();
  EXPECT_EQ(formats::Of(hls).Name, "hls");

  model::Run unknown;
  auto other = std::make_shared<model::Stream>();
  // A stream whose Format matches no row falls back to Default, checked by address.
  other->Format = "no such format";
  unknown.Stream = other;
  EXPECT_EQ(&formats::Of(unknown), &formats::Default());
}

}  // namespace
