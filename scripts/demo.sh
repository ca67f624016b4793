#!/usr/bin/env bash
# Serves the bundled sample stream (examples/sample-stream) on 127.0.0.1 with the sample
# origin and runs `quorvel analyze` on it. Builds both programs first if needed.
#
#   scripts/demo.sh                      analyze the MPEG-TS ladder
#   scripts/demo.sh --fmp4 --faults      the fMP4 ladder, with failing and slow segments
#   scripts/demo.sh --live               a live replay of the stream, followed for 30 s
#   scripts/demo.sh -- --output json     anything after -- goes to quorvel
set -euo pipefail

usage() {
  cat <<'TXT'
Usage: scripts/demo.sh [options] [-- quorvel flags...]

Options:
  --fmp4       use the fragmented MP4 ladder (master-fmp4.m3u8) instead of MPEG-TS
  --live       serve the stream as a sliding live window and analyze it live (30 s)
  --cache      have the origin answer like a caching proxy (X-Cache, Age, Via)
  --faults     have the origin fail, cut and slow down some segments
  --no-shaping serve at loopback speed (by default the origin waits 25 ms before each
               segment and paces it to 20 Mbit/s, so the figures look like a real edge)
  --manifest   run `quorvel manifest` instead of `quorvel analyze`
  -h, --help   show this help

Environment:
  BUILD_DIR            build folder (default: build, beside scripts/)
  SAMPLE_ORIGIN_FLAGS  more flags for the origin, e.g. "--latency-ms 80 --access-log"
TXT
}

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
playlist=master.m3u8
command=analyze
live=false
latency_ms=25
rate_kbps=20000
origin_flags=()
quorvel_flags=()

while (($#)); do
  case $1 in
    --fmp4) playlist=master-fmp4.m3u8 ;;
    --live) live=true; origin_flags+=(--live) ;;
    --cache) origin_flags+=(--cache) ;;
    # Over ten segments: two 503s, one body cut in half, and a slower, more distant edge.
    --faults) origin_flags+=(--fail-every 4 --truncate-every 7); latency_ms=60 rate_kbps=3000 ;;
    --no-shaping) latency_ms=0 rate_kbps=0 ;;
    --manifest) command=manifest ;;
    -h | --help) usage; exit 0 ;;
    --) shift; quorvel_flags+=("$@"); break ;;
    *) echo "demo.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if ((latency_ms > 0 || rate_kbps > 0)); then
  origin_flags+=(--latency-ms "$latency_ms" --rate-kbps "$rate_kbps")
fi
if [[ $live == true && $command == analyze ]]; then quorvel_flags=(--live "${quorvel_flags[@]}"); fi
# shellcheck disable=SC2206 # word splitting of the extra flags is wanted
origin_flags+=(${SAMPLE_ORIGIN_FLAGS:-})

echo "demo.sh: building quorvel and the sample origin in $build"
if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target quorvel sample_origin -j "$(nproc)" >/dev/null

work=$(mktemp -d)
origin_pid=
cleanup() {
  if [[ -n $origin_pid ]]; then
    kill "$origin_pid" 2>/dev/null || true
    wait "$origin_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Port 0: the origin picks a free port, and writes it to the port file once it listens.
"$build/sample_origin" "$root/examples/sample-stream" --host 127.0.0.1 --port 0 \
  --port-file "$work/port" "${origin_flags[@]}" >"$work/origin.log" 2>&1 &
origin_pid=$!
for _ in $(seq 100); do
  [[ -s $work/port ]] && break
  if ! kill -0 "$origin_pid" 2>/dev/null; then
    echo "demo.sh: the sample origin did not start:" >&2
    cat "$work/origin.log" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -s $work/port ]] || { echo "demo.sh: the sample origin did not report its port" >&2; exit 1; }

url="http://127.0.0.1:$(<"$work/port")/$playlist"
echo "demo.sh: $(head -n 1 "$work/origin.log")${origin_flags[*]:+ with ${origin_flags[*]}}"
echo "demo.sh: quorvel $command $url ${quorvel_flags[*]}"
echo
status=0
"$build/quorvel" "$command" "$url" "${quorvel_flags[@]}" || status=$?
exit "$status"
