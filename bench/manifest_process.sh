#!/usr/bin/env bash
# Whole process, side by side: `quorvel manifest --output json URL` on the generated
# 100,000-segment playlist served from 127.0.0.1 (nginx, else python3 -m http.server),
# against node + m3u8-parser reading the same file from disk and printing its segment count,
# with curl's plain download of the URL as a reference. The commands take turns, round after
# round, so load on a shared machine hits them alike; peak RSS comes from GNU time in runs of
# their own. `quorvel version` is run too: its peak RSS is the process's own footprint, and
# what `manifest` needs above it is set against the playlist's size.
#
#   bench/manifest_process.sh [QUORVEL] [BUILD_DIR]
#     QUORVEL    the quorvel binary (default /work/main/build/quorvel)
#     BUILD_DIR  where gen_playlist is built (default /tmp/build-bench)
#   env: ROUNDS (turns of the manifest commands, 10), VERSION_RUNS (30), SEGMENTS (100000),
#        UNIQUE_URIS (1: one URI per segment instead of one file per 100 byte ranges),
#        RICH (1: a chapter-long title on every #EXTINF, 9.90 MiB for 100,000 segments),
#        M3U8_PARSER_VERSION (7.2.0), M3U8_PARSER_DIR (a folder where it is installed already)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
quorvel="${1:-/work/main/build/quorvel}"
build="${2:-/tmp/build-bench}"
rounds="${ROUNDS:-10}"
version_runs="${VERSION_RUNS:-30}"
segments="${SEGMENTS:-100000}"
unique="${UNIQUE_URIS:-0}"
rich="${RICH:-0}"
peer_version="${M3U8_PARSER_VERSION:-7.2.0}"

for tool in node npm python3 curl cmake; do  # nginx is optional
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "missing: GNU time (apt-get install time)" >&2; exit 1; }
[[ -x "$quorvel" ]] || { echo "no quorvel binary at $quorvel" >&2; exit 1; }

if [[ ! -x "$build/bench/gen_playlist" ]]; then
  echo "building gen_playlist in $build ..." >&2
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BENCH=ON \
    -DQUORVEL_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target gen_playlist >/dev/null
fi

work="$(mktemp -d /tmp/quorvel-mproc.XXXXXX)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

modules="${M3U8_PARSER_DIR:-}"
if [[ -z "$modules" ]]; then
  modules="$work"
  echo "installing m3u8-parser@$peer_version into $work ..." >&2
  npm install --no-save --no-audit --no-fund --loglevel=error --prefix "$work" \
    "m3u8-parser@$peer_version" >/dev/null
fi
peer_installed="$(node -p \
  "require(require.resolve('m3u8-parser/package.json', {paths: ['$modules']})).version")"

# nginx workers drop root, and mktemp made the folder private.
chmod 755 "$work"
mkdir -p "$work/www"
playlist="$work/www/index.m3u8"
if [[ "$unique" == 1 ]]; then
  "$build/bench/gen_playlist" media "$playlist" "$segments" unique
elif [[ "$rich" == 1 ]]; then
  "$build/bench/gen_playlist" media "$playlist" "$segments" rich
else
  "$build/bench/gen_playlist" media "$playlist" "$segments"
fi

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

# nginx when installed: python's http.server is slow enough to dominate the client's time.
start_nginx() {
  local port="$1" conf="$work/nginx.conf" t="$work/nginx"
  mkdir -p "$t"
  cat >"$conf" <<NGINX
worker_processes 1;
daemon off;
pid $t/nginx.pid;
error_log $t/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $t; proxy_temp_path $t; fastcgi_temp_path $t;
  uwsgi_temp_path $t; scgi_temp_path $t;
  types { application/vnd.apple.mpegurl m3u8; }
  server { listen 127.0.0.1:$port; root $work/www; }
}
NGINX
  nginx -c "$conf" -p "$t" >"$work/server.log" 2>&1 &
  server_pid=$!
}

url=""
if command -v nginx >/dev/null; then
  server_name=nginx
  # The port is free when asked for but may be taken before nginx binds it: retry.
  for _ in 1 2 3; do
    port="$(free_port)"
    start_nginx "$port"
    for _ in $(seq 50); do
      if curl -sf -o /dev/null "http://127.0.0.1:$port/index.m3u8"; then
        url="http://127.0.0.1:$port/index.m3u8"
        break 2
      fi
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
else
  server_name="python3 http.server"
  # Port 0 lets the kernel pick a free port; the server prints the one it got.
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/www" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    port="$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$work/server.log" | head -n1)"
    if [[ -n "$port" ]]; then
      url="http://127.0.0.1:$port/index.m3u8"
      break
    fi
    sleep 0.05
  done
fi
[[ -n "$url" ]] || { echo "server did not start: $(cat "$work/server.log")" >&2; exit 1; }
echo "serving $playlist ($(wc -c <"$playlist") bytes) with $server_name at $url"
echo "quorvel: $quorvel; m3u8-parser $peer_installed, node $(node --version)"

peer_count="$(node "$here/m3u8_parser_time.cjs" "$modules" "$playlist" --count)"
[[ "$peer_count" == "$segments" ]] || { echo "m3u8-parser counted $peer_count" >&2; exit 1; }
"$quorvel" manifest --output json "$url" >"$work/quorvel.json"
grep -q "\"segment_count\": $segments" "$work/quorvel.json" ||
  { echo "quorvel did not count $segments segments: $(cat "$work/quorvel.json")" >&2; exit 1; }

python3 - "$quorvel" "$url" "$here/m3u8_parser_time.cjs" "$modules" "$playlist" \
  "$rounds" "$version_runs" "$work/rss" <<'PY'
import os, statistics, subprocess, sys, time

quorvel, url, peer_script, modules, playlist, rounds, version_runs, rss_file = sys.argv[1:]
rounds, version_runs = int(rounds), int(version_runs)
size = os.path.getsize(playlist)

def wall(argv):
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

def peak_rss(argv):
    """Peak RSS in KiB. Through GNU time: a child forked from this Python would count
    Python's own pages as its peak, GNU time's are below a megabyte."""
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file, *argv],
                   stdout=subprocess.DEVNULL, check=True)
    with open(rss_file) as f:
        return int(f.read().split()[-1])

commands = {
    "quorvel manifest --output json": [quorvel, "manifest", "--output", "json", url],
    "node + m3u8-parser (count)": ["node", peer_script, modules, playlist, "--count"],
    "curl (download only, reference)": ["curl", "-sf", "-o", "/dev/null", url],
}
for argv in commands.values():  # warm caches once
    wall(argv)
walls = {name: [] for name in commands}
rss = {name: [] for name in commands}
for _ in range(rounds):
    for name, argv in commands.items():
        walls[name].append(wall(argv))
    for name, argv in commands.items():
        rss[name].append(peak_rss(argv))
version_wall = [wall([quorvel, "version"]) for _ in range(version_runs)]
version_rss = [peak_rss([quorvel, "version"]) for _ in range(version_runs)]

med = statistics.median
print(f"\nwhole process, {rounds} rounds, commands in turn (median wall, median peak RSS):")
for name in commands:
    print(f"  {name:34} {med(walls[name]) * 1000:8.1f} ms  (min {min(walls[name]) * 1000:6.1f})"
          f"  {med(rss[name]) / 1024:6.1f} MiB")
q = walls["quorvel manifest --output json"]
p = walls["node + m3u8-parser (count)"]
print(f"  ratio node+m3u8-parser / quorvel (medians): {med(p) / med(q):.1f}x (goal: >= 10x)")
pairs = sorted(pw / qw for qw, pw in zip(q, p))
print(f"  ratio per round: min {pairs[0]:.1f}x, median {med(pairs):.1f}x, max {pairs[-1]:.1f}x")

vr = med(version_rss)
qr = med(rss["quorvel manifest --output json"])
print(f"\nquorvel version: {med(version_wall) * 1000:.2f} ms, {vr / 1024:.1f} MiB peak RSS "
      f"({version_runs} runs)")
print(f"manifest peak RSS above version's: {(qr - vr) / 1024:.1f} MiB = "
      f"{(qr - vr) * 1024 / size:.2f}x the playlist's {size / 1048576:.2f} MiB (goal: <= 1.5x)")
PY
