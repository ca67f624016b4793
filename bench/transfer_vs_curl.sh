#!/usr/bin/env bash
# One segment download, whole process, against curl: `quorvel analyze PLAYLIST --segments 1
# --output json --detect-cdn=false` (playlist plus one segment) next to `curl -s -o /dev/null
# SEGMENT`, both against nginx on 127.0.0.1, in alternating pairs (the order flips every pair).
# Prints medians of wall time, segment throughput, CPU per GiB and peak RSS, and the ratios.
#
#   bench/transfer_vs_curl.sh [QUORVEL]
#     QUORVEL  the quorvel binary (default /work/main/build/quorvel)
#   env: PAIRS (pairs per size, 40), SIZES_MIB (segment sizes, "16 256"), KEEP (keep the temp dir)
#
# Each run goes through the launcher of loopback.sh (wait4's rusage of the child).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
quorvel="${1:-/work/main/build/quorvel}"
pairs="${PAIRS:-40}"
sizes="${SIZES_MIB:-16 256}"

for tool in nginx curl python3 cc; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x "$quorvel" ]] || { echo "no quorvel binary at $quorvel" >&2; exit 1; }

source "$here/loopback.sh"
loopback_init transfer
loopback_launcher
mkdir -p "$work/www"

for mib in $sizes; do
  head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/www/seg$mib.ts"
  printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\nseg%s.ts\n#EXT-X-ENDLIST\n' \
    "$mib" >"$work/www/seg$mib.m3u8"
done

first="$(set -- $sizes; echo "$1")"
loopback_nginx "$work/www" "seg$first.m3u8"
echo "$(curl --version | head -n1 | cut -d' ' -f1-2)"

python3 - "$quorvel" "$base" "$pairs" "$work" $sizes <<'PY'
import json, os, statistics, subprocess, sys

quorvel, base, pairs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
sizes = [int(s) for s in sys.argv[5:]]


def run(argv):
    """Wall seconds, CPU seconds (user + system), peak RSS in KiB and stdout of one child."""
    p = subprocess.run([os.path.join(work, "measure")] + argv, capture_output=True, check=True)
    code, wall, user, system, rss = p.stderr.decode().split("\n")[-2].split()
    text = p.stdout.decode()
    if code != "0":
        sys.exit(f"{argv[0]} exited {code}: {text[:400]}")
    return float(wall), float(user) + float(system), int(rss), text


def med(xs):
    return statistics.median(xs)


print(f"{pairs} alternating pairs per size; medians (min..max of the per-run values)")
for mib in sizes:
    nbytes = mib * 1024 * 1024
    q_argv = [quorvel, "analyze", f"{base}/seg{mib}.m3u8", "--segments", "1", "--output",
              "json", "--detect-cdn=false"]
    c_argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{size_download} %{speed_download}",
              f"{base}/seg{mib}.ts"]
    for argv in (q_argv, c_argv):  # warm the page cache and the binaries
        run(argv)
    rows = {"quorvel": [], "curl": []}
    for i in range(pairs):
        order = [("quorvel", q_argv), ("curl", c_argv)]
        if i % 2:
            order.reverse()
        for name, argv in order:
            wall, cpu, rss, text = run(argv)
            if name == "quorvel":
                seg = json.loads(text)["segments"][0]
                if seg["size_bytes"] != nbytes or seg["http_status"] != 200:
                    sys.exit(f"quorvel fetched {seg['size_bytes']} bytes, status {seg['http_status']}")
                inner = seg["throughput_kbps"] * 1000 / 8
            else:
                got, speed = text.split()
                if int(got) != nbytes:
                    sys.exit(f"curl fetched {got} bytes")
                inner = float(speed)
            rows[name].append((wall, cpu, rss, inner))

    def stats(name):
        r = rows[name]
        return {
            "wall_ms": [x[0] * 1e3 for x in r],
            "gbps": [nbytes / x[0] / 1e9 for x in r],
            "inner_gbps": [x[3] / 1e9 for x in r],
            "cpu_s_per_gib": [x[1] / (nbytes / 2**30) for x in r],
            "rss_mib": [x[2] / 1024 for x in r],
        }

    q, c = stats("quorvel"), stats("curl")
    print(f"\n{mib} MiB segment")
    print(f"  {'':26}{'quorvel':>24}{'curl':>24}{'ratio q/c':>11}")
    labels = [
        ("wall_ms", "process wall, ms", "{:.1f}"),
        ("gbps", "throughput (process), GB/s", "{:.2f}"),
        ("inner_gbps", "throughput (own), GB/s", "{:.2f}"),
        ("cpu_s_per_gib", "CPU, s/GiB", "{:.3f}"),
        ("rss_mib", "peak RSS, MiB", "{:.1f}"),
    ]
    for key, label, fmt in labels:
        def cell(xs):
            return f"{fmt.format(med(xs))} ({fmt.format(min(xs))}..{fmt.format(max(xs))})"
        ratio = med(q[key]) / med(c[key])
        print(f"  {label:26}{cell(q[key]):>24}{cell(c[key]):>24}{ratio:>10.2f}x")
    print(f"  peak RSS quorvel - curl: {med(q['rss_mib']) - med(c['rss_mib']):+.1f} MiB")
PY
