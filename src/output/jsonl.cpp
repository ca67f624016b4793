/*
 * Streams JSON lines while a run goes on. Each WriteRows call uses an AppendCursor to take only
 * the rows appended since the previous call, and writes each as an object holding the batch time,
 * the variant label and the JSON report's segment members. WriteFinal first flushes any rows not
 * yet written, then writes one summary line with the judge's verdict. The first failed write is
 * kept in failure_, which stops all later output.
 */
#include "output/jsonl.hpp"

#include "core/json.hpp"
#include "core/timefmt.hpp"
#include "output/json_report.hpp"
#include "output/metrics.hpp"
#include "output/playback.hpp"

namespace output {

JsonLines::JsonLines(ReportOptions options, Judge judge, std::FILE* out)
    : options_(options), judge_(std::move(judge)), out_(out) {}

// Once a write has failed, no later write is attempted, so the failure message is printed only
// once.
bool JsonLines::write(const std::string& line) {
  if (failure_) return false;
  if (auto st = WriteReport(out_, line); !st) {
    std::fprintf(stderr, "JSON encoding error: write /dev/stdout: %s\n",
                 st.error().Cause()->Message().c_str());
    failure_ = st.error();
    return false;
  }
  return true;
}

void JsonLines::WriteRows(const HLSStats& stats) {
  bool restarted = false;
  const auto rows = cursor_.Take(stats.Segments, &restarted);
  if (rows.empty() || failure_) return;
  // One timestamp is taken per batch, so all rows written in the same call share it.
  const std::string time = core::FormatUTCMillis(std::chrono::system_clock::now());
  const std::string variant = VariantLabel(stats);
  // Taken() counts every row read so far, so subtracting this batch gives the first new row's
  // position in the full list. For example, 12 rows taken with 3 new gives 9, the index PlayMarkOf
  // expects.
  std::size_t index = cursor_.Taken() - rows.size();
  for (const SegmentStats& row : rows) {
    const PlaybackMark* play = stats.PlayMarkOf(index++);
    core::JsonWriter w(true);
    w.BeginObject();
    w.Key("time");
    w.String(time);
    w.Key("variant");
    w.String(variant);
    SegmentMembers(w, row, play, options_);
    w.EndObject();
    // A row that cannot be encoded (a non-finite figure) is told, not written half.
    if (w.error()) {
      std::fprintf(stderr, "JSON encoding error: %s\n", w.error()->what().c_str());
      // The cursor has already passed this row, so it is not retried on later calls.
      continue;
    }
    if (!write(w.str())) return;
  }
}

core::Status JsonLines::WriteFinal(const HLSStats& stats) {
  WriteRows(stats);
  if (failure_) return std::unexpected(*failure_);
  // Without a judge, the default Verdict supplies the exit code and message.
  const Verdict verdict = judge_ ? judge_(stats) : Verdict{};
  core::JsonWriter w(true);
  w.BeginObject();
  w.Key("summary");
  RunSummary(w, stats, options_);
  PlaybackBlock(w, stats);
  LiveBlock(w, stats, options_);
  w.Key("thresholds");
  w.BeginObject();
  w.Key("exit_code");
  w.Int(verdict.Code);
  w.Key("message");
  w.String(verdict.Message);
  w.EndObject();
  w.EndObject();
  if (w.error()) {
    std::fprintf(stderr, "JSON encoding error: %s\n", w.error()->what().c_str());
    return core::Fail(core::ErrorKind::kOutput, "encoding report: " + w.error()->what());
  }
  if (!write(w.str())) return std::unexpected(*failure_);
  return {};
}

}  // namespace output
