/*
 * Checks the JSON-lines writer against the JSON report built from the same run. Rows written in
 * batches through WriteRows must match the report's segment entries, one per line and each only
 * once, and WriteFinal adds one closing line with the summary, the live block and the verdict from
 * the threshold callback. A second test points the writer at a pipe whose read end is closed, and
 * checks that the write failure is kept as an output error and returned again by WriteFinal.
 */
#include "output/jsonl.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "hls/types.hpp"
#include "output/json_report.hpp"
#include "output/stats.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Builds a row whose URL and size grow with seq, so seq 3 gives s3.ts and size 3000. Any status
// other than 200 also gets an HTTP 5xx error, so both good and failed rows go through the writer.
model::SegmentStats Row(std::int64_t seq, long status) {
  model::SegmentStats s;
  s.Sequence = seq;
  s.URL = "http://127.0.0.1/s" + std::to_string(seq) + ".ts";
  s.DeclaredDuration = 2;
  s.Size = 1000 * seq;
  s.TTFBMs = 3;
  s.DownloadMs = 9;
  s.ThroughputKbps = 888.5;
  s.HTTPStatus = status;
  s.CacheStatus = "HIT";
  if (status != 200) {
    s.Error = core::Error("HTTP 503");
    s.ErrorType = model::FailureClass::kHTTP5xx;
  }
  return s;
}

std::string ReadAll(std::FILE* f) {
  // Rewinds first because the writer left the position at the end of the temporary file.
  std::rewind(f);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    out.push_back(text.substr(at, nl - at));
  }
  // Every written line must end in a newline; text after the last newline leaves at short of the
  // size.
  EXPECT_EQ(at, text.size()) << "the last line is not ended";
  return out;
}

// Each row is one line, once, with the report's keys after "time" and "variant"; the last
// line carries the report's summary and live block and the thresholds' verdict.
TEST(JsonLines, RowsAsTheReportHasThemThenTheSummary) {
  model::Run st;
  st.URL = "http://127.0.0.1/master.m3u8";
  auto master = std::make_shared<hls::MasterPlaylist>();
  master->Variants.resize(1);
  master->Variants[0].Bandwidth = 800000;
  st.Stream = master;
  st.TestedVariant = &master->Variants[0];
  st.Live = std::make_shared<model::LiveStats>();
  st.Live->PlaylistRefreshCount = 4;
  st.Live->LatencyEstimateSec = 6.5;

  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
  ASSERT_TRUE(file);
  output::ReportOptions options;
  output::JsonLines lines(
      options,
      [](const model::Run&) {
        return model::Verdict{2, "Error rate too high"};
      },
      file.get());
  st.Segments->push_back(Row(1, 200));
  lines.WriteRows(st);
  lines.WriteRows(st);  // nothing new
  st.Segments->push_back(Row(2, 503));
  st.Segments->push_back(Row(3, 200));
  lines.WriteRows(st);
  st.Segments->push_back(Row(4, 200));  // left for the final call
  st.CalcSummary();
  ASSERT_TRUE(lines.WriteFinal(st));

  // Built from the same run and options, so each row without time and variant must equal the
  // report's segment at the same index.
  const auto report = Json::parse(*output::JSON::BuildReport(st, options));
  const auto got = Lines(ReadAll(file.get()));
  // Four rows plus the final line: the repeated WriteRows and the row left for WriteFinal must
  // neither duplicate nor drop a row.
  ASSERT_EQ(got.size(), 5u);
  // A UTC time with exactly three fractional digits and a trailing Z.
  const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(got[i]);
    Json row = Json::parse(got[i]);
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row.begin().key(), "time");
    EXPECT_TRUE(std::regex_match(row["time"].get<std::string>(), time));
    // The label comes from the tested variant's 800000 bandwidth, shown in kbps.
    EXPECT_EQ(row["variant"], "800kbps");
    row.erase("time");
    row.erase("variant");
    EXPECT_EQ(row, report["segments"][i]);
  }
  const Json end = Json::parse(got[4]);
  EXPECT_EQ(end["summary"], report["summary"]);
  EXPECT_EQ(end["live"], report["live"]);
  EXPECT_EQ(end["thresholds"], Json::parse(R"({"exit_code":2,"message":"Error rate too high"})"));
  // Exactly three keys: the final line repeats no segment rows.
  EXPECT_EQ(end.size(), 3u);
}

// A reader that went away fails the next write: the failure is kept, told once, and the
// final call returns it instead of pretending to succeed.
TEST(JsonLines, ClosedPipeIsAnOutputError) {
  // With SIGPIPE ignored, writing to the closed pipe fails with an error instead of ending the
  // test process.
  std::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fdopen(fds[1], "w"), std::fclose);
  ASSERT_TRUE(file);
  model::Run st;
  output::JsonLines lines({}, nullptr, file.get());
  st.Segments->push_back(Row(1, 200));
  lines.WriteRows(st);
  // The failure must already be kept after WriteRows, before any final call.
  ASSERT_TRUE(lines.Failure());
  EXPECT_EQ(lines.Failure()->Kind(), core::ErrorKind::kOutput);
  st.CalcSummary();
  const auto final = lines.WriteFinal(st);
  // WriteFinal returns the kept failure rather than success.
  ASSERT_FALSE(final);
  EXPECT_EQ(final.error().Kind(), core::ErrorKind::kOutput);
}

}  // namespace
