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
#        INTERVAL (60: seconds of one measured window), ROUNDS (1: windows back to back at
#        each size, reported one by one and as the median of their ratios), COPIES (1:
#        monitors per path and age, started at random offsets and summed; see below), WARM (5:
#        seconds a fresh monitor runs before the first window), EXTRA (more flags for every
#        monitor), KEEP
#
# Every monitor reloads twice a second and then fetches the new segments in one burst, so
# two monitors whose bursts fall close together compete for a core and its caches, and most
# likely the one that runs second finds the shared libraries' code warm: monitors of the same
# age came out up to 7 % apart over one window. COPIES above 1 averages that over several
# start offsets. The sample origin has workers for COPIES up to 4 (24 monitors).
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
loopback_live_origin "$build" "$segment_ms"

python3 - "$build/quorvel" "$url" "$segment_ms" "$sizes" "$interval" "$warm" "${EXTRA:-}" \
  "$work" "${ROUNDS:-1}" "${COPIES:-1}" <<'PY'
import os, random, re, signal, statistics, subprocess, sys, time, urllib.request

quorvel, url, segment_ms, sizes, interval, warm, extra, work, rounds, copies = sys.argv[1:]
rounds, copies = int(rounds), int(copies)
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


def start_all():
    """COPIES monitors of every path, each started at a random point of a reload period."""
    group = {path: [] for path in paths}
    for _ in range(copies):
        for path in paths:
            if copies > 1:
                time.sleep(random.uniform(0, 0.5))
            group[path].append(start(path))
    return group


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


def cpu(p, system_only=False):
    """User + system CPU seconds, or the system (kernel) part alone."""
    with open(f"/proc/{p.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[12]) + (0 if system_only else int(fields[11]))) / ticks


def sample(group):
    """CPU seconds, rows and missed sequence numbers, each summed over the group's copies."""
    out = {}
    for path, ps in group.items():
        c = [counts(p) for p in ps]
        n = None if None in c else (sum(x[0] for x in c), sum(x[1] for x in c))
        out[path] = (sum(cpu(p) for p in ps), n, sum(cpu(p, True) for p in ps))
    return out


old = start_all()
t0 = time.monotonic()
try:
    for rows in sizes:
        # The old monitors have measured about one row per segment published since t0.
        time.sleep(max(0.0, t0 + rows * segment_s - time.monotonic()))
        fresh = start_all()
        time.sleep(warm)
        windows = {path: [] for path in paths}
        for r in range(rounds):
            o0, f0 = sample(old), sample(fresh)
            time.sleep(interval)
            o1, f1 = sample(old), sample(fresh)
            for path in paths:
                o = o1[path][0] - o0[path][0]
                f = f1[path][0] - f0[path][0]
                windows[path].append((o, f))
                rss_o = statistics.median(rss_mib(p) for p in old[path])
                rss_f = statistics.median(rss_mib(p) for p in fresh[path])
                per_min = 60 / interval / copies
                line = (f"  {rows:6d} rows  {path:9}  old {o * 1000 * per_min:7.0f} ms/min  "
                        f"fresh {f * 1000 * per_min:7.0f} ms/min  old/fresh {o / f:.3f}  "
                        f"RSS old {rss_o:5.1f} MiB fresh {rss_f:5.1f} MiB")
                if None not in (o0[path][1], o1[path][1], f0[path][1], f1[path][1]):
                    ro = o1[path][1][0] - o0[path][1][0]
                    rf = f1[path][1][0] - f0[path][1][0]
                    line += (f"  rows old {ro / copies:.0f} (at {o0[path][1][0] / copies:.0f}, "
                             f"missed {(o1[path][1][1] - o0[path][1][1]) / copies:.0f}) "
                             f"fresh {rf / copies:.0f} "
                             f"(missed {(f1[path][1][1] - f0[path][1][1]) / copies:.0f})")
                    if ro > 0 and rf > 0:
                        line += f"  per row old/fresh {(o / ro) / (f / rf):.3f}"
                so = o1[path][2] - o0[path][2]
                sf = f1[path][2] - f0[path][2]
                line += (f"  of it system old {so * 1000 * per_min:.0f} "
                         f"fresh {sf * 1000 * per_min:.0f} ms/min")
                print(line, flush=True)
        if rounds > 1:
            for path in paths:
                ratios = [o / f for o, f in windows[path] if f > 0]
                o = sum(o for o, _ in windows[path])
                f = sum(f for _, f in windows[path])
                print(f"  {rows:6d} rows  {path:9}  {rounds} windows: old/fresh median "
                      f"{statistics.median(ratios):.3f} (from {min(ratios):.3f} to "
                      f"{max(ratios):.3f}), all windows {o / f:.3f}", flush=True)
        for ps in fresh.values():
            for p in ps:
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
print(f"segments of {segment_ms} ms, {rounds} x {interval:.0f} s measured per size, "
      f"{copies} monitor(s) per path and age (figures per monitor)"
      f"{', /metrics served' if metrics else ''}; target old/fresh <= 1.05")
PY
