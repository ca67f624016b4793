#!/usr/bin/env bash
# Held time and part latency of `quorvel --low-latency` against the origin's own stamps.
#
# The sample origin serves its fMP4 ladder as a low-latency stream and logs, for every
# blocking reload, how long it held it (held-us) and, for every part, when it came out
# (published-ms). quorvel follows one rendition with --log-level debug, which prints its
# held time and part latency per reload and part; curl follows another rendition at the
# same time, as the peer, reading its own time_starttransfer of each blocking reload. Each
# figure is set against the origin's stamp of the same request:
#   held error     = client's time to first byte (from the request going out) - origin's
#                    held time
#   latency error  = quorvel's part latency - (published - due), due being the part's end in
#                    program time, so the error is how long after its publication the part's
#                    first byte arrived.
# Medians, and quorvel's held error against curl's.
#
#   bench/ll_timing.sh [BUILD]        env: DURATION (60s)
set -euo pipefail
build=${1:-/work/main/build}
duration=${DURATION:-60s}
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/loopback.sh"
loopback_init ll-timing
loopback_origin "$build" "$root/examples/sample-stream" --low-latency --access-log

python3 - "$base/fmp4/240p/index.m3u8" "$duration" >"$work/curl.txt" <<'PY' &
# The peer: blocking reloads for the next part, as a player sends them, timed by curl.
import re, subprocess, sys, time
url, duration = sys.argv[1], sys.argv[2]
seconds = float(duration.rstrip("s"))
body = subprocess.run(["curl", "-s", url], capture_output=True, text=True).stdout
def last_part(text):
    parts = re.findall(r'URI="part_(\d+)_(\d+)\.m4s"', text)
    return tuple(map(int, parts[-1]))
def complete(text, msn):
    return f"segment_{msn:03d}.m4s" in text
end = time.time() + seconds
msn, part = last_part(body)
while time.time() < end:
    want = (msn + 1, 0) if complete(body, msn) else (msn, part + 1)
    out = subprocess.run(
        ["curl", "-s", "-D", "-", "-o", "/dev/null", "-w", "\nSTART %{time_starttransfer} %{time_pretransfer}\n",
         f"{url}?_HLS_msn={want[0]}&_HLS_part={want[1]}"],
        capture_output=True, text=True).stdout
    held = re.search(r"(?i)x-origin-held-us: (\d+)", out)
    # From the request going out, as quorvel's reused connection has it: curl's connection
    # set-up (pretransfer) is taken off its first byte.
    start = re.search(r"START ([0-9.]+) ([0-9.]+)", out)
    if held and start:
        sent = (float(start.group(1)) - float(start.group(2))) * 1e6
        print(f"{want[0]}.{want[1]} {sent:.0f} {held.group(1)}")
    body = subprocess.run(["curl", "-s", url], capture_output=True, text=True).stdout
    msn, part = max(last_part(body), want)
PY
peer=$!
loopback_track "$peer"

"$build/quorvel" analyze "$base/fmp4/360p/index.m3u8" --live --low-latency --log-level debug \
  --duration "$duration" --output json >"$work/quorvel.json" 2>"$work/quorvel.err" || true
wait "$peer" || true
curl -s "$base/fmp4/360p/index.m3u8" >"$work/playlist.m3u8"

python3 - "$work" <<'PY'
import datetime, json, re, statistics, sys
work = sys.argv[1]
origin = open(f"{work}/origin.log").read().splitlines()
held, published = {}, {}
for line in origin:
    if "/fmp4/360p/index.m3u8" in line and "held-us=" in line:
        m = re.search(r"msn=(\d+) part=(\d+) held-us=(\d+)", line)
        held[(int(m[1]), int(m[2]))] = int(m[3])
    m = re.search(r"/fmp4/360p/part_(\d+)_(\d+)\.m4s .*published-ms=([0-9.]+)", line)
    if m:
        published[(int(m[1]), int(m[2]))] = float(m[3])
ours_held, ours_latency = {}, {}
for line in open(f"{work}/quorvel.err"):
    m = re.match(r"debug: blocking reload (\d+)\.(\d+) held (\d+) us", line)
    if m:
        ours_held[(int(m[1]), int(m[2]))] = int(m[3])
    m = re.match(r"debug: part (\d+)\.(\d+) latency ([-0-9.]+) ms", line)
    if m:
        ours_latency[(int(m[1]), int(m[2]))] = float(m[3])
# A part's due instant: its segment's date plus the parts up to its end.
text = open(f"{work}/playlist.m3u8").read()
pdt = {}
# Segment files repeat as the ladder loops: sequence numbers come from counting.
msn = int(re.search(r"#EXT-X-MEDIA-SEQUENCE:(\d+)", text)[1])
when = None
for line in text.splitlines():
    if line.startswith("#EXT-X-PROGRAM-DATE-TIME:"):
        stamp = line.split(":", 1)[1].replace("Z", "+00:00")
        when = datetime.datetime.fromisoformat(stamp).timestamp() * 1000
    elif line and not line.startswith("#"):
        if when is not None:
            pdt[msn] = when
        msn, when = msn + 1, None
if when is not None:
    pdt[msn] = when  # the segment being written
ref = max(pdt)
target = float(re.search(r"PART-TARGET=([0-9.]+)", text)[1]) * 1000
def due(key):
    return pdt[ref] + (key[0] - ref) * 2000 + (key[1] + 1) * target
held_err = [ours_held[k] / 1000 - held[k] / 1000 for k in ours_held if k in held]
lat_err = [ours_latency[k] - (published[k] - due(k)) for k in ours_latency if k in published]
curl = [line.split() for line in open(f"{work}/curl.txt")]
curl_err = [(int(start) - int(h)) / 1000 for _, start, h in curl]
med = statistics.median
print(f"blocking reloads: quorvel {len(held_err)} paired, curl {len(curl_err)}")
print(f"held error, median: quorvel {med(held_err):.3f} ms, curl {med(curl_err):.3f} ms "
      f"(quorvel - curl {med(held_err) - med(curl_err):+.3f} ms)")
print(f"part latency error, median: {med(lat_err):.3f} ms over {len(lat_err)} parts "
      f"(quorvel's latency median {med(ours_latency.values()):.3f} ms)")
PY
