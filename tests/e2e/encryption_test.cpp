// Encrypted streams: AES-128 segments decrypted as they arrive read as the clear stream does;
// a key that cannot be had, sample encryption and keys that are not fetched are reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
using testsupport::RunQuorvel;
using testsupport::SampleOrigin;

// Runs the CLI on `path` with JSON output, four segments and segment parsing, with `extra` flags
// appended. A nonzero exit is recorded as a failure but does not stop the test, so the output is
// parsed anyway.
json analyze(const SampleOrigin& origin, const std::string& path, std::vector<std::string> extra) {
  std::vector<std::string> args{"analyze", origin.Url(path),  "--output", "json", "--segments",
                                "4",       "--parse-segments"};
  args.insert(args.end(), extra.begin(), extra.end());
  const auto r = RunQuorvel(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return testsupport::ParseJson(r.out);
}

// Each search restarts one character after the last match, so overlapping matches count: "aa" in
// "aaa" gives 2.
std::size_t count(const std::string& text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// What a row read from the media, leaving out the transfer (times, rates, sizes).
json readings(const json& row) {
  json kept = json::object();
  // Drops timing keys (ending in _ms), throughput keys, size, peer address and URL, which differ
  // between two origins. Every other key is kept, so the two rows must agree on everything else
  // that was read from the media.
  for (const auto& [key, value] : row.items()) {
    if (key.ends_with("_ms") || key.find("throughput") != std::string::npos ||
        key == "size_bytes" || key == "remote_addr" || key == "url") {
      continue;
    }
    kept[key] = value;
  }
  return kept;
}

TEST(EncryptionE2E, Aes128ReadsAsTheClearStreamWithOneKeyFetch) {
  SampleOrigin clearOrigin;
  // The access log records each request, so key fetches can be counted later.
  SampleOrigin origin({"--aes-128", "--access-log"});
  const json clear = analyze(clearOrigin, "/master.m3u8", {"--detail"});
  const json aes = analyze(origin, "/master.m3u8", {"--detail"});
  ASSERT_EQ(aes["segments"].size(), 4u) << aes.dump();
  ASSERT_EQ(clear["segments"].size(), 4u) << clear.dump();
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const json& a = aes["segments"][i];
    const json& c = clear["segments"][i];
    // Decrypted segments must give the same media readings as the clear origin's segments at the
    // same index.
    EXPECT_EQ(readings(a), readings(c));
    EXPECT_GE(a.value("keyframes", 0), 1);
    EXPECT_GT(a.value("actual_duration_s", 0.0), 1.9);
    // Measured on the wire: the ciphertext, padded to whole 16-byte blocks.
    const auto clearSize = c["size_bytes"].get<std::int64_t>();
    // A whole 16-byte block is always added: clear 1000 bytes gives (62 + 1) * 16 = 1008, and
    // clear 1008 bytes gives 1024.
    EXPECT_EQ(a["size_bytes"].get<std::int64_t>(), (clearSize / 16 + 1) * 16);
  }
  EXPECT_EQ(aes["summary"]["pts_continuity"], "OK");
  EXPECT_EQ(aes["summary"]["codecs_found"], clear["summary"]["codecs_found"]);
  EXPECT_FALSE(aes.contains("key_error"));
  const json& keys = aes["summary"]["keys"];
  // All four segments sit under one key, so exactly one key entry is expected.
  ASSERT_EQ(keys.size(), 1u) << aes.dump();
  EXPECT_EQ(keys[0]["uri"], origin.Url("/keys/sample.key"));
  EXPECT_EQ(keys[0]["http_status"], 200);
  EXPECT_FALSE(keys[0].contains("error"));
  // Four segments under that key still produce only one key request.
  EXPECT_EQ(count(origin.Log(), "GET /keys/sample.key"), 1u) << origin.Log();

  // Without --detail the list stays out; without inspection the key is never asked for.
  EXPECT_FALSE(analyze(origin, "/master.m3u8", {})["summary"].contains("keys"));
  // The log count is taken just before a run without --parse-segments. That run must add no key
  // requests.
  const std::size_t before = count(origin.Log(), "/keys/");
  const auto plain = RunQuorvel({"analyze", origin.Url("/master.m3u8"), "--output", "json"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(count(origin.Log(), "/keys/"), before);
}

TEST(EncryptionE2E, KeyNotFoundTypesItsSegmentsParseWithTheReason) {
  SampleOrigin origin({"--aes-128", "--key-404"});
  const json d = analyze(origin, "/master.m3u8", {"--detail"});
  // The reason has the form "key <uri>: <status line>", and the console check below reuses it.
  const std::string reason = "key " + origin.Url("/keys/sample.key") + ": 404 Not Found";
  EXPECT_EQ(d["key_error"], reason);
  ASSERT_EQ(d["segments"].size(), 4u);
  for (const auto& row : d["segments"]) {
    EXPECT_EQ(row["http_status"], 200);  // the fetch and its timing are kept
    // The key fetch failed, so each segment is typed as a parse error and no media fields such as
    // keyframes are reported.
    EXPECT_EQ(row["error_type"], "parse");
    EXPECT_FALSE(row.contains("keyframes"));
  }
  ASSERT_EQ(d["summary"]["keys"].size(), 1u);
  EXPECT_EQ(d["summary"]["keys"][0]["http_status"], 404);
  EXPECT_EQ(d["summary"]["keys"][0]["error"], "404 Not Found");

  // Console output with --no-ansi, so the reason can be found as plain text.
  const auto console = RunQuorvel(
      {"analyze", origin.Url("/master.m3u8"), "--segments", "2", "--parse-segments", "--no-ansi"});
  EXPECT_NE(console.out.find(reason + "; segments under it not inspected"), std::string::npos)
      << console.out;
}

// Sample encryption leaves the containers readable; an AES-128 key that is not http(s) cannot
// be fetched. Both say so, over the clear fixture segments.
TEST(EncryptionE2E, UndecryptedMethodsSayWhatTheyHide) {
  testsupport::TempDir dir;
  const auto fixtures = std::filesystem::path(QUORVEL_FIXTURES) / "aes" / "clear";
  // Only seg_0 to seg_2 are copied, which matches the three entries each playlist lists.
  for (int n = 0; n < 3; ++n) {
    const std::string name = "seg_" + std::to_string(n) + ".ts";
    std::filesystem::copy_file(fixtures / name, dir.Path() / name);
  }
  // Writes a VOD playlist into the temporary directory, with one key tag placed before all three
  // one-second segments, so the tag covers every segment.
  auto playlist = [&](const std::string& name, const std::string& keyTag) {
    std::ofstream out(dir.Path() / name);
    out << "#EXTM3U\n#EXT-X-VERSION:5\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        << keyTag << "\n";
    for (int n = 0; n < 3; ++n) out << "#EXTINF:1.0,\nseg_" << n << ".ts\n";
    out << "#EXT-X-ENDLIST\n";
  };
  playlist(
      "sample.m3u8",
      R"(#EXT-X-KEY:METHOD=SAMPLE-AES,URI="skd://key-1",KEYFORMAT="com.apple.streamingkeydelivery")");
  playlist("skd.m3u8", R"(#EXT-X-KEY:METHOD=AES-128,URI="skd://key-1")");
  // The origin is given the temporary directory, and the test then requests the two written
  // playlists from it.
  SampleOrigin origin({dir.Path().string(), "--access-log"});

  const json sample = analyze(origin, "/sample.m3u8", {});
  EXPECT_EQ(sample["encryption_note"],
            "segments are encrypted with SAMPLE-AES and not decrypted: timestamps, durations and "
            "keyframes are read from clear headers, the media samples are not");
  ASSERT_EQ(sample["segments"].size(), 3u);
  // The segments are clear, so with SAMPLE-AES they are still parsed and each shows its one
  // keyframe.
  for (const auto& row : sample["segments"]) EXPECT_EQ(row["keyframes"], 1) << row.dump();

  const json skd = analyze(origin, "/skd.m3u8", {});
  EXPECT_EQ(skd["encryption_note"],
            "segments are encrypted with AES-128 under a key at skd://key-1 that is not fetched "
            "(not http or https): they were not inspected");
  ASSERT_EQ(skd["segments"].size(), 3u);
  // Under an unfetchable AES-128 key the segments are neither parsed nor typed as errors.
  for (const auto& row : skd["segments"]) {
    EXPECT_FALSE(row.contains("keyframes")) << row.dump();
    EXPECT_FALSE(row.contains("error_type")) << row.dump();
  }
  // Neither playlist's skd URI is ever requested from the origin.
  EXPECT_EQ(count(origin.Log(), "key-1"), 0u);
}

}  // namespace
