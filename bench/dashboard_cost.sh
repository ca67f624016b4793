#!/usr/bin/env bash
# Whether a run's own cost grows with its length: CPU (user + system) of `quorvel analyze
# PLAYLIST --segments N --no-ansi` (the dashboard path, a frame per segment) for 1,000 and
# 4,000 tiny segments, next to `--output json` for 4,000, against nginx on 127.0.0.1, in turns.
# Prints medians and the two ratios the instrument is held to: dashboard 4,000 / 1,000 (linear
# is 4x) and dashboard / JSON at 4,000.
#
#   bench/dashboard_cost.sh [QUORVEL]
#     QUORVEL  the quorvel binary (default /work/main/build/quorvel)
#   env: ROUNDS (5), KEEP (keep the temp dir)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
quorvel="${1:-/work/main/build/quorvel}"
rounds="${ROUNDS:-5}"

for tool in nginx curl python3 cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x "$quorvel" ]] || { echo "no quorvel binary at $quorvel" >&2; exit 1; }

source "$here/loopback.sh"
loopback_init dashboard
loopback_launcher
mkdir -p "$work/www"
head -c 1024 /dev/urandom >"$work/www/s.ts"
for n in 1000 4000; do
  {
    printf '#EXTM3U\n#EXT-X-TARGETDURATION:2\n'
    for ((i = 0; i < n; i++)); do printf '#EXTINF:2.0,\ns.ts?%d\n' "$i"; done
    printf '#EXT-X-ENDLIST\n'
  } >"$work/www/p$n.m3u8"
done
loopback_nginx "$work/www" p1000.m3u8

python3 - "$quorvel" "$base" "$rounds" "$work" <<'PY'
import os, statistics, subprocess, sys

quorvel, base, rounds, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
runs = {
    "dashboard 1000": [quorvel, "analyze", f"{base}/p1000.m3u8", "--segments", "1000", "--no-ansi"],
    "dashboard 4000": [quorvel, "analyze", f"{base}/p4000.m3u8", "--segments", "4000", "--no-ansi"],
    "json 4000": [quorvel, "analyze", f"{base}/p4000.m3u8", "--segments", "4000", "--output", "json"],
}


def cpu(argv):
    with open(os.devnull, "wb") as null:
        p = subprocess.run([os.path.join(work, "measure")] + argv, stdout=null,
                           stderr=subprocess.PIPE, check=True)
    code, wall, user, system, rss = p.stderr.decode().split("\n")[-2].split()
    if code != "0":
        sys.exit(f"{argv} exited {code}")
    return float(user) + float(system), int(rss) / 1024


times = {k: [] for k in runs}
rss = {k: [] for k in runs}
for _ in range(rounds):
    for name, argv in runs.items():
        c, r = cpu(argv)
        times[name].append(c)
        rss[name].append(r)
med = {k: statistics.median(v) for k, v in times.items()}
print(f"{rounds} rounds in turn; median CPU (user + system) and peak RSS")
for k in runs:
    print(f"  {k:15} {med[k]:7.3f} s   {statistics.median(rss[k]):6.1f} MiB")
print(f"  dashboard 4000 / 1000: {med['dashboard 4000'] / med['dashboard 1000']:.2f}x (target <= 4.8x)")
print(f"  dashboard / json at 4000: {med['dashboard 4000'] / med['json 4000']:.2f}x (target <= 3x)")
PY
