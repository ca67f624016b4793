#!/usr/bin/env bash
# Whole-process timing with hyperfine: `quorvel manifest --output json URL` on the generated
# 100,000-segment playlist served from 127.0.0.1 (nginx, else python3 -m http.server), against
# node + m3u8-parser reading the same file from disk and printing its segment count (curl's
# download of the URL is timed too, to show the transfer's share); then `quorvel version` next
# to `curl --version`.
#
#   bench/manifest_process.sh [QUORVEL] [BUILD_DIR]
#     QUORVEL    the quorvel binary (default /work/main/build/quorvel)
#     BUILD_DIR  where gen_playlist is built (default /tmp/build-bench)
#   env: RUNS (runs per manifest command, 20), VERSION_RUNS (200), SEGMENTS (100000)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(dirname "$here")"
quorvel="${1:-/work/main/build/quorvel}"
build="${2:-/tmp/build-bench}"
runs="${RUNS:-20}"
version_runs="${VERSION_RUNS:-200}"
segments="${SEGMENTS:-100000}"

for tool in node npm hyperfine python3 curl cmake; do  # nginx is optional
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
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

echo "installing m3u8-parser into $work ..." >&2
npm install --no-save --no-audit --no-fund --loglevel=error --prefix "$work" m3u8-parser \
  >/dev/null

# nginx workers drop root, and mktemp made the folder private.
chmod 755 "$work"
mkdir -p "$work/www"
playlist="$work/www/index.m3u8"
"$build/bench/gen_playlist" media "$playlist" "$segments"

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
echo "serving $playlist with $server_name at $url"
curl -sf -o /dev/null "$url"

peer=(node "$here/m3u8_parser_time.cjs" "$work" "$playlist" --count)
peer_count="$("${peer[@]}")"
[[ "$peer_count" == "$segments" ]] || { echo "m3u8-parser counted $peer_count" >&2; exit 1; }
"$quorvel" manifest --output json "$url" >"$work/quorvel.json"
echo "quorvel manifest --output json: $(wc -c <"$work/quorvel.json") bytes of output"

hyperfine -N --style basic --warmup 3 --runs "$runs" --export-json "$work/manifest.json" \
  -n "quorvel manifest --output json" "$quorvel manifest --output json $url" \
  -n "node + m3u8-parser (count)" "${peer[*]}" \
  -n "curl (download only, reference)" "curl -sf -o /dev/null $url" >"$work/manifest.txt"
hyperfine -N --style basic --warmup 10 --runs "$version_runs" --export-json "$work/version.json" \
  -n "quorvel version" "$quorvel version" \
  -n "curl --version" "curl --version" >"$work/version.txt"

node - "$work" "$segments" "$runs" "$version_runs" <<'JS'
const fs = require('fs');
const [dir, segments, runs, versionRuns] = process.argv.slice(2);
const load = (f) => JSON.parse(fs.readFileSync(`${dir}/${f}`, 'utf8')).results;
const ms = (s) => (s * 1000).toFixed(2).padStart(8);
const [q, p, c] = load('manifest.json');
const [qv, cv] = load('version.json');
const row = (r) => `${r.command.padEnd(34)} median ${ms(r.median)} ms  (mean ${ms(r.mean)} ± ${
  (r.stddev * 1000).toFixed(2)}, min ${ms(r.min)})`;
console.log(`whole process, ${segments}-segment playlist, ${runs} runs each (hyperfine):`);
console.log(row(q));
console.log(row(p));
console.log(row(c));
console.log(`ratio node+m3u8-parser / quorvel (medians): ${(p.median / q.median).toFixed(1)}x ` +
            '(goal: >= 10x)');
console.log('');
console.log(`start-up, ${versionRuns} runs each:`);
console.log(row(qv));
console.log(row(cv));
console.log(`quorvel version median ${(qv.median * 1000).toFixed(2)} ms (goal: < 5 ms)`);
JS
