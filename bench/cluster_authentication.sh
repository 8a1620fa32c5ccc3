#!/usr/bin/env bash
# The authentication route over a three-master Redis cluster beside the same route over one Redis
# server, in one run: two stacks (each its own Redis, devbackend and user-api), loaded in turns so
# that the machine's noise falls on both alike. Usage:
#   bench/cluster_authentication.sh [connections] [duration] [rounds]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONNS=${1:-64}
DUR=${2:-10s}
ROUNDS=${3:-3}
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend >/dev/null

make_transport_key
password=$(encrypt_password 'Passw0rd!')

# start_stack NAME REDIS: a stack in its own folder; sets NAME_url and writes NAME/auth.lua.
start_stack() {
  local name=$1 redis=$2 dir="$BENCH_DIR/$1" backend_port api_port token
  mkdir -p "$dir"
  backend_port=$(free_port); api_port=$(free_port)
  BENCH_DIR=$dir start_devbackend "$backend_port" "$redis" "$ROOT" "$BUILD"
  mapfile -t backends < <(backends_at "$backend_port")
  BENCH_DIR=$dir start_user_api "$api_port" "$BUILD" "PasswordPrivateKey: \"$(base64 -w0 "$BENCH_DIR/key.pem")\"" \
    "RedisConf: {host: \"$redis\"}" "${backends[@]}"
  token=$(curl -s -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' \
    -d "{\"username\":\"alice\",\"password\":\"$password\"}" "http://127.0.0.1:$api_port/v2/user/login" \
    | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"]["access_token"])')
  BENCH_DIR=$dir write_auth_lua "$token"
  printf -v "${name}_url" '%s' "http://127.0.0.1:$api_port/v2/user/authentication"
}

single_redis=$(free_port)
start_redis "$single_redis"
start_stack single "127.0.0.1:$single_redis"
start_redis_cluster
start_stack cluster "$cluster_hosts"

run_wrk warmup "$single_url" "$CONNS" 2s -s "$BENCH_DIR/single/auth.lua" >/dev/null
run_wrk warmup "$cluster_url" "$CONNS" 2s -s "$BENCH_DIR/cluster/auth.lua" >/dev/null
printf '%-8s %-8s %12s %10s\n' round redis req/s p99_ms
s_sum=0; c_sum=0
for round in $(seq 1 "$ROUNDS"); do
  read -r _ s_rps s_p99 < <(run_wrk single "$single_url" "$CONNS" "$DUR" -s "$BENCH_DIR/single/auth.lua")
  read -r _ c_rps c_p99 < <(run_wrk cluster "$cluster_url" "$CONNS" "$DUR" -s "$BENCH_DIR/cluster/auth.lua")
  printf '%-8s %-8s %12s %10s\n' "$round" single "$s_rps" "$s_p99" "$round" cluster "$c_rps" "$c_p99"
  s_sum=$(awk -v a="$s_sum" -v b="$s_rps" 'BEGIN { print a + b }')
  c_sum=$(awk -v a="$c_sum" -v b="$c_rps" 'BEGIN { print a + b }')
done
echo "cluster/single: $(ratio "$c_sum" "$s_sum") (target >= 0.9)"
