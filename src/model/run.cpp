/*
 * Keeps a run's Summary in step with its segment rows, either rebuilt from scratch or folded in
 * incrementally, and pairs `play` rows with their playback marks. Both summary paths end in
 * applySummary. It copies the accumulator's totals, then overlays the discontinuities and cache
 * hit rate from the media and infrastructure records.
 */
#include "model/run.hpp"

namespace model {

void Run::CalcSummary() {
  if (!Segments || Segments->empty()) return;
  summary_.Reset();
  summary_.Fold(Segments);
  applySummary();
}

void Run::UpdateSummary() {
  if (!Segments || Segments->empty()) return;
  summary_.Fold(Segments);
  applySummary();
}

void Run::AppendPlayRow(SegmentStats row, const PlaybackMark& mark) {
  if (!PlayMarks) PlayMarks = std::make_shared<std::vector<PlaybackMark>>();
  PlayMarks->push_back(mark);
  Segments->push_back(std::move(row));
}

const PlaybackMark* Run::PlayMarkOf(std::size_t row) const {
  // Marks line up with rows only while every row came in through AppendPlayRow.
  if (!PlayMarks || !Segments || PlayMarks->size() != Segments->size()) return nullptr;
  if (row >= PlayMarks->size()) return nullptr;
  return &(*PlayMarks)[row];
}

void Run::applySummary() {
  summary_.Apply(Summary);
  if (Media) Summary.Discontinuities = Media->Discontinuities;
  if (Infrastructure) Summary.CacheHitRate = Infrastructure->CacheHitRate;
}

}  // namespace model
