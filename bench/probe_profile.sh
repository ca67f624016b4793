#!/usr/bin/env bash
# Where an old probe's CPU goes against a fresh one's: N monitors follow the sample origin's
# accelerated live stream from the start; after ROWS rows N fresh ones start beside them,
# and `perf record` (cpu-clock, the only event a VM may offer) samples each group over the
# same WINDOW seconds. Prints each group's CPU (utime + stime ticks from /proc) over the
# window and rows measured, then its share by library and the allocator's functions, so
# that a cost that grows with the run shows as a share that differs.
#
#   bench/probe_profile.sh [BUILD]
#     BUILD  the build folder with quorvel and sample_origin (default /work/main/build)
#   env: SEGMENT_MS (10), ROWS (20000), N (4), WINDOW (90), FLAGS (monitor flags for the
#        path: "--output json"), KEEP (keep the perf data in the work folder)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-/work/main/build}"
segment_ms="${SEGMENT_MS:-10}"
rows="${ROWS:-20000}"
n="${N:-4}"
window="${WINDOW:-90}"
read -r -a flags <<<"${FLAGS:---output json}"
command -v perf >/dev/null || { echo "perf is not installed" >&2; exit 1; }

source "$here/loopback.sh"
loopback_init probe-profile
loopback_live_origin "$build" "$segment_ms"

start_group() {  # NAME: N monitors at random offsets within a reload period
  local i pids=()
  for i in $(seq "$n"); do
    "$build/quorvel" monitor "$url" --parse-segments --duration 10h "${flags[@]}" \
      --metrics-listen 127.0.0.1:0 >/dev/null 2>"$work/$1-$i.err" &
    loopback_track $!
    pids+=($!)
    sleep "0.$((RANDOM % 500))"
  done
  echo "${pids[*]}"
}
ticks() { for p in "$@"; do awk '{print $14 + $15}' "/proc/$p/stat"; done | awk '{ s += $1 } END { print s }'; }
measured() {  # NAME: rows the group's monitors have measured, from their /metrics
  local f total=0 u
  for f in "$work/$1"-*.err; do
    u=$(grep -o 'http://[^ ]*/metrics' "$f")
    total=$((total + $(curl -s "$u" | awk '/^quorvel_segments_total\{/ { s += $2 } END { print s + 0 }')))
  done
  echo "$total"
}

read -r -a old <<<"$(start_group old)"
sleep "$(awk -v r="$rows" -v s="$segment_ms" 'BEGIN { print r * s / 1000 }')"
read -r -a fresh <<<"$(start_group fresh)"
sleep 5
o0=$(ticks "${old[@]}") f0=$(ticks "${fresh[@]}") ro0=$(measured old) rf0=$(measured fresh)
perf record -q -e cpu-clock -F 1999 -p "$(IFS=,; echo "${old[*]}")" -o "$work/old.data" \
  -- sleep "$window" 2>/dev/null &
p1=$!
perf record -q -e cpu-clock -F 1999 -p "$(IFS=,; echo "${fresh[*]}")" -o "$work/fresh.data" \
  -- sleep "$window" 2>/dev/null &
p2=$!
wait "$p1" "$p2"
o1=$(ticks "${old[@]}") f1=$(ticks "${fresh[@]}") ro1=$(measured old) rf1=$(measured fresh)
echo "old:   $((o1 - o0)) ticks for $((ro1 - ro0)) rows (at $((ro0 / n)) rows each)"
echo "fresh: $((f1 - f0)) ticks for $((rf1 - rf0)) rows"
awk -v o=$((o1 - o0)) -v f=$((f1 - f0)) 'BEGIN { printf "old / fresh %.3f\n", o / f }'
for g in old fresh; do
  echo "== $g"
  perf report -i "$work/$g.data" --no-children --sort dso --stdio 2>/dev/null | grep '%' | head -6
  perf report -i "$work/$g.data" --no-children --sort sym --stdio 2>/dev/null |
    grep -E '\] (_int_malloc|malloc|cfree|_int_free|malloc_consolidate)' | head -6
done
