#!/usr/bin/env bash
# Compares the service with nginx and h2o side by side, in one network
# namespace of its own: GET /ping over HTTP/1.1 keep-alive and over HTTP/2
# (prior knowledge), then the memory held per idle keep-alive connection.
# Rounds alternate between the servers; medians and ratios are printed.
#
# Usage (as root, after `cmake --preset release && cmake --build --preset release`):
#   bench/http/compare.sh [rounds] [seconds per run]
set -euo pipefail
if [ -z "${CORVANE_BENCH_NETNS:-}" ]; then
  exec unshare -n env CORVANE_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

ROUNDS=${1:-5}
SECONDS_PER_RUN=${2:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SERVICE=${CORVANE_SERVICE:-$ROOT/build/release/src/service/linux/corvane-helper-service}
[ -x "$SERVICE" ] || { echo "build the release preset first ($SERVICE)" >&2; exit 1; }
for tool in h2load nginx h2o python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: scripts/setup.sh bench" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)"

WORK=$(mktemp -d)
chmod 755 "$WORK"
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
[ -n "${CORVANE_BENCH_DEBUG:-}" ] && trap 'cat "$WORK"/h2o.out; cleanup' EXIT

# The same 64 bytes everywhere: the service's ping body is its digest.
"$SERVICE" 2>"$WORK/service.err" &
SERVICE_PID=$!
PIDS+=("$SERVICE_PID")
for _ in $(seq 100); do
  BODY=$(python3 -c 'import urllib.request;print(urllib.request.urlopen("http://127.0.0.1:47890/ping").read().decode())' 2>/dev/null) && break
  sleep 0.1
done
[ ${#BODY} -eq 64 ] || { echo "service did not answer /ping" >&2; exit 1; }

mkdir -p "$WORK/docroot" "$WORK/nginx"
printf '%s' "$BODY" >"$WORK/docroot/ping"
chmod -R a+rX "$WORK/docroot"

cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
worker_rlimit_nofile 20000;
daemon off;
master_process on;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 12000; }
http {
  access_log off;
  keepalive_timeout 3600s;
  keepalive_requests 100000000;
  client_body_temp_path $WORK/nginx;
  server {
    listen 127.0.0.1:8081;
    listen 127.0.0.1:8083 http2;
    location /ping { default_type "text/plain; charset=utf-8"; return 200 "$BODY"; }
  }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
PIDS+=($!)
NGINX_MASTER=$!

cat >"$WORK/h2o.conf" <<CONF
user: nobody
num-threads: 2
max-connections: 12000
http1-request-timeout: 3600
http2-idle-timeout: 3600
listen:
  host: 127.0.0.1
  port: 8082
hosts:
  default:
    paths:
      /:
        file.dir: $WORK/docroot
CONF
h2o -c "$WORK/h2o.conf" >"$WORK/h2o.out" 2>&1 &
PIDS+=($!)
H2O_PID=$!
sleep 1.5

declare -A H1_URL=([service]=http://127.0.0.1:47890/ping [nginx]=http://127.0.0.1:8081/ping [h2o]=http://127.0.0.1:8082/ping)
declare -A H2_URL=([service]=http://127.0.0.1:47890/ping [nginx]=http://127.0.0.1:8083/ping [h2o]=http://127.0.0.1:8082/ping)
for server in service nginx h2o; do
  curl -sf "${H1_URL[$server]}" | cmp -s - "$WORK/docroot/ping" || { echo "$server: wrong /ping over HTTP/1.1" >&2; exit 1; }
  curl -sf --http2-prior-knowledge "${H2_URL[$server]}" | cmp -s - "$WORK/docroot/ping" ||
    { echo "$server: wrong /ping over HTTP/2" >&2; exit 1; }
done

rate() {  # h2load arguments... -> requests per second, or 0 when any failed
  local out
  out=$(h2load "$@" 2>&1)
  if ! grep -q ' 0 failed, 0 errored' <<<"$out"; then
    echo "h2load $*: failures" >&2
    grep -E 'requests:' <<<"$out" >&2
  fi
  sed -n 's/^finished in .*, \([0-9.]*\) req\/s.*/\1/p' <<<"$out"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

declare -A RESULTS
for round in $(seq "$ROUNDS"); do
  for server in service nginx h2o; do
    RESULTS[h1,$server]+="$(rate --h1 -c 64 -D "$SECONDS_PER_RUN" --warm-up-time 1 "${H1_URL[$server]}") "
    RESULTS[h2,$server]+="$(rate -c 64 -m 10 -D "$SECONDS_PER_RUN" --warm-up-time 1 "${H2_URL[$server]}") "
  done
  echo "round $round done" >&2
done

report() {  # label key
  local s n h best
  s=$(tr ' ' '\n' <<<"${RESULTS[$2,service]}" | grep . | median)
  n=$(tr ' ' '\n' <<<"${RESULTS[$2,nginx]}" | grep . | median)
  h=$(tr ' ' '\n' <<<"${RESULTS[$2,h2o]}" | grep . | median)
  best=$(awk -v a="$n" -v b="$h" 'BEGIN {print (a > b ? a : b)}')
  printf '%-34s service %10.0f  nginx %10.0f  h2o %10.0f  service/best peer %.2fx\n' "$1" "$s" "$n" "$h" \
    "$(awk -v a="$s" -v b="$best" 'BEGIN {print a / b}')"
}
echo "median req/s over $ROUNDS rounds of ${SECONDS_PER_RUN}s (64 connections):"
report "GET /ping HTTP/1.1 keep-alive" h1
report "GET /ping HTTP/2, 10 streams each" h2

nginx_workers=$(pgrep -P "$NGINX_MASTER" | tr '\n' ' ')
IDLE=${CORVANE_IDLE_CONNECTIONS:-5000}
s=$(python3 "$HERE/idle_memory.py" 47890 "$IDLE" "$SERVICE_PID")
n=$(python3 "$HERE/idle_memory.py" 8081 "$IDLE" $nginx_workers)
h=$(python3 "$HERE/idle_memory.py" 8082 "$IDLE" "$H2O_PID")
printf 'RSS per idle keep-alive connection (%d connections): service %.0f B  nginx %.0f B  h2o %.0f B  service/nginx %.2fx\n' \
  "$IDLE" "$s" "$n" "$h" "$(awk -v a="$s" -v b="$n" 'BEGIN {print (b > 0 ? a / b : 0)}')"
