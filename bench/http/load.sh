#!/usr/bin/env bash
# The load the service must hold, in a network namespace of its own:
#   1,000 concurrent connections and 1,000,000 requests with none failed
#   (HTTP/1.1, then HTTP/2), and 2,000 slow clients sending a head one byte
#   per second while others are served. The service must still run at the end.
# Usage (as root, after building the release preset): bench/http/load.sh [requests]
set -euo pipefail
if [ -z "${CORVANE_BENCH_NETNS:-}" ]; then
  exec unshare -n env CORVANE_BENCH_NETNS=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
REQUESTS=${1:-1000000}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SERVICE=${CORVANE_SERVICE:-$ROOT/build/release/src/service/linux/corvane-helper-service}
ulimit -n "$(ulimit -Hn)"
"$SERVICE" &
SERVICE_PID=$!
trap 'kill $SERVICE_PID 2>/dev/null || true' EXIT
for _ in $(seq 100); do curl -sf http://127.0.0.1:47890/ping >/dev/null && break; sleep 0.1; done

status=0
check() {  # label h2load-arguments...
  local label=$1 out
  shift
  out=$(h2load "$@" 2>&1)
  if grep -q " $REQUESTS succeeded, 0 failed, 0 errored" <<<"$out"; then
    echo "$label: $REQUESTS succeeded, 0 failed ($(sed -n 's/^finished in \(.*\), \([0-9.]*\) req\/s.*/\1, \2 req\/s/p' <<<"$out"))"
  else
    echo "$label: FAILURES"; grep -E '^requests:' <<<"$out"; status=1
  fi
}
check "HTTP/1.1, 1000 connections" --h1 -n "$REQUESTS" -c 1000 -t 2 http://127.0.0.1:47890/ping
check "HTTP/2, 1000 connections" -n "$REQUESTS" -c 1000 -m 10 -t 2 http://127.0.0.1:47890/ping
python3 "$HERE/slow_clients.py" 2000 100000 || status=1
kill -0 $SERVICE_PID && echo "service still running" || { echo "service died"; status=1; }
exit $status
