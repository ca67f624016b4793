# Sourced by the whole-process benchmarks: a private work folder removed on exit, the
# servers they start stopped by pid, a launcher that measures one child, and nginx on
# 127.0.0.1 serving a folder.
#
#   loopback_init NAME        makes $work (/tmp/quorvel-NAME.XXXXXX) and the exit trap
#   loopback_launcher         builds $work/measure: `measure CMD...` prints on stderr
#                             "exit wall_s user_s sys_s maxrss_kib" of CMD (fork, exec, wait4;
#                             forking from python would charge python's memory to the child)
#   loopback_nginx ROOT PATH  nginx serving ROOT; sets $base once PATH answers
#   loopback_track PID        stops PID on exit as well
#   loopback_origin BUILD ARGS...
#                             BUILD's sample_origin with ARGS on a port it picks; sets $base
#                             once the port is written. Its standard error (the access log,
#                             with --access-log) goes to $work/origin.log
#   loopback_live_origin BUILD SEGMENT_MS
#                             BUILD's sample_origin live with SEGMENT_MS segments and a
#                             window that outlasts a reload period; sets $url to its TS
#                             360p media playlist
#   bench_ts_file FILE        makes FILE when missing: 60 s of 720p30 H.264 at a constant
#                             7.6 Mbit/s + AAC, about 60 MB of MPEG-TS

loopback_pids=()

loopback_init() {
  work="$(mktemp -d "/tmp/quorvel-$1.XXXXXX")"
  # nginx workers drop root, and mktemp made the folder private.
  chmod 755 "$work"
  trap loopback_cleanup EXIT
}

loopback_track() { loopback_pids+=("$1"); }

loopback_cleanup() {
  local pid
  for pid in "${loopback_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n "${KEEP:-}" ]] || rm -rf "$work"
}

loopback_origin() {
  local build="$1"
  shift
  rm -f "$work/port"
  "$build/sample_origin" "$@" --port-file "$work/port" >/dev/null 2>"$work/origin.log" &
  local pid=$!
  loopback_track "$pid"
  # The low-latency replay cuts its parts before it listens.
  for _ in $(seq 200); do
    [[ -s $work/port ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [[ ! -s $work/port ]]; then
    echo "sample_origin did not start: $(cat "$work/origin.log")" >&2
    return 1
  fi
  base="http://127.0.0.1:$(cat "$work/port")"
}

loopback_live_origin() {
  loopback_origin "$1" --live --segment-ms "$2" --live-window $((2000 / $2 + 20))
  url="$base/ts/360p/index.m3u8"
}

loopback_launcher() {
  cat >"$work/measure.c" <<'C'
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage ru;
  if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &b);
  fprintf(stderr, "%d %.6f %.6f %.6f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128,
          (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9,
          (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6,
          (double)ru.ru_stime.tv_sec + (double)ru.ru_stime.tv_usec / 1e6, ru.ru_maxrss);
  return 0;
}
C
  cc -O2 -o "$work/measure" "$work/measure.c"
}

loopback_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

loopback_nginx() {
  local root="$1" probe="$2" t="$work/nginx" port pid
  mkdir -p "$t"
  base=""
  # The port is free when asked for but may be taken before nginx binds it: retry.
  for _ in 1 2 3; do
    port="$(loopback_free_port)"
    cat >"$t/nginx.conf" <<NGINX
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
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/mp4 m4s mp4; }
  server { listen 127.0.0.1:$port; root $root; }
}
NGINX
    nginx -c "$t/nginx.conf" -p "$t" >"$t/server.log" 2>&1 &
    pid=$!
    for _ in $(seq 50); do
      if curl -sf -o /dev/null "http://127.0.0.1:$port/$probe"; then
        base="http://127.0.0.1:$port"
        loopback_track "$pid"
        echo "nginx (pid $pid) serving $root at $base" >&2
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "nginx did not start: $(cat "$t/server.log")" >&2
  return 1
}

bench_ts_file() {
  [[ -s "$1" ]] && return 0
  echo "making $1 (60 s of 720p30 H.264 at constant 7.6 Mbit/s + AAC 128 kbit/s) ..." >&2
  # Noise keeps the encoder from undershooting; HRD filler holds the rate constant.
  ffmpeg -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=60,noise=alls=12:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=60" \
    -c:v libx264 -preset ultrafast -g 60 -b:v 7600k -minrate 7600k -maxrate 7600k \
    -bufsize 3800k -x264-params nal-hrd=cbr -c:a aac -b:a 128k -f mpegts "$1"
}
