#!/usr/bin/env bash
# A backend restarted under load: how soon user-api calls it again, and how often it tries to
# reach it while it is away. wrk drives the verify-token route (one user-backend call each);
# devbackend is killed, and for DOWN seconds a listener that accepts and drops every connection
# stands on its port and counts user-api's connection attempts; then devbackend starts again on
# the same port and the time until the route answers again is measured.
# Usage: bench/backend_restart.sh [down_seconds] [connections]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DOWN=${1:-10}
CONNS=${2:-16}
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port)
start_redis "$redis_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
backend_pid=${PIDS[-1]}
mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "RawPwdToRpc: false" "RedisConf: {host: \"127.0.0.1:$redis_port\"}" "${backends[@]}"

url=http://127.0.0.1:$api_port/v2/user/token/verify-token
body='{"token":"t","token_type":1}'
cat >"$BENCH_DIR/verify.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Wuvo-Req-From"] = "App"
LUA
answers() {
  curl -s -X POST -H 'Content-Type: application/json' -H 'X-Wuvo-Req-From: App' -d "$body" "$url" | grep -q '"code":200'
}
answers || { echo "the route does not answer before the restart" >&2; exit 1; }

wrk -t 2 -c "$CONNS" -d "$((DOWN + 30))s" -s "$BENCH_DIR/verify.lua" "$url" >/dev/null &
PIDS+=($!)
sleep 2
kill "$backend_pid"
wait "$backend_pid" 2>/dev/null || true

# The dead peer: each line of attempts.log is one connection attempt of user-api.
python3 - "$backend_port" "$BENCH_DIR/attempts.log" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(128)
with open(sys.argv[2], "a", buffering=1) as log:
    while True:
        c, _ = s.accept()
        c.close()
        log.write("attempt\n")
PY
peer_pid=$!
PIDS+=($peer_pid)
sleep "$DOWN"
kill "$peer_pid"
wait "$peer_pid" 2>/dev/null || true
attempts=$(wc -l <"$BENCH_DIR/attempts.log")

start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
back=$(date +%s%N)
for _ in $(seq 1 3000); do
  answers && break
  sleep 0.01
done
answers || { echo "the route did not answer within 30 s of the restart" >&2; exit 1; }
again=$(date +%s%N)

echo "connection attempts while the backend was away: $attempts in ${DOWN} s ($(ratio "$attempts" "$DOWN")/s)"
echo "called again $(( (again - back) / 1000000 )) ms after the backend was listening"
