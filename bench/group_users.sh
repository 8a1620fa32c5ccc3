#!/usr/bin/env bash
# Load on get-group-users-by-condition with a page of 100 members (user lookup and login
# enrichment included) against (a) an nginx `return 200` baseline and (b) a bare client making the
# same four backend calls in a loop, all in one run on loopback against the stand-in backends
# seeded with a static group of 150 members.
# Usage: bench/group_users.sh [connections] [duration]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONNS=${1:-32}
DUR=${2:-10s}
PAGE=100
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend bench_group_users_loop >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port); nginx_port=$(free_port)
start_redis "$redis_port"
start_nginx "$nginx_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
group_id=$("$BUILD/bench/bench_group_users_loop" --seed "127.0.0.1:$backend_port" 150) || exit 1

mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "RawPwdToRpc: false" "RedisConf: {host: \"127.0.0.1:$redis_port\"}" "${backends[@]}"

cat >"$BENCH_DIR/group_users.lua" <<LUA
wrk.method = "POST"
wrk.body = '{"group_id":"$group_id","paging":{"page_number":1,"page_size":$PAGE}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Wuvo-Req-From"] = "BS-AdminPlatform"
LUA
url="http://127.0.0.1:$api_port/v2/user/group/get-group-users-by-condition"
users=$(curl -s -H 'X-Wuvo-Req-From: BS-AdminPlatform' -H 'Content-Type: application/json' \
  -d "{\"group_id\":\"$group_id\",\"paging\":{\"page_size\":$PAGE}}" "$url" |
  python3 -c 'import json,sys; print(len(json.load(sys.stdin)["data"]["users"]))')
[[ $users == "$PAGE" ]] || { echo "the group listing answered $users users, not $PAGE" >&2; exit 1; }

run_wrk warmup "$url" "$CONNS" 2s -s "$BENCH_DIR/group_users.lua" >/dev/null
read -r _ n_rps n_p99 < <(run_wrk nginx "http://127.0.0.1:$nginx_port/" "$CONNS" "$DUR")
read -r _ b_rps b_p99 < <("$BUILD/bench/bench_group_users_loop" "127.0.0.1:$backend_port" "$group_id" "$PAGE" "$CONNS" "${DUR%s}")
t0=$(cpu_ticks "$api_pid")
read -r _ g_rps g_p99 < <(run_wrk group-users "$url" "$CONNS" "$DUR" -s "$BENCH_DIR/group_users.lua")
t1=$(cpu_ticks "$api_pid")

printf '%-14s %12s %10s %14s\n' target req/s p99_ms cpu_us/request
printf '%-14s %12s %10s\n' nginx "$n_rps" "$n_p99"
printf '%-14s %12s %10s\n' backend-loop "$b_rps" "$b_p99"
printf '%-14s %12s %10s %14s\n' group-users "$g_rps" "$g_p99" "$(cpu_us "$((t1 - t0))" "$g_rps" "${DUR%s}")"
echo "group-users/backend-loop: $(ratio "$g_rps" "$b_rps") (target >= 0.8)"
echo "group-users/nginx:        $(ratio "$g_rps" "$n_rps")"
