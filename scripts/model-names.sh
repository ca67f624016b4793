#!/bin/sh
# Spells the result model's names as the model does (output::HLSStats -> model::Run,
# output::SegmentStats -> model::SegmentStats, ...) in the files given, or in every source
# file outside src/output and src/model. The old output:: names are aliases of these, so
# the tree builds before and after; once nothing says them, output/stats.hpp can go.
# A file left naming nothing of output's includes model/run.hpp instead of it.
#
#   scripts/model-names.sh                 # the whole tree
#   scripts/model-names.sh src/play/*.cpp  # some files
set -eu
cd "$(dirname "$0")/.."
names='HeapOptional|CodecName|SegmentReading|FailureClass|FailureText|Protocol|ProtocolText|SegmentStats|RowResult|kRowResults|ResultOf|ResultText|ErrorBreakdown|Summary|AppendCursor|SortedValues|SummaryAccumulator|LiveStats|RenditionReportSeen|LowLatencyStats|PlaylistReload|ConnectionSummary|SummarizeConnections|CodecsFound|CodecMismatches|VariantHeadroom|ABRStats|SweepRow|VariantSweep|PlaylistHealth|KeyFetch|WallTime|Verdict|percentileRank|percentile|sortFloat64s|PlaybackMark|PlaybackStats|StallEvent|VariantPlayTime|RowText'
if [ "$#" -eq 0 ]; then
  set -- $(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' \
    'bench/*.hpp' 'fuzz/*.cpp' 'tools/*.cpp' 'tools/*.hpp' | grep -v -e '^src/output/' -e '^src/model/')
fi
for f in "$@"; do
  sed -Ei -e 's/\boutput::HLSStats\b/model::Run/g' -e "s/\\boutput::($names)\\b/model::\\1/g" "$f"
done
# A file that names nothing of output's own any more needs only the model.
for f in "$@"; do
  if grep -q '#include "output/stats.hpp"' "$f" && ! grep -q 'output::' "$f"; then
    sed -i 's|#include "output/stats.hpp"|#include "model/run.hpp"|' "$f"
  fi
done
clang-format -i "$@"
