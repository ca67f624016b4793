#!/usr/bin/env bash
# Whether a long-running probe costs what a fresh one costs. Old monitors follow the sample
# origin's accelerated live stream from the start, one per path: the dashboard (`monitor
# --parse-segments --no-ansi`), `--output json`, and `--output jsonl` when the build has it,
# every one also serving /metrics when the build can. Once they have measured ROWS rows,
# fresh monitors of the same paths start beside them, and the CPU (user + system, from
# /proc/PID/stat) of all of them is taken over the same interval, so machine noise hits old
# and fresh alike. Prints old / fresh and the resident memory per path and size; the target
# is old / fresh <= 1.05. Where /metrics is served, each monitor's segment count is read from
# it at both ends of the interval: the rows each measured meanwhile, the sequence numbers it
# missed (a monitor that falls behind the stream measures fewer rows, and costs less), and the
# CPU per row.
#
#   bench/probe_flat.sh [BUILD]
#     BUILD  the build folder with quorvel and sample_origin (default /work/main/build)
#   env: SEGMENT_MS (50: segment length of the accelerated stream), SIZES ("2000 20000"),
#        INTERVAL (60: seconds measured at each size), WARM (5: seconds a fresh monitor runs
#        before the interval), EXTRA (more flags for every monitor), KEEP
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-/work/main/build}"
segment_ms="${SEGMENT_MS:-50}"
sizes="${SIZES:-2000 20000}"
interval="${INTERVAL:-60}"
warm="${WARM:-5}"

for bin in quorvel sample_origin; do
  [[ -x "$build/$bin" ]] || { echo "no $bin in $build" >&2; exit 1; }
done

source "$here/loopback.sh"
loopback_init probe
# The window must outlast a reload period (half the 1 s target duration) with room to spare.
window=$(( 2000 / segment_ms + 20 ))
"$build/sample_origin" --live --segment-ms "$segment_ms" --live-window "$window" \
  --port-file "$work/port" >"$work/origin.log" 2>&1 &
loopback_track $!
for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/ts/360p/index.m3u8"

python3 - "$build/quorvel" "$url" "$segment_ms" "$sizes" "$interval" "$warm" "${EXTRA:-}" \
  "$work" <<'PY'
import os, re, signal, subprocess, sys, time, urllib.request

quorvel, url, segment_ms, sizes, interval, warm, extra, work = sys.argv[1:]
segment_s = int(segment_ms) / 1000
sizes = [int(s) for s in sizes.split()]
interval, warm = float(interval), float(warm)
ticks = os.sysconf("SC_CLK_TCK")
paths = {
    "dashboard": ["--no-ansi"],
    "json": ["--output", "json"],
}
# The probe's outputs, where this build has them: JSON lines, and /metrics on every monitor.
help_text = subprocess.run([quorvel, "monitor", "--help"], capture_output=True, text=True).stdout
if "jsonl" in help_text:
    paths["jsonl"] = ["--output", "jsonl"]
metrics = ["--metrics-listen", "127.0.0.1:0"] if "--metrics-listen" in help_text else []
procs = []


def start(path):
    argv = [quorvel, "monitor", url, "--parse-segments", "--duration", "10h"] + paths[path] + metrics
    argv += extra.split()
    with open(f"{work}/monitor-{len(procs)}.err", "w") as err:
        p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err)
    p.log = err.name
    procs.append(p)
    return p


def counts(p):
    """Rows measured and sequence numbers missed so far, from the monitor's /metrics."""
    if not metrics:
        return None
    with open(p.log) as f:
        m = re.search(r"Metrics: (http://\S+)", f.read())
    if not m:
        return None
    with urllib.request.urlopen(m.group(1), timeout=5) as r:
        text = r.read().decode()
    def total(name):
        return sum(float(line.rsplit(" ", 1)[1]) for line in text.splitlines()
                   if line.startswith(name + "{"))
    return total("quorvel_segments_total"), total("quorvel_segments_missed_total")


def rss_mib(p):
    with open(f"/proc/{p.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def cpu(p):
    with open(f"/proc/{p.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


old = {path: start(path) for path in paths}
t0 = time.monotonic()
results = []
try:
    for rows in sizes:
        # The old monitors have measured about one row per segment published since t0.
        time.sleep(max(0.0, t0 + rows * segment_s - time.monotonic()))
        fresh = {path: start(path) for path in paths}
        time.sleep(warm)
        group = [(k, path, p) for k, g in (("old", old), ("fresh", fresh)) for path, p in g.items()]
        n0 = {(k, path): counts(p) for k, path, p in group}
        before = {(k, path): cpu(p) for k, path, p in group}
        time.sleep(interval)
        after = {(k, path): cpu(p) for k, path, p in group}
        n1 = {(k, path): counts(p) for k, path, p in group}
        for path in paths:
            o = after[("old", path)] - before[("old", path)]
            f = after[("fresh", path)] - before[("fresh", path)]
            results.append((rows, path, o, f))
            line = (f"  {rows:6d} rows  {path:9}  old {o * 1000 / interval * 60:7.0f} ms/min  "
                    f"fresh {f * 1000 / interval * 60:7.0f} ms/min  old/fresh {o / f:.3f}  "
                    f"RSS old {rss_mib(old[path]):5.1f} MiB fresh {rss_mib(fresh[path]):5.1f} MiB")
            a0, a1, b0, b1 = (n0[("old", path)], n1[("old", path)], n0[("fresh", path)],
                              n1[("fresh", path)])
            if None not in (a0, a1, b0, b1):
                ro, rf = a1[0] - a0[0], b1[0] - b0[0]
                line += (f"  rows old {ro:.0f} (at {a0[0]:.0f}, missed {a1[1] - a0[1]:.0f}) "
                         f"fresh {rf:.0f} (missed {b1[1] - b0[1]:.0f})")
                if ro > 0 and rf > 0:
                    line += f"  per row old/fresh {(o / ro) / (f / rf):.3f}"
            print(line, flush=True)
        for p in fresh.values():
            p.send_signal(signal.SIGTERM)
            p.wait()
finally:
    for p in procs:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
print(f"segments of {segment_ms} ms, {interval:.0f} s measured per size"
      f"{', /metrics served' if metrics else ''}; target old/fresh <= 1.05")
PY
