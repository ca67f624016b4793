// monitor as a probe: /metrics read by a real Prometheus and by a second, independent
// parser, and JSON lines that arrive while the run goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/quorvel_cli.hpp"
#include "support/sample_origin.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testsupport::ChildProcess;
using testsupport::SampleOrigin;
using testsupport::TempDir;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

/// quorvel started through the shell's exec (so the pid is quorvel's own), standard output
/// and standard error in files of their own.
std::unique_ptr<ChildProcess> StartQuorvel(const TempDir& dir,
                                           const std::vector<std::string>& args) {
  std::string cmd = "exec '" QUORVEL_BINARY "'";
  for (const auto& a : args) cmd += " '" + a + "'";
  cmd += " >'" + (dir.Path() / "out").string() + "' 2>'" + (dir.Path() / "err").string() + "'";
  return std::make_unique<ChildProcess>("/bin/sh", std::vector<std::string>{"-c", cmd},
                                        dir.Path() / "sh.log");
}

/// The port in the "Metrics: http://127.0.0.1:PORT/metrics" line of `errFile`; 0 when the
/// line does not come within the limit.
int WaitForMetricsPort(const std::filesystem::path& errFile, ChildProcess& child) {
  const std::regex line(R"(Metrics: http://127\.0\.0\.1:(\d+)/metrics\n)");
  for (int i = 0; i < 100; ++i) {
    std::smatch m;
    const std::string err = ReadFile(errFile);
    if (std::regex_search(err, m, line)) return std::stoi(m[1]);
    if (!child.Running()) break;
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "no metrics address on stderr: " << ReadFile(errFile);
  return 0;
}

bool WaitForExit(ChildProcess& child, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms)) {
    if (!child.Running()) return true;
  }
  return false;
}

std::string Scrape(int port) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/metrics");
  if (!res || res->status != 200) {
    ADD_FAILURE() << "scrape of port " << port << " failed";
    return {};
  }
  return res->body;
}

/// One number from Prometheus's instant query API; nothing while the query has no result.
std::optional<double> Query(int port, const std::string& expr) {
  httplib::Client client("127.0.0.1", port);
  auto res = client.Get("/api/v1/query", httplib::Params{{"query", expr}}, httplib::Headers{});
  if (!res || res->status != 200) return std::nullopt;
  const Json doc = Json::parse(res->body, nullptr, false);
  if (doc.is_discarded() || doc["status"] != "success") return std::nullopt;
  const Json& result = doc["data"]["result"];
  if (result.size() != 1) return std::nullopt;
  return std::stod(result[0]["value"][1].get<std::string>());
}

// Prometheus scrapes the probe every second. Once the run has ended, the probe keeps serving
// until one scrape has read its final figures (--metrics-linger), then exits; what Prometheus
// stored last is then the run's own report. last_over_time reads past the staleness mark
// Prometheus sets when the probe is gone.
TEST(ProbeE2E, PrometheusStoresWhatTheReportSays) {
  const std::string prometheus = "/usr/bin/prometheus";
  if (access(prometheus.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << prometheus;
  testsupport::BypassProxyForLoopback();
  SampleOrigin origin({"--live", "--fail-every", "4"});
  TempDir dir;
  auto probe = StartQuorvel(dir, {"monitor", origin.Url("/master.m3u8"), "--output", "json",
                                  "--duration", "9s", "--metrics-listen", "127.0.0.1:0",
                                  "--metrics-linger", "20s", "--label", "region=test", "--detail"});
  const int metricsPort = WaitForMetricsPort(dir.Path() / "err", *probe);
  ASSERT_NE(metricsPort, 0);

  const int webPort = testsupport::FreePort();
  dir.Write("prometheus.yml",
            "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
            "scrape_configs:\n  - job_name: quorvel\n    static_configs:\n"
            "      - targets: ['127.0.0.1:" +
                std::to_string(metricsPort) + "']\n");
  ChildProcess server(prometheus,
                      {"--config.file=" + (dir.Path() / "prometheus.yml").string(),
                       "--storage.tsdb.path=" + (dir.Path() / "tsdb").string(),
                       "--web.listen-address=127.0.0.1:" + std::to_string(webPort)},
                      dir.Path() / "prometheus.log");
  ASSERT_TRUE(WaitForExit(*probe, 40s)) << ReadFile(dir.Path() / "err");
  const std::string err = ReadFile(dir.Path() / "err");
  ASSERT_EQ(probe->Stop(), 0) << err;
  const Json report = testsupport::ParseJson(ReadFile(dir.Path() / "out"));
  const Json& summary = report["summary"];
  const double fetched = summary["segments_fetched"].get<double>();
  const double segments = fetched + summary["segments_failed"].get<double>();
  ASSERT_GT(fetched, 0) << report.dump();
  ASSERT_GT(summary["segments_failed"].get<double>(), 0) << report.dump();  // every 4th fails
  // Every reload got its playlist (--detail states the count), so the probe ends up.
  ASSERT_TRUE(report.contains("live") && report["live"].contains("reload_failures"))
      << report.dump();
  const double up = report["live"]["reload_failures"] == 0 ? 1 : 0;

  struct Check {
    std::string expr;
    double want;
  };
  const Check checks[] = {
      {"sum(last_over_time(quorvel_segments_total{region=\"test\"}[5m]))", segments},
      {"sum(last_over_time(quorvel_segments_total{result=\"ok\"}[5m]))", fetched},
      {"sum(last_over_time(quorvel_segment_ttfb_seconds_count[5m]))", fetched},
      {"min(last_over_time(quorvel_up[5m]))", up},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.expr);
    std::optional<double> got;
    // The last scrape is stored a moment after the probe has seen it begin.
    for (int i = 0; i < 150 && got != c.want; ++i, std::this_thread::sleep_for(100ms)) {
      got = Query(webPort, c.expr);
    }
    ASSERT_TRUE(got) << ReadFile(dir.Path() / "prometheus.log");
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(up, 1);
  server.Stop();
}

// A second parser, written by others (python3-prometheus-client), reads a scrape taken
// while the run goes on, with failures, cache statuses and the probe's own labels in it.
TEST(ProbeE2E, MetricsParseWithThePythonClient) {
  const std::string python = "/usr/bin/python3";
  if (access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << python;
  testsupport::BypassProxyForLoopback();
  SampleOrigin origin({"--live", "--cache", "--fail-every", "3"});
  TempDir dir;
  auto probe = StartQuorvel(
      dir, {"monitor", origin.Url("/master.m3u8"), "--output", "jsonl", "--duration", "7s",
            "--metrics-listen", "127.0.0.1:0", "--label", "region=eu-west", "--label", "pop=fra"});
  const int port = WaitForMetricsPort(dir.Path() / "err", *probe);
  ASSERT_NE(port, 0);
  std::this_thread::sleep_for(5s);
  const std::string text = Scrape(port);
  ASSERT_NE(text.find("quorvel_segments_total{"), std::string::npos) << text;
  const auto file = dir.Write("metrics.txt", text);
  const auto parsed = testsupport::RunProcess(
      python,
      {"-c",
       "import sys\n"
       "from prometheus_client.parser import text_string_to_metric_families\n"
       "names = set()\n"
       "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
       "    for s in f.samples:\n"
       "        names.add(s.name)\n"
       "        if s.name.startswith('quorvel_'):\n"
       "            assert s.labels['region'] == 'eu-west' and s.labels['pop'] == 'fra', s\n"
       "            assert s.labels['stream'] and s.labels['variant'] and s.labels['cdn'], s\n"
       "print('\\n'.join(sorted(n for n in names if n.startswith('quorvel_'))))\n",
       file.string()});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
  for (const char* name :
       {"quorvel_segments_total", "quorvel_segment_ttfb_seconds_bucket",
        "quorvel_segment_download_seconds_count", "quorvel_segment_bytes_total",
        "quorvel_segment_throughput_bits_per_second", "quorvel_cache_responses_total",
        "quorvel_playlist_reloads_total", "quorvel_playlist_reload_seconds_sum",
        "quorvel_playlist_stale_total", "quorvel_live_latency_seconds",
        "quorvel_segments_behind_live", "quorvel_segments_missed_total",
        "quorvel_last_segment_timestamp_seconds", "quorvel_up"}) {
    EXPECT_NE(parsed.out.find(std::string(name) + "\n"), std::string::npos) << name;
  }
  ASSERT_TRUE(WaitForExit(*probe, 30s));
  EXPECT_EQ(probe->Stop(), 0) << ReadFile(dir.Path() / "err");
}

/// A line of the child's standard output and when it arrived.
struct Arrival {
  std::string line;
  std::chrono::system_clock::time_point at;
};

/// Runs quorvel with its standard output on a pipe read here line by line, so each line's
/// arrival is timed; standard error goes to `errFile`. Returns the exit status.
int RunTimingLines(const std::vector<std::string>& args, const std::filesystem::path& errFile,
                   std::vector<Arrival>& lines) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    dup2(fds[1], STDOUT_FILENO);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    close(fds[0]);
    std::vector<char*> argv{const_cast<char*>(QUORVEL_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUORVEL_BINARY, argv.data());
    _exit(127);
  }
  close(fds[1]);
  std::string pending;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
    const auto now = std::chrono::system_clock::now();
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      lines.push_back({pending.substr(0, nl), now});
      pending.erase(0, nl + 1);
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::chrono::system_clock::time_point ParseTime(const std::string& rfc3339) {
  std::tm tm{};
  int ms = 0;
  EXPECT_EQ(std::sscanf(rfc3339.c_str(), "%d-%d-%dT%d:%d:%d.%3dZ", &tm.tm_year, &tm.tm_mon,
                        &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms),
            7)
      << rfc3339;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

// Every row reaches the reader as it is measured: it is stamped well before the run ends,
// arrives within a moment of its stamp, and the rows trickle in over the run rather than
// in one burst at its end. The summary line is last and its thresholds verdict is the
// exit status.
TEST(ProbeE2E, JsonLinesArriveWhileTheRunGoesOn) {
  testsupport::BypassProxyForLoopback();
  SampleOrigin origin({"--live"});
  TempDir dir;
  std::vector<Arrival> lines;
  const int status = RunTimingLines({"analyze", origin.Url("/master.m3u8"), "--live", "--output",
                                     "jsonl", "--duration", "8s", "--error-threshold", "50"},
                                    dir.Path() / "err", lines);
  ASSERT_EQ(status, 0) << ReadFile(dir.Path() / "err");
  ASSERT_GE(lines.size(), 3u);
  const auto end = lines.back().at;
  const Json last = Json::parse(lines.back().line);
  ASSERT_TRUE(last.contains("summary")) << lines.back().line;
  EXPECT_EQ(last["thresholds"]["exit_code"], 0);
  const auto rows = lines.size() - 1;
  EXPECT_EQ(last["summary"]["segments_fetched"].get<std::size_t>() +
                last["summary"]["segments_failed"].get<std::size_t>(),
            rows);
  for (std::size_t i = 0; i < rows; ++i) {
    SCOPED_TRACE(lines[i].line);
    const Json row = Json::parse(lines[i].line);
    ASSERT_TRUE(row.contains("time") && row.contains("variant") && row.contains("sequence"));
    const auto stamped = ParseTime(row["time"]);
    EXPECT_LT(lines[i].at - stamped, 500ms);
    EXPECT_GT(stamped, lines[i].at - 500ms);
  }
  // 2 s segments over 8 s: the first row came seconds before the end.
  EXPECT_GT(end - lines.front().at, 3s);
}

// A closed pipe ends the run with the usual write error and status 1; an address that
// cannot be bound fails before anything is requested.
TEST(ProbeE2E, WriteAndBindFailures) {
  testsupport::BypassProxyForLoopback();
  SampleOrigin origin({"--live", "--access-log"});
  TempDir dir;
  // Bound already: the origin's own port.
  const auto bound =
      testsupport::RunQuorvel({"monitor", origin.Url("/master.m3u8"), "--metrics-listen",
                               "127.0.0.1:" + std::to_string(origin.Port()), "--output", "jsonl"});
  EXPECT_EQ(bound.exitCode, 1);
  EXPECT_EQ(bound.err,
            "Error: metrics: cannot listen on 127.0.0.1:" + std::to_string(origin.Port()) +
                " (in use, or not an address of this machine)\n");
  EXPECT_EQ(bound.out, "");
  EXPECT_EQ(origin.Log().find("GET"), std::string::npos) << origin.Log();

  // The reader goes away after the first row: the next row's write fails.
  const std::string cmd = "'" QUORVEL_BINARY "' monitor '" + origin.Url("/master.m3u8") +
                          "' --output jsonl --duration 20s 2>'" + (dir.Path() / "err").string() +
                          "' | head -n 1 >/dev/null; echo ${PIPESTATUS[0]}";
  const auto started = std::chrono::steady_clock::now();
  const auto piped = testsupport::RunProcess("/bin/bash", {"-c", cmd});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_EQ(piped.out, "1\n");
  EXPECT_EQ(ReadFile(dir.Path() / "err"), "JSON encoding error: write /dev/stdout: Broken pipe\n");
}

}  // namespace
