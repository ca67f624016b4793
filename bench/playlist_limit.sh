#!/usr/bin/env bash
# Peak memory of `quorvel manifest URL` against a playlist that never ends: a server on
# 127.0.0.1 makes segment lines on the fly (never holding the body), chunked without a
# Content-Length, or under a Content-Length announcing 1 GiB. The run must refuse it with
# "playlist larger than 64 MiB (--max-playlist-size)", exit 1, and peak under 64 + 16 MiB.
#
#   bench/playlist_limit.sh [QUORVEL]        (default /work/main/build/quorvel)
#   env: RUNS (per body kind, 5)
set -euo pipefail

quorvel="${1:-/work/main/build/quorvel}"
runs="${RUNS:-5}"
[[ -x /usr/bin/time ]] || { echo "missing: GNU time (apt-get install time)" >&2; exit 1; }
[[ -x "$quorvel" ]] || { echo "no quorvel binary at $quorvel" >&2; exit 1; }

work="$(mktemp -d /tmp/quorvel-limit.XXXXXX)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

cat >"$work/server.py" <<'PY'
import http.server, socketserver, sys

BLOCK = b"".join(b"#EXTINF:4.000,title %d\n#EXT-X-BYTERANGE:1000@%d\nmedia/part.ts\n" % (i, i)
                 for i in range(1000))
ANNOUNCED = 1 << 30

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        chunked = self.path.startswith("/chunked")
        self.send_response(200)
        self.send_header("Content-Type", "application/vnd.apple.mpegurl")
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(ANNOUNCED))
        self.end_headers()
        sent = 0
        try:
            head = b"#EXTM3U\n#EXT-X-TARGETDURATION:4\n"
            for data in [head] + [BLOCK] * (ANNOUNCED // len(BLOCK)):
                if not chunked:
                    data = data[:ANNOUNCED - sent]
                out = b"%x\r\n%s\r\n" % (len(data), data) if chunked else data
                self.wfile.write(out)
                sent += len(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

srv = Server(("127.0.0.1", 0), Handler)
print(srv.server_address[1], flush=True)
srv.serve_forever()
PY
python3 -u "$work/server.py" >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.05; done
port="$(head -n1 "$work/port")"
[[ -n "$port" ]] || { echo "server did not start: $(cat "$work/server.log")" >&2; exit 1; }
echo "endless playlists from python (pid $server_pid) on 127.0.0.1:$port; quorvel: $quorvel"

want="Error: failed to fetch manifest: playlist larger than 64 MiB (--max-playlist-size)"
for kind in chunked announced; do
  rss=()
  walls=()
  for ((i = 0; i < runs; i++)); do
    set +e
    /usr/bin/time -f "%M %e" -o "$work/time" "$quorvel" manifest "http://127.0.0.1:$port/$kind.m3u8" \
      >/dev/null 2>"$work/err"
    code=$?
    set -e
    [[ "$code" == 1 ]] || { echo "$kind: exit $code, not 1" >&2; exit 1; }
    [[ "$(head -n1 "$work/err")" == "$want" ]] ||
      { echo "$kind: unexpected error: $(head -n1 "$work/err")" >&2; exit 1; }
    # GNU time puts "Command exited with non-zero status 1" before the figures.
    read -r kib secs < <(tail -n1 "$work/time")
    rss+=("$kib")
    walls+=("$secs")
  done
  python3 - "$kind" "${rss[*]}" "${walls[*]}" <<'PY'
import statistics, sys
kind, rss, walls = sys.argv[1], [int(x) for x in sys.argv[2].split()], [float(x) for x in sys.argv[3].split()]
peak = max(rss) / 1024
print(f"  {kind:9} refused, exit 1: peak RSS median {statistics.median(rss) / 1024:.1f} MiB, "
      f"max {peak:.1f} MiB (goal: < 80 MiB); wall median {statistics.median(walls) * 1000:.0f} ms")
sys.exit(0 if peak < 80 else 1)
PY
done
