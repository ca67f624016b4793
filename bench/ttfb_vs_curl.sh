#!/usr/bin/env bash
# TTFB accuracy against a server-stamped delay, next to curl. A small server on 127.0.0.1 holds
# each answer back for the delay named in the path and stamps how long it really held it
# (X-Server-Delay-Us, measured from the end of the request head to just before the answer is
# written). The error of a client's TTFB is its TTFB minus that stamp: the loopback round trip,
# the server's own overhead and whatever the client adds. The segment fetcher (ttfb_probe) and
# `curl -w %{time_starttransfer}` each make COUNT requests per delay over one kept-alive
# connection, in alternating rounds; the script prints the median, 95th percentile and maximum
# error of each.
#
#   bench/ttfb_vs_curl.sh [BUILD_DIR]
#     BUILD_DIR  where ttfb_probe is built (default /tmp/build-bench)
#   env: DELAYS_MS ("0 5 20 100"), COUNT (requests per round, 20), ROUNDS (5)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
build="${1:-/tmp/build-bench}"
delays="${DELAYS_MS:-0 5 20 100}"
count="${COUNT:-20}"
rounds="${ROUNDS:-5}"

for tool in curl python3 cmake; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
if [[ ! -x "$build/bench/ttfb_probe" ]]; then
  echo "building ttfb_probe in $build ..." >&2
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON \
    -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target ttfb_probe >/dev/null
fi

source "$here/loopback.sh"
loopback_init ttfb

cat >"$work/server.py" <<'PY'
import socket, sys, threading, time

def serve(conn):
    buf = b""
    with conn:
        while True:
            while b"\r\n\r\n" not in buf:
                data = conn.recv(65536)
                if not data:
                    return
                buf += data
            head, buf = buf.split(b"\r\n\r\n", 1)
            start = time.perf_counter_ns()
            path = head.split(b" ", 2)[1].decode()
            delay_ms = float(path.rsplit("/", 1)[1]) if path.startswith("/delay/") else 0.0
            until = start + int(delay_ms * 1e6)
            while (left := until - time.perf_counter_ns()) > 0:
                time.sleep(left / 1e9)
            held_us = (time.perf_counter_ns() - start) // 1000
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Type: text/plain\r\n"
                         b"X-Server-Delay-Us: %d\r\n\r\ndone" % held_us)

srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
while True:
    c, _ = srv.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=serve, args=(c,), daemon=True).start()
PY
python3 -u "$work/server.py" >"$work/port" 2>"$work/server.log" &
server_pid=$!
loopback_track "$server_pid"
port=""
for _ in $(seq 100); do
  port="$(head -n1 "$work/port" 2>/dev/null || true)"
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || { echo "server did not start: $(cat "$work/server.log")" >&2; exit 1; }
base="http://127.0.0.1:$port"
echo "stamping server (pid $server_pid) at $base; $(curl --version | head -n1 | cut -d' ' -f1-2)"

python3 - "$build/bench/ttfb_probe" "$base" "$count" "$rounds" $delays <<'PY'
import statistics, subprocess, sys

probe, base, count, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
delays = sys.argv[5:]

def quorvel(url):
    out = subprocess.run([probe, url, str(count)], capture_output=True, text=True, check=True)
    return [float(t) - float(s) for t, s in (line.split() for line in out.stdout.splitlines())]

def curl(url):
    fmt = "%{time_starttransfer} %header{x-server-delay-us}\\n"
    argv = ["curl", "-s", "-w", fmt] + ["-o", "/dev/null", url] * count
    out = subprocess.run(argv, capture_output=True, text=True, check=True)
    return [float(t) * 1e6 - float(s) for t, s in (line.split() for line in out.stdout.splitlines())]

def pct(xs, p):
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]

print(f"{rounds} alternating rounds x {count} requests per client and delay; "
      "error = client TTFB - server stamp, in microseconds")
print(f"{'delay':>7} {'client':>8} {'median':>8} {'p95':>8} {'max':>8}")
worst = {"quorvel": 0.0, "curl": 0.0}
medians = {"quorvel": [], "curl": []}
for d in delays:
    url = f"{base}/delay/{d}"
    errs = {"quorvel": [], "curl": []}
    for r in range(rounds):
        order = [("quorvel", quorvel), ("curl", curl)]
        if r % 2:
            order.reverse()
        for name, fn in order:
            errs[name] += fn(url)
    for name in ("quorvel", "curl"):
        e = errs[name]
        med = statistics.median(e)
        medians[name].append(med)
        worst[name] = max(worst[name], pct(e, 95))
        print(f"{d + ' ms':>7} {name:>8} {med:8.0f} {pct(e, 95):8.0f} {max(e):8.0f}")
print(f"median error over the delays: quorvel {statistics.median(medians['quorvel']):.0f} us, "
      f"curl {statistics.median(medians['curl']):.0f} us; worst p95: quorvel "
      f"{worst['quorvel']:.0f} us, curl {worst['curl']:.0f} us (goal: median within 1000 us "
      "and no worse than curl)")
PY
