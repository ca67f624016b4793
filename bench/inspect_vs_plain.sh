#!/usr/bin/env bash
# What segment inspection costs, whole process: `quorvel analyze PLAYLIST --segments 1 --output
# json --detect-cdn=false --parse-segments` next to the same run without --parse-segments, on a
# 60 MB, 8 Mbit/s H.264 + AAC MPEG-TS segment from nginx on 127.0.0.1, in alternating pairs.
# Prints medians of wall time and peak RSS and the ratio / difference.
#
#   bench/inspect_vs_plain.sh [QUORVEL]
#     QUORVEL  the quorvel binary (default /work/main/build/quorvel)
#   env: PAIRS (11), TS_FILE (the stream; made with ffmpeg when missing,
#        default /tmp/quorvel-ts-bench.ts), KEEP (keep the temp dir)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
quorvel="${1:-/work/main/build/quorvel}"
pairs="${PAIRS:-11}"
file="${TS_FILE:-/tmp/quorvel-ts-bench.ts}"

for tool in nginx curl python3 cc ffmpeg; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x "$quorvel" ]] || { echo "no quorvel binary at $quorvel" >&2; exit 1; }

source "$here/loopback.sh"
bench_ts_file "$file"
loopback_init inspect
loopback_launcher
mkdir -p "$work/www"
ln -s "$file" "$work/www/big.ts"
printf '#EXTM3U\n#EXT-X-TARGETDURATION:60\n#EXTINF:60.0,\nbig.ts\n#EXT-X-ENDLIST\n' \
  >"$work/www/big.m3u8"
loopback_nginx "$work/www" big.m3u8

python3 - "$quorvel" "$base" "$pairs" "$work" "$(stat -c %s "$file")" <<'PY'
import json, os, statistics, subprocess, sys

quorvel, base, pairs, work, size = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
plain = [quorvel, "analyze", f"{base}/big.m3u8", "--segments", "1", "--output", "json",
         "--detect-cdn=false"]
runs = {"inspect": plain + ["--parse-segments"], "plain": plain}


def run(argv):
    p = subprocess.run([os.path.join(work, "measure")] + argv, capture_output=True, check=True)
    code, wall, user, system, rss = p.stderr.decode().split("\n")[-2].split()
    seg = json.loads(p.stdout)["segments"][0]
    if code != "0" or seg["size_bytes"] != size:
        sys.exit(f"{argv} exited {code} with {seg['size_bytes']} bytes")
    return float(wall) * 1e3, int(rss) / 1024, seg


for argv in runs.values():  # warm the page cache and the binary
    run(argv)
rows = {k: [] for k in runs}
for i in range(pairs):
    for name in (["inspect", "plain"] if i % 2 == 0 else ["plain", "inspect"]):
        wall, rss, seg = run(runs[name])
        rows[name].append((wall, rss))
        if name == "inspect" and "pts_start" not in seg:
            sys.exit("the inspected run read no timestamps")

med = lambda xs: statistics.median(xs)
w = {k: med([r[0] for r in v]) for k, v in rows.items()}
m = {k: med([r[1] for r in v]) for k, v in rows.items()}
print(f"{pairs} alternating pairs, {size / 1e6:.1f} MB segment; medians")
print(f"  wall, ms       inspect {w['inspect']:8.1f}   plain {w['plain']:8.1f}   ratio {w['inspect'] / w['plain']:.2f}x")
print(f"  peak RSS, MiB  inspect {m['inspect']:8.1f}   plain {m['plain']:8.1f}   difference {m['inspect'] - m['plain']:+.1f} MiB")
PY
