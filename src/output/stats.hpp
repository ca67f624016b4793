#pragma once

// The result model moved to model/; these names keep the views' code as it was. The
// model no longer brings the HLS records in, so this header still does for code that
// relied on it.

#include "hls/types.hpp"
#include "model/ladder.hpp"
#include "model/live.hpp"
#include "model/percentile.hpp"
#include "model/playback.hpp"
#include "model/row.hpp"
#include "model/run.hpp"
#include "model/summary.hpp"
#include "output/playback.hpp"
#include "output/report.hpp"
#include "output/row_text.hpp"

namespace output {

using HLSStats = model::Run;
using model::ABRStats;
using model::AppendCursor;
using model::CodecMismatches;
using model::CodecName;
using model::CodecsFound;
using model::ConnectionSummary;
using model::ErrorBreakdown;
using model::FailureClass;
using model::FailureText;
using model::HeapOptional;
using model::KeyFetch;
using model::kRowResults;
using model::LiveStats;
using model::LowLatencyStats;
using model::Percentile;
using model::PercentileRank;
using model::PlaylistHealth;
using model::PlaylistReload;
using model::Protocol;
using model::ProtocolText;
using model::RenditionReportSeen;
using model::ResultOf;
using model::ResultText;
using model::SegmentReading;
using model::SegmentStats;
using model::SortedValues;
using model::SortFloat64s;
using model::SummarizeConnections;
using model::Summary;
using model::SummaryAccumulator;
using model::SweepRow;
using model::VariantHeadroom;
using model::VariantSweep;
using model::Verdict;
using model::WallTime;

}  // namespace output
