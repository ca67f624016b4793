#!/usr/bin/env bash
# Times quorvel's MPEG-TS analyser against ffprobe -show_packets on the same 60 s, 8 Mbit/s
# H.264 + AAC transport stream (about 60 MB), in one run, and prints both rates and the ratio.
#
#   bench/ts_vs_ffprobe.sh [BUILD_DIR]          (default /tmp/build-bench)
#   env: ROUNDS (rounds of measurement, 5), REPS (benchmark repetitions per round, 5),
#        TS_FILE (the stream; made with ffmpeg when missing, default /tmp/quorvel-ts-bench.ts),
#        TS_BENCH (the ts_bench binary; default BUILD_DIR/bench/ts_bench, built when missing)
#
# ts_bench times the analyser on the stream held in memory. ffprobe must also start, and
# reads the file from the page cache: its start-up is measured on a 31 KB segment in the same
# rounds and subtracted, which gives its net rate.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${1:-/tmp/build-bench}"
rounds="${ROUNDS:-5}"
reps="${REPS:-5}"
file="${TS_FILE:-/tmp/quorvel-ts-bench.ts}"
bench="${TS_BENCH:-$build/bench/ts_bench}"
small="$repo/tests/fixtures/ts/h264_aac_0.ts"

for tool in ffmpeg ffprobe cmake awk; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [[ ! -x "$bench" ]]; then
  echo "building ts_bench in $build ..." >&2
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON \
    -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target ts_bench >/dev/null
fi

source "$here/loopback.sh"
bench_ts_file "$file"
bytes="$(stat -c %s "$file")"

work="$(mktemp -d /tmp/quorvel-tscmp.XXXXXX)"
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
# Wall time in ms of one ffprobe -show_packets over $1, its output discarded.
probe() {
  local t0 t1
  t0="$(now)"
  ffprobe -v error -show_packets "$1" >/dev/null
  t1="$(now)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e6 }'
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cat "$file" "$small" >/dev/null  # into the page cache
: >"$work/ours" >"$work/big" >"$work/small"
# Alternate the two so that load on a shared machine hits both alike.
for ((i = 0; i < rounds; i++)); do
  "$bench" "$file" --benchmark_filter='^TSParser/Parse$' --benchmark_repetitions="$reps" \
    --benchmark_format=csv 2>/dev/null |
    awk -F, '$1 == "\"TSParser/Parse\"" { print $3 }' >>"$work/ours"  # real_time, ms
  probe "$file" >>"$work/big"
  probe "$small" >>"$work/small"
  probe "$small" >>"$work/small"
done

ours_ms="$(median "$work/ours")"
big_ms="$(median "$work/big")"
small_ms="$(median "$work/small")"
awk -v bytes="$bytes" -v ours="$ours_ms" -v big="$big_ms" -v small="$small_ms" \
  -v n="$(wc -l <"$work/ours")" -v rounds="$rounds" 'BEGIN {
  mb = bytes / 1e6
  ours_rate = bytes / (ours / 1000) / 1e9
  net = big - small
  probe_rate = (net > 0) ? bytes / (net / 1000) / 1e6 : 0
  gross_rate = bytes / (big / 1000) / 1e6
  printf "stream: %.1f MB (%d bytes), %d TS packets\n", mb, bytes, bytes / 188
  printf "quorvel TSParser::Parse, in memory (median of %d): %8.2f ms  %6.2f GB/s\n", n, ours, ours_rate
  printf "ffprobe -show_packets (median of %d):             %8.1f ms  %6.1f MB/s gross\n", rounds, big, gross_rate
  printf "ffprobe start-up on a 31 KB segment (median of %d): %6.1f ms\n", 2 * rounds, small
  printf "ffprobe net of start-up:                          %8.1f ms  %6.1f MB/s\n", net, probe_rate
  if (net > 0) printf "ratio (ffprobe net time / quorvel time):           %8.0fx\n", net / ours
}'
