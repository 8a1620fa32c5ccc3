#!/usr/bin/env bash
# What recording metrics costs the authentication route (the gateway's check before every
# request): two copies of user-api over one Redis and one backend, the second with its
# development server and metrics on, loaded in turn, round after round, in one run.
# Usage: bench/metrics_cost.sh [connections] [duration] [rounds]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONNS=${1:-64}
DUR=${2:-10s}
ROUNDS=${3:-3}
ulimit -n 65536 2>/dev/null || true
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend >/dev/null

redis_port=$(free_port); backend_port=$(free_port); off_port=$(free_port); on_port=$(free_port); dev_port=$(free_port)
start_redis "$redis_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
make_transport_key
mapfile -t backends < <(backends_at "$backend_port")
common=("PasswordPrivateKey: \"$(base64 -w0 "$BENCH_DIR/key.pem")\"" "IoThreads: ${IO_THREADS:-0}"
        "RedisConf: {host: \"127.0.0.1:$redis_port\", poolSize: 64}" "${backends[@]}")
start_user_api "$off_port" "$BUILD" "${common[@]}"
start_user_api "$on_port" "$BUILD" "${common[@]}" "DevServer: {Enabled: true, Host: 127.0.0.1, Port: $dev_port}"
wait_port "$dev_port"

password=$(encrypt_password 'Passw0rd!')
token=$(curl -s -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' \
  -d "{\"username\":\"alice\",\"password\":\"$password\"}" "http://127.0.0.1:$off_port/v2/user/login" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"]["access_token"])')
write_auth_lua "$token"

off_url="http://127.0.0.1:$off_port/v2/user/authentication"
on_url="http://127.0.0.1:$on_port/v2/user/authentication"
run_wrk warmup-off "$off_url" "$CONNS" 2s -s "$BENCH_DIR/auth.lua" >/dev/null
run_wrk warmup-on "$on_url" "$CONNS" 2s -s "$BENCH_DIR/auth.lua" >/dev/null

off_sum=0; on_sum=0
printf '%-8s %12s %12s %8s\n' round off_req/s on_req/s on/off
for ((r = 1; r <= ROUNDS; r++)); do
  read -r _ off_rps _ < <(run_wrk metrics-off "$off_url" "$CONNS" "$DUR" -s "$BENCH_DIR/auth.lua")
  read -r _ on_rps _ < <(run_wrk metrics-on "$on_url" "$CONNS" "$DUR" -s "$BENCH_DIR/auth.lua")
  printf '%-8s %12s %12s %8s\n' "$r" "$off_rps" "$on_rps" "$(ratio "$on_rps" "$off_rps")"
  off_sum=$(awk -v a="$off_sum" -v b="$off_rps" 'BEGIN { print a + b }')
  on_sum=$(awk -v a="$on_sum" -v b="$on_rps" 'BEGIN { print a + b }')
done
# The copy with metrics on counted what it served.
curl -s "http://127.0.0.1:$dev_port/metrics" | grep '^ubff_http_requests_total{method="GET",route="/v2/user/authentication"'
echo "authentication metrics-on/off: $(ratio "$on_sum" "$off_sum") (target >= 0.95)"
