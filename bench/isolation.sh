#!/usr/bin/env bash
# Isolation under a stalled backend: 300 connections keep asking a route whose backend (the
# application service, here a listener that accepts and never answers) stalls past the request
# time-out, while the gateway's authentication check is loaded beside them. Prints the
# authentication figures with and without the stalled load, in one run, on loopback.
# Usage: bench/isolation.sh [stalled connections] [duration]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STALLED=${1:-300}
DUR=${2:-10s}
BUILD=${BUILD_DIR:-$ROOT/build}
ulimit -n 65536 2>/dev/null || true
cmake --build "$BUILD" --target user-api devbackend >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port); hole_port=$(free_port)
start_redis "$redis_port"

# The stalled backend: takes connections and never answers a byte.
python3 - "$hole_port" <<'PY' &
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(4096)
held = []
while True:
    held.append(s.accept()[0])
PY
PIDS+=($!)
wait_port "$hole_port"

start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"

start_user_api "$api_port" "$BUILD" "Timeout: 5000" "RawPwdToRpc: false" "UploadLog: false" \
  "RedisConf: {host: \"127.0.0.1:$redis_port\"}" \
  "UserRpcConf: {Endpoints: [\"127.0.0.1:$backend_port\"]}" \
  "OrganizationRpcConf: {Endpoints: [\"127.0.0.1:$backend_port\"]}" \
  "AuditLogRpcConf: {Endpoints: [\"127.0.0.1:$backend_port\"]}" \
  "ApplicationRpcConf: {Endpoints: [\"127.0.0.1:$hole_port\"], NonBlock: true, Timeout: 60000}"

# A live user token, written as the token service writes it.
token=bench-isolation-token
redis-cli -p "$redis_port" SET "wuvo:user:token:$token" 1 EX 3600 >/dev/null
write_auth_lua "$token"
cat >"$BENCH_DIR/stalled.lua" <<LUA
wrk.headers["X-Wuvo-Req-From"] = "App"
wrk.headers["X-Wuvo-App-Key"] = "1000001"
wrk.headers["X-Wuvo-User-Id"] = "1"
LUA
auth_url="http://127.0.0.1:$api_port/v2/user/authentication"

run_wrk warmup "$auth_url" 64 2s -s "$BENCH_DIR/auth.lua" >/dev/null
read -r _ q_rps q_p99 < <(run_wrk authentication-alone "$auth_url" 64 "$DUR" -s "$BENCH_DIR/auth.lua")
# The stalled load runs longer than the measured one, on either side of it.
wrk -t 1 -c "$STALLED" -d "$(( ${DUR%s} + 8 ))s" --timeout 30s -s "$BENCH_DIR/stalled.lua" \
  "http://127.0.0.1:$api_port/v2/user/sso/is-login" >"$BENCH_DIR/stalled.out" 2>&1 &
stalled_pid=$!
sleep 3
read -r _ s_rps s_p99 < <(run_wrk authentication-beside-stalled "$auth_url" 64 "$DUR" -s "$BENCH_DIR/auth.lua")
wait "$stalled_pid"
stalled_503=$(grep -c '"status":"503"' "$BENCH_DIR/logs/access.log" || true)

printf '%-32s %12s %10s\n' target req/s p99_ms
printf '%-32s %12s %10s\n' authentication-alone "$q_rps" "$q_p99"
printf '%-32s %12s %10s\n' "authentication-beside-$STALLED-stalled" "$s_rps" "$s_p99"
echo "stalled requests answered 503 (request timed out): $stalled_503"
echo "authentication p99 beside the stalled load: ${s_p99} ms (target < 20)"
