#!/usr/bin/env bash
# Times quorvel's playlist parser against the npm package m3u8-parser on the same generated
# 100,000-segment playlist, side by side in one run, and prints medians and the ratio.
#
#   bench/compare_m3u8_parser.sh [BUILD_DIR]        (default /tmp/build-bench)
#   env: RUNS (warm parses per process, 31), WARMUP (5), ROUNDS (warm processes each, 3),
#        COLD (fresh processes each for the first-parse time, 5), SEGMENTS (100000),
#        M3U8_PARSER_VERSION (7.2.0), M3U8_PARSER_DIR (a folder where it is installed already)
#
# BUILD_DIR is configured with -DQUORVEL_BENCH=ON and built when the helpers are missing.
# m3u8-parser is installed into a temporary folder that is removed on exit.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${1:-/tmp/build-bench}"
runs="${RUNS:-31}"
warmup="${WARMUP:-5}"
rounds="${ROUNDS:-3}"
cold="${COLD:-5}"
segments="${SEGMENTS:-100000}"

for tool in node npm cmake; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

if [[ ! -x "$build/bench/parse_timing" || ! -x "$build/bench/gen_playlist" ]]; then
  echo "building bench helpers in $build ..." >&2
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON \
    -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target parse_timing gen_playlist >/dev/null
fi

work="$(mktemp -d /tmp/quorvel-m3u8cmp.XXXXXX)"
trap 'rm -rf "$work"' EXIT

modules="${M3U8_PARSER_DIR:-}"
if [[ -z "$modules" ]]; then
  modules="$work"
  echo "installing m3u8-parser@${M3U8_PARSER_VERSION:-7.2.0} into $work ..." >&2
  npm install --no-save --no-audit --no-fund --loglevel=error --prefix "$work" \
    "m3u8-parser@${M3U8_PARSER_VERSION:-7.2.0}" >/dev/null
fi
peer_version="$(node -p \
  "require(require.resolve('m3u8-parser/package.json', {paths: ['$modules']})).version")"

playlist="$work/media.m3u8"
"$build/bench/gen_playlist" media "$playlist" "$segments"

peer=(node "$here/m3u8_parser_time.cjs" "$modules" "$playlist")
ours=("$build/bench/parse_timing" "$playlist")

# Alternate the two so that load on a shared machine hits both alike.
: >"$work/ours_cold" >"$work/peer_cold" >"$work/ours_warm" >"$work/peer_warm"
for ((i = 0; i < cold; i++)); do
  "${ours[@]}" 1 0 >>"$work/ours_cold"
  "${peer[@]}" 1 0 >>"$work/peer_cold"
done
for ((i = 0; i < rounds; i++)); do
  "${ours[@]}" "$runs" "$warmup" >>"$work/ours_warm"
  "${peer[@]}" "$runs" "$warmup" >>"$work/peer_warm"
done

node - "$work" "$segments" "$peer_version" "$runs" "$warmup" "$rounds" "$cold" <<'JS'
const fs = require('fs');
const [dir, segArg, peerVersion, runs, warmup, rounds, cold] = process.argv.slice(2);
const segments = Number(segArg);
const read = (name) =>
  fs.readFileSync(`${dir}/${name}`, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const rows = {};
for (const who of ['ours', 'peer']) {
  const c = read(`${who}_cold`);
  const w = read(`${who}_warm`);
  for (const r of [...c, ...w]) {
    if (r.items !== segments) throw new Error(`${who} parsed ${r.items} segments, not ${segments}`);
  }
  rows[who] = {
    cold: median(c.map((r) => r.cold_us)) / segments,
    warm: median(w.map((r) => r.median_us)) / segments,
    warmRounds: w.map((r) => (r.median_us / segments).toFixed(3)).join(' '),
  };
}
const fmt = (x) => x.toFixed(3).padStart(9);
console.log(`playlist: ${segments} segments; m3u8-parser ${peerVersion}, node ${process.version}`);
console.log(`warm: median of ${rounds} processes x (median of ${runs} after ${warmup} warm-up)`);
console.log(`cold: median over ${cold} fresh processes of the first parse`);
console.log('');
console.log('                      cold µs/seg   warm µs/seg   (warm per process)');
for (const [label, r] of [['quorvel Parse', rows.ours], ['m3u8-parser (node)', rows.peer]]) {
  console.log(`${label.padEnd(18)}    ${fmt(r.cold)}     ${fmt(r.warm)}     ${r.warmRounds}`);
}
console.log('');
const warmRatio = rows.peer.warm / rows.ours.warm;
const coldRatio = rows.peer.cold / rows.ours.cold;
console.log(`ratio m3u8-parser / quorvel: warm ${warmRatio.toFixed(1)}x, ` +
            `cold ${coldRatio.toFixed(1)}x (goal: >= 10x)`);
console.log(`quorvel warm: ${(rows.ours.warm * 1000).toFixed(0)} ns/segment (goal: <= 120)`);
JS
