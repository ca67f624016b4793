#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "hls/types.hpp"
#include "output/stats.hpp"

namespace analyze {

class Session;

struct RunnerConfig {
  std::string URL;
  std::chrono::nanoseconds Timeout{std::chrono::seconds(10)};
  std::chrono::nanoseconds Duration{0};  // whole-run limit; 0 or less: none
  std::chrono::nanoseconds Interval{0};  // carried, not read
  std::string OutputFormat = "console";
  bool NoANSI = false;
  std::int64_t VariantIndex = -1;
  std::int64_t SegmentCount = 10;
  bool ParseSegments = false;
  bool LiveMode = false;
  bool DetectCDN = true;
  bool TraceIPs = false;
  bool Insecure = false;
  std::map<std::string, std::string> Headers;
  double ErrorThreshold = 0;       // percent
  double LatencyThreshold = 0;     // ms
  double ThroughputThreshold = 0;  // kbps
  bool Quiet = false;
};

struct ExitCondition {
  int Code = 0;
  std::string Message;
};

/// Runs one analysis without a display of its own, prints one final report and turns
/// the summary into an exit condition.
class Runner {
 public:
  explicit Runner(RunnerConfig config);
  ~Runner();

  /// A signal or the time limit ends the run in order, with its report.
  core::Status Run(const core::Context::Ptr& parent);
  const std::optional<ExitCondition>& GetExitCondition() const { return exitCondition_; }

  void evaluateExitCondition(const output::HLSStats& stats);

 private:
  RunnerConfig config_;
  std::unique_ptr<output::Output> output_;
  std::optional<ExitCondition> exitCondition_;
};

/// Headroom of every variant against the measured rate, the highest variant with
/// average headroom >= 1.5, and the highest with pessimistic (p95) headroom >= 2.
std::shared_ptr<output::ABRStats> calculateABRWithP95(const std::vector<hls::Variant>& variants,
                                                      double measured, double p95);

}  // namespace analyze
