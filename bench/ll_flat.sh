#!/usr/bin/env bash
# CPU of `monitor --low-latency` over a long run: does its cost per minute grow with the
# parts it has measured?
#
# One monitor follows sample_origin --low-latency (0.5 s parts) for DURATION; its CPU time
# (utime + stime from /proc, in clock ticks) is read every STEP seconds. The first and the
# last third of the run are set side by side. Machines are noisy, so a fresh monitor starts
# beside it for the last third, as the peer whose CPU over the same interval the old one's is
# held against. RSS of both at the end.
#
#   bench/ll_flat.sh [BUILD]        env: DURATION (1800 s), STEP (30 s)
set -euo pipefail
build=${1:-/work/main/build}
duration=${DURATION:-1800}
step=${STEP:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/loopback.sh"
loopback_init ll-flat
loopback_origin "$build" "$root/examples/sample-stream" --low-latency
url="$base/fmp4/240p/index.m3u8"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/VmRSS/ {printf "%.1f MiB", $2 / 1024}' "/proc/$1/status"; }

"$build/quorvel" monitor "$url" --low-latency --output json --duration "$((duration + 60))s" \
  >/dev/null 2>&1 &
old=$!
loopback_track "$old"
third=$((duration / 3))
samples=()
start=$(date +%s)
fresh=
fresh_start=0
old_at_fresh=0
while (($(date +%s) - start < duration)); do
  sleep "$step"
  samples+=("$(ticks "$old")")
  if [[ -z $fresh ]] && (($(date +%s) - start >= 2 * third)); then
    "$build/quorvel" monitor "$url" --low-latency --output json --duration "$((third + 60))s" \
      >/dev/null 2>&1 &
    fresh=$!
    loopback_track "$fresh"
    sleep 5  # past its start-up
    fresh_start=$(ticks "$fresh")
    old_at_fresh=$(ticks "$old")
  fi
done
old_end=$(ticks "$old")
fresh_end=$(ticks "$fresh")
n=${#samples[@]}
per=$((n / 3))
first=$((samples[per - 1]))
last=$((samples[n - 1] - samples[n - 1 - per]))
echo "monitor --low-latency, ${duration}s, CPU ticks per third: first $first, last $last," \
  "last/first $(awk -v a="$last" -v b="$first" 'BEGIN {printf "%.3f", b ? a / b : 0}')"
echo "side by side over the last third: old $((old_end - old_at_fresh)), fresh" \
  "$((fresh_end - fresh_start)), old/fresh $(awk -v a="$((old_end - old_at_fresh))" \
    -v b="$((fresh_end - fresh_start))" 'BEGIN {printf "%.3f", b ? a / b : 0}')"
echo "RSS: old $(rss "$old"), fresh $(rss "$fresh")"
