#pragma once

#include <string>
#include <vector>

#include "core/text.hpp"
#include "output/stats.hpp"

namespace output {

/// The human-readable report on standard output.
class Console : public Output {
 public:
  explicit Console(bool noAnsi, ReportOptions options = {}) : st_{noAnsi}, options_(options) {}

  core::Status WriteFinal(const HLSStats& stats) override;

  /// The final report as text.
  std::string FormatFinal(const HLSStats& stats) const;

  /// Two streams side by side, judged from the second stream's side.
  core::Status WriteCompare(const HLSStats& first, const HLSStats& second);
  std::string FormatCompare(const HLSStats& first, const HLSStats& second) const;

 private:
  void manifestSections(std::string& out, const HLSStats& s) const;
  void summarySection(std::string& out, const HLSStats& s) const;
  void connectionsSection(std::string& out, const HLSStats& s) const;
  std::vector<std::string> detailWarnings(const HLSStats& s) const;
  void infrastructureSection(std::string& out, const infra::InfraStats& in) const;
  void warnings(std::string& out, const char* heading, const std::vector<std::string>& list) const;
  void liveSection(std::string& out, const LiveStats& live) const;
  void lowLatencySection(std::string& out, const LowLatencyStats& l) const;
  void abrSection(std::string& out, const ABRStats& abr) const;
  void diagnostics(std::string& out, const HLSStats& s) const;
  void compareSummary(std::string& out, const Summary& first, const Summary& second) const;
  std::string title(const char* text) const;

  core::Style st_;
  ReportOptions options_;
};

/// The report's last line: who made the tool and where to find it.
inline constexpr const char* kCreditLine =
    "quorvel - HLS delivery measurement - https://quorvel.dev";

/// 83 box-drawing characters.
std::string RuleLine();

/// `s` when it fits in `max` bytes, else its first max-3 bytes and "...".
std::string TruncateString(const std::string& s, std::size_t max);

}  // namespace output
