#!/usr/bin/env bash
# Load on get-users-by-condition with a page of 100 users (login enrichment included) against
# (a) an nginx `return 200` baseline and (b) a bare client making the same three backend calls in
# a loop, all in one run on loopback against the stand-in backends seeded with 500 users.
# Usage: bench/users_listing.sh [connections] [duration]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONNS=${1:-32}
DUR=${2:-10s}
PAGE=100
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend bench_users_listing_loop >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port); nginx_port=$(free_port)
start_redis "$redis_port"
start_nginx "$nginx_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
"$BUILD/bench/bench_users_listing_loop" --seed "127.0.0.1:$backend_port" 500

mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "RawPwdToRpc: false" "RedisConf: {host: \"127.0.0.1:$redis_port\"}" "${backends[@]}"

cat >"$BENCH_DIR/listing.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"paging":{"page_number":1,"page_size":$PAGE}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Wuvo-Req-From"] = "BS-UserPlatform"
LUA
url="http://127.0.0.1:$api_port/v2/user/user/get-users-by-condition"
users=$(curl -s -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' \
  -d "{\"paging\":{\"page_size\":$PAGE}}" "$url" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"]["users"]))')
[[ $users == "$PAGE" ]] || { echo "the listing answered $users users, not $PAGE" >&2; exit 1; }

run_wrk warmup "$url" "$CONNS" 2s -s "$BENCH_DIR/listing.lua" >/dev/null
read -r _ n_rps n_p99 < <(run_wrk nginx "http://127.0.0.1:$nginx_port/" "$CONNS" "$DUR")
read -r _ b_rps b_p99 < <("$BUILD/bench/bench_users_listing_loop" "127.0.0.1:$backend_port" "$PAGE" "$CONNS" "${DUR%s}")
t0=$(cpu_ticks "$api_pid")
# PERF_OUT=file: also record where user-api spends its time during this run.
perf_pid=""
if [[ -n ${PERF_OUT:-} ]]; then
  perf record -F 999 -g -p "$api_pid" -o "$PERF_OUT" -- sleep "${DUR%s}" 2>/dev/null &
  perf_pid=$!
fi
read -r _ l_rps l_p99 < <(run_wrk listing "$url" "$CONNS" "$DUR" -s "$BENCH_DIR/listing.lua")
[[ -z $perf_pid ]] || wait "$perf_pid"
t1=$(cpu_ticks "$api_pid")

printf '%-14s %12s %10s %14s\n' target req/s p99_ms cpu_us/request
printf '%-14s %12s %10s\n' nginx "$n_rps" "$n_p99"
printf '%-14s %12s %10s\n' backend-loop "$b_rps" "$b_p99"
printf '%-14s %12s %10s %14s\n' listing "$l_rps" "$l_p99" "$(cpu_us "$((t1 - t0))" "$l_rps" "${DUR%s}")"
echo "listing/backend-loop: $(ratio "$l_rps" "$b_rps") (target >= 0.8)"
echo "listing/nginx:        $(ratio "$l_rps" "$n_rps")"
