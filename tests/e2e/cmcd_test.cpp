// CMCD as the origin receives it: the sample origin's request log read back, request by
// request, in query mode and in header mode, against what the run itself reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
using testsupport::RunQuorvel;
using testsupport::SampleOrigin;

/// One request of the log: "GET\t<target>\t<CMCD-Header>: <value>..." and its CMCD keys in
/// the order they came, the headers' one after another.
struct Logged {
  // The request target as logged, meaning the path plus any query.
  std::string target;
  // Holds every key from the headers and from the CMCD query argument, in parse order; duplicates
  // are kept, and find returns the first one.
  std::vector<std::pair<std::string, std::string>> keys;
  // Maps each header name to its raw value; the map is empty when the request's log line had no
  // header fields.
  std::map<std::string, std::string> headers;
  /// Key names of each payload (the query argument, or each header), as they came.
  std::vector<std::vector<std::string>> sortedGroups;

  // The path without the query, or the whole target when there is no '?', since find then returns
  // npos.
  std::string Path() const { return target.substr(0, target.find('?')); }
  bool Has(const std::string& key) const { return find(key) != nullptr; }
  const std::string* find(const std::string& key) const {
    for (const auto& [k, v] : keys) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  // A missing key yields a marker string, so comparisons fail with the key's name in the message
  // instead of crashing.
  std::string at(const std::string& key) const {
    const std::string* v = find(key);
    return v != nullptr ? *v : "<missing " + key + ">";
  }
};

// Decodes %XX escapes; a % without two characters after it is copied as it is; for example, %22
// becomes a quote.
std::string percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

/// "a=1,b=\"x,y\",c" -> {a, 1}, {b, "x,y" with its quotes}, {c, ""}: commas in quotes stay.
void splitKeys(std::string_view payload, Logged& l) {
  auto& out = l.keys;
  // Keys from earlier payloads are already in out; before marks where this payload's keys start,
  // for its group.
  const std::size_t before = out.size();
  std::string item;
  bool quoted = false;
  // Empty items, such as those from ',,' or a trailing comma, add nothing; an item without '=' is
  // a bare key with an empty value.
  auto flush = [&] {
    if (item.empty()) return;
    const auto eq = item.find('=');
    out.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    item.clear();
  };
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    // Inside quotes, a backslash and the character after it are copied together, so an escaped
    // quote does not end the quoted string.
    if (quoted && c == '\\' && i + 1 < payload.size()) {
      item += c;
      item += payload[++i];
      continue;
    }
    // Quote characters stay in the value, so string values are compared together with their
    // quotes.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      flush();
      continue;
    }
    item += c;
  }
  flush();
  // Each call adds one group, so a request gets one group per header plus one for the query
  // argument.
  auto& names = l.sortedGroups.emplace_back();
  for (std::size_t i = before; i < out.size(); ++i) names.push_back(out[i].first);
}

std::vector<Logged> readLog(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<Logged> out;
  for (std::string line; std::getline(in, line);) {
    Logged l;
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
      const auto tab = line.find('\t', at);
      // The last field runs to the end of the line: tab is npos, and substr clips the length.
      fields.push_back(line.substr(at, tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    // This uses EXPECT rather than ASSERT, so a line that is not a GET is reported but still
    // parsed.
    EXPECT_EQ(fields[0], "GET") << line;
    l.target = fields.at(1);
    for (std::size_t i = 2; i < fields.size(); ++i) {
      const auto colon = fields[i].find(": ");
      // Each header field is split at the first ': ' into a name and a value, and the value is
      // also parsed for keys.
      l.headers[fields[i].substr(0, colon)] = fields[i].substr(colon + 2);
      splitKeys(fields[i].substr(colon + 2), l);
    }
    // The query argument is cut at the next '&' and percent-decoded before it is split; q + 5
    // skips past 'CMCD='.
    if (const auto q = l.target.find("CMCD="); q != std::string::npos) {
      const std::string_view arg = std::string_view(l.target).substr(q + 5);
      splitKeys(percentDecoded(arg.substr(0, arg.find('&'))), l);
    }
    out.push_back(std::move(l));
  }
  return out;
}

// Accepts a quoted, lowercase version-4 UUID: 38 characters counting the quotes, dashes at 8, 13,
// 18 and 23, and '4' as the first character of the third group.
bool isUUID(std::string_view quoted) {
  if (quoted.size() != 38 || quoted.front() != '"' || quoted.back() != '"') return false;
  const std::string_view id = quoted.substr(1, 36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (id[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) {
      return false;
    }
  }
  return id[14] == '4';
}

/// What every request of a run carries, whatever it asks for.
void expectSessionKeys(const std::vector<Logged>& log, const std::string& cid) {
  // The first request's session id is the one that every other request must match.
  ASSERT_FALSE(log.empty());
  const std::string sid = log.front().at("sid");
  EXPECT_TRUE(isUUID(sid)) << sid;
  for (const Logged& l : log) {
    SCOPED_TRACE(l.target);
    for (const auto& names : l.sortedGroups) {
      // Keys within each payload must come in ascending name order.
      EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    }
    EXPECT_EQ(l.at("sid"), sid);
    EXPECT_EQ(l.at("sf"), "h");
    EXPECT_EQ(l.at("v"), "1");
    // Without a content id, cid must be absent, not merely empty.
    if (cid.empty()) {
      EXPECT_FALSE(l.Has("cid"));
    } else {
      EXPECT_EQ(l.at("cid"), cid);
    }
  }
}

// Query mode on a three-segment VOD run: each of the five requests is checked for object type,
// stream type, bitrate, duration and next-object name.
TEST(CmcdE2E, QueryModeOnEveryRequestOfAVODRun) {
  testsupport::TempDir dir;
  const auto logFile = dir.Path() / "requests.log";
  SampleOrigin origin({"--request-log", logFile.string()});
  const auto r =
      RunQuorvel({"analyze", origin.Url("/master.m3u8"), "--output", "json", "--segments", "3",
                  "--detail", "--cmcd", "query", "--cmcd-content-id", R"(film "7" \ cut)"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json report = testsupport::ParseJson(r.out);
  origin.Stop();
  const auto log = readLog(logFile);
  ASSERT_EQ(log.size(), 5u);  // master, the highest variant's playlist, three segments
  expectSessionKeys(log, R"("film \"7\" \\ cut")");

  EXPECT_EQ(log[0].Path(), "/master.m3u8");
  EXPECT_EQ(log[0].at("ot"), "m");
  EXPECT_FALSE(log[0].Has("st"));  // not known before a media playlist says
  EXPECT_EQ(log[1].Path(), "/ts/480p/index.m3u8");
  EXPECT_EQ(log[1].at("ot"), "m");
  for (std::size_t i = 0; i < 3; ++i) {
    const Logged& s = log[2 + i];
    SCOPED_TRACE(s.target);
    EXPECT_EQ(s.Path(), "/ts/480p/segment_00" + std::to_string(i) + ".ts");
    EXPECT_EQ(s.at("st"), "v");
    EXPECT_EQ(s.at("ot"), "av");
    // br and tb are in kbit/s: 524896 bit/s rounds to 525.
    EXPECT_EQ(s.at("br"), "525");  // BANDWIDTH=524896
    EXPECT_EQ(s.at("tb"), "525");
    // d is the segment duration in milliseconds, so 2 s gives 2000.
    EXPECT_EQ(s.at("d"), "2000");
    // nor names the following segment, quoted; for example, segment_000 points to segment_001.
    EXPECT_EQ(s.at("nor"), "\"segment_00" + std::to_string(i + 1) + ".ts\"");
    // Startup until the first segment has arrived; from then on, its throughput.
    EXPECT_EQ(s.Has("su"), i == 0);
    EXPECT_EQ(s.Has("mtp"), i > 0);
    if (s.Has("mtp")) {
      // Measured throughput depends on the machine, so only its rounding to hundreds is checked.
      EXPECT_EQ(std::stoll(s.at("mtp")) % 100, 0) << s.at("mtp");
    }
  }
  // The report shows the stream's URLs, never the query put on the requests: the master
  // playlist was served from where it was asked for, not from another URL.
  EXPECT_FALSE(report["manifest"].contains("final_url")) << report["manifest"].dump();
  ASSERT_EQ(report["segments"].size(), 3u) << r.out;
  for (const auto& row : report["segments"]) {
    EXPECT_EQ(row["url"].get<std::string>().find("CMCD"), std::string::npos) << row.dump();
  }
  EXPECT_EQ(report["summary"]["error_rate_pct"], 0);
}

// Without --cmcd, no request carries a query string or any logged header.
TEST(CmcdE2E, WithoutTheFlagNothingIsSent) {
  testsupport::TempDir dir;
  const auto logFile = dir.Path() / "requests.log";
  SampleOrigin origin({"--request-log", logFile.string()});
  const auto r = RunQuorvel(
      {"analyze", origin.Url("/master-fmp4.m3u8"), "--output", "json", "--segments", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  origin.Stop();
  const auto log = readLog(logFile);
  ASSERT_EQ(log.size(), 5u);  // master, playlist, init, two segments
  for (const Logged& l : log) {
    EXPECT_EQ(l.target.find('?'), std::string::npos) << l.target;
    EXPECT_TRUE(l.headers.empty()) << l.target;
  }
}

// Header mode on the fMP4 master: keys are split across CMCD-Object, CMCD-Request and
// CMCD-Session, each sorted, and nothing goes in the query.
TEST(CmcdE2E, HeaderModeSplitsKeysByHeader) {
  testsupport::TempDir dir;
  const auto logFile = dir.Path() / "requests.log";
  SampleOrigin origin({"--request-log", logFile.string()});
  const auto r = RunQuorvel({"analyze", origin.Url("/master-fmp4.m3u8"), "--output", "json",
                             "--segments", "2", "--cmcd", "header"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  origin.Stop();
  const auto log = readLog(logFile);
  ASSERT_EQ(log.size(), 5u);  // master, playlist, init, two segments
  expectSessionKeys(log, "");
  // The sid is read from the log itself because it is generated for each run.
  const std::string session = "sf=h,sid=" + log[0].at("sid");
  using Headers = std::map<std::string, std::string>;
  // log[0] to log[3] are the master, the media playlist, init.mp4 and the first segment; the
  // playlists carry no st, init says ot=i, and the first segment carries br and tb of 541 with su.
  const Headers want[] = {
      {{"CMCD-Object", "ot=m"}, {"CMCD-Request", "su"}, {"CMCD-Session", session + ",v=1"}},
      {{"CMCD-Object", "ot=m"}, {"CMCD-Request", "su"}, {"CMCD-Session", session + ",v=1"}},
      {{"CMCD-Object", "ot=i"}, {"CMCD-Request", "su"}, {"CMCD-Session", session + ",st=v,v=1"}},
      // The audio has a rendition of its own: the variant's segments are video alone.
      {{"CMCD-Object", "br=541,d=2000,ot=v,tb=541"},
       {"CMCD-Request", R"(nor="segment_001.m4s",su)"},
       {"CMCD-Session", session + ",st=v,v=1"}},
  };
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(log[i].target);
    EXPECT_EQ(log[i].target.find('?'), std::string::npos);
    EXPECT_EQ(log[i].headers, want[i]);
  }
  EXPECT_EQ(log[2].Path(), "/fmp4/480p/init.mp4");
  EXPECT_EQ(log[4].Path(), "/fmp4/480p/segment_001.m4s");
  // The second segment is past startup, so it carries a measured throughput instead of su.
  EXPECT_FALSE(log[4].Has("su"));
  EXPECT_TRUE(log[4].Has("mtp"));
}

// A live monitor run in header mode: every request, playlists included, carries st=l, and at least
// one reload after a segment carries mtp.
TEST(CmcdE2E, MonitorSendsLiveStreamTypeFromTheFirstRequest) {
  testsupport::TempDir dir;
  const auto logFile = dir.Path() / "requests.log";
  SampleOrigin origin({"--live", "--request-log", logFile.string()});
  const auto r = RunQuorvel({"monitor", origin.Url("/master.m3u8"), "--output", "json",
                             "--duration", "5s", "--cmcd", "header"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  origin.Stop();
  const auto log = readLog(logFile);
  expectSessionKeys(log, "");
  std::size_t segments = 0;
  std::size_t reloadsAfterASegment = 0;
  for (const Logged& l : log) {
    SCOPED_TRACE(l.target);
    EXPECT_EQ(l.at("st"), "l");
    const bool playlist = l.Path().ends_with(".m3u8");
    EXPECT_EQ(l.at("ot"), playlist ? "m" : "av");
    if (!playlist) ++segments;
    // Counts only the reloads that came after some segment was fetched and that carry a
    // throughput.
    if (playlist && segments > 0 && l.Has("mtp")) ++reloadsAfterASegment;
  }
  EXPECT_GE(segments, 1u) << r.out;
  EXPECT_GE(reloadsAfterASegment, 1u);
}

// Each variant's segment carries its own br, while tb stays at 525, the top of the ladder.
TEST(CmcdE2E, SweepNamesEachVariantsOwnBitrate) {
  testsupport::TempDir dir;
  const auto logFile = dir.Path() / "requests.log";
  SampleOrigin origin({"--request-log", logFile.string()});
  const auto r = RunQuorvel({"analyze", origin.Url("/master.m3u8"), "--output", "json",
                             "--segments", "1", "--all-variants", "--cmcd", "query"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  origin.Stop();
  std::map<std::string, std::string> bitrates;
  for (const Logged& l : readLog(logFile)) {
    if (l.Path().ends_with(".ts")) bitrates[l.Path()] = l.at("br") + " of " + l.at("tb");
  }
  EXPECT_EQ(bitrates, (std::map<std::string, std::string>{
                          {"/ts/240p/segment_000.ts", "194 of 525"},
                          {"/ts/360p/segment_000.ts", "309 of 525"},
                          {"/ts/480p/segment_000.ts", "525 of 525"},
                      }));
}

/// What a logged request asked for, told by where it points. A hinted part is told from a
/// listed one by the run's own rows; the first request for a playlist is its load, the rest
/// its reloads.
std::string kindOf(const Logged& l, std::set<std::string>& playlists,
                   const std::set<std::string>& hinted) {
  const std::string path = l.Path();
  if (path.ends_with(".m3u8")) {
    // _HLS_msn in the query marks a blocking reload; this is checked before the load-or-reload
    // split, so these requests never enter playlists.
    if (l.target.find("_HLS_msn=") != std::string::npos) return "blocking reload";
    // insert().second is true only the first time a path is seen, which marks the load; playlists
    // carries over between calls.
    return playlists.insert(path).second ? "playlist" : "reload";
  }
  if (path == "/keys/sample.key") return "key";
  // A part counts as a hint only when the report marked its URL as hinted.
  if (path.find("/part_") != std::string::npos) return hinted.contains(path) ? "hint" : "part";
  if (path.ends_with("/init.mp4")) return "init";
  return "segment";
}

/// One run of the origin and quorvel, and the kinds of request it must make.
struct KindsRun {
  std::string name;
  std::vector<std::string> origin;
  std::vector<std::string> run;
  std::vector<std::string> modes;
  std::set<std::string> kinds;
};

/// Each run once per CMCD mode it is made in.
std::vector<std::pair<KindsRun, std::string>> runsOf(const std::vector<KindsRun>& runs) {
  std::vector<std::pair<KindsRun, std::string>> out;
  for (const KindsRun& r : runs) {
    // A case with two modes becomes two runs, each with its own origin and log.
    for (const std::string& mode : r.modes) out.emplace_back(r, mode);
  }
  return out;
}

TEST(CmcdE2E, EveryKindOfRequestCarriesIt) {
  // Each case gives the origin flags, the run arguments with a URL path in second place, the CMCD
  // modes to use, and the request kinds that must appear at least once.
  const std::vector<KindsRun> cases = {
      {"encrypted, inspected",
       {"--aes-128"},
       {"analyze", "/master.m3u8", "--segments", "2", "--parse-segments"},
       {"query"},
       {"playlist", "key", "segment"}},
      {"fMP4",
       {},
       {"analyze", "/master-fmp4.m3u8", "--segments", "1"},
       {"header"},
       {"playlist", "init", "segment"}},
      {"live",
       {"--live"},
       {"analyze", "/master.m3u8", "--live", "--duration", "5s"},
       {"query"},
       {"playlist", "reload", "segment"}},
      {"low-latency, both modes",
       {"--low-latency"},
       {"analyze", "/fmp4/240p/index.m3u8", "--live", "--low-latency", "--duration", "3s"},
       {"query", "header"},
       {"playlist", "blocking reload", "part", "hint"}},
  };
  for (const auto& [c, mode] : runsOf(cases)) {
    SCOPED_TRACE(c.name + ", " + mode);
    testsupport::TempDir dir;
    const auto logFile = dir.Path() / "requests.log";
    std::vector<std::string> originArgs = c.origin;
    originArgs.insert(originArgs.end(), {"--request-log", logFile.string()});
    SampleOrigin origin(originArgs);
    std::vector<std::string> args = c.run;
    // args[1] is a path, and it becomes the full URL on this origin.
    args[1] = origin.Url(args[1]);
    args.insert(args.end(), {"--output", "json", "--cmcd", mode});
    const auto r = RunQuorvel(args, std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json report = testsupport::ParseJson(r.out);
    origin.Stop();

    std::set<std::string> hinted;
    for (const auto& row : report["segments"]) {
      if (!row.value("hinted", false)) continue;
      // Row URLs are cut to paths by removing the origin prefix, so they can match Logged::Path.
      hinted.insert(row["url"].get<std::string>().substr(origin.Url("").size()));
    }
    const auto log = readLog(logFile);
    expectSessionKeys(log, "");
    std::set<std::string> playlists;
    std::map<std::string, int> seen;
    for (const Logged& l : log) {
      const std::string kind = kindOf(l, playlists, hinted);
      SCOPED_TRACE(kind + " " + l.target);
      ++seen[kind];
      const bool inQuery = l.target.find("CMCD=") != std::string::npos;
      // The two modes exclude each other: each request has either the query argument or headers,
      // never both.
      EXPECT_EQ(inQuery, mode == "query");
      EXPECT_EQ(l.headers.empty(), mode == "query");
      // ends_with covers playlist, reload and blocking reload alike.
      if (kind.ends_with("playlist") || kind.ends_with("reload")) {
        EXPECT_EQ(l.at("ot"), "m");
      }
      if (kind == "init") {
        EXPECT_EQ(l.at("ot"), "i");
      }
    }
    // seen[kind] creates a zero entry for a kind that was never logged, so the check fails rather
    // than throws.
    for (const std::string& kind : c.kinds) EXPECT_GT(seen[kind], 0) << kind << "\n" << r.out;
  }
}

// Bad CMCD flags must fail with exit code 1 and their message before any request is made.
TEST(CmcdE2E, FlagErrorsComeBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"analyze", "--cmcd", "body"}, "--cmcd: body not in {query,header}"},
      {{"monitor", "--cmcd-content-id", "news"},
       "Error: --cmcd-content-id needs --cmcd query or --cmcd header"},
      {{"compare", "--cmcd", "query", "--cmcd-content-id", std::string(65, 'x')},
       "Error: --cmcd-content-id is longer than 64 characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = c.args;
    // Nothing listens there: a request would fail otherwise.
    args.insert(args.begin() + 1, "http://127.0.0.1:9/master.m3u8");
    // compare needs two URLs, so the second goes right after the first.
    if (args[0] == "compare") args.insert(args.begin() + 2, "http://127.0.0.1:9/b.m3u8");
    const auto r = RunQuorvel(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The absence of the Comparing line shows that compare never started.
    EXPECT_EQ(r.out.find("Comparing"), std::string::npos) << r.out;
  }
}

}  // namespace
