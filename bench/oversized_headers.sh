#!/usr/bin/env bash
# One client must not break other clients' backend calls: 16 connections ask the security
# settings (a backend call per request) through the stand-in backends, and a quarter of them
# carry a 9,000-byte Accept-Language or X-Request-ID. Prints the ordinary requests alone, the
# ordinary requests beside the oversized ones, and how each kind was answered, in one run.
# Usage: bench/oversized_headers.sh [duration]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
DUR=${1:-10s}
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port)
start_redis "$redis_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "RawPwdToRpc: false" "UploadLog: false" \
  "RedisConf: {host: \"127.0.0.1:$redis_port\"}" "${backends[@]}"
url="http://127.0.0.1:$api_port/v2/settings/get-security-settings"
big=$(head -c 9000 /dev/zero | tr '\0' 'a')

# ordinary NAME CONNECTIONS: wrk on the route with ordinary headers; prints "NAME requests non2xx rps"
ordinary() {
  local out
  out=$(wrk -t 2 -c "$2" -d "$DUR" -H 'X-Wuvo-Req-From: BS-AdminPlatform' -H 'Accept-Language: en' "$url")
  echo "$1 $(awk '/requests in/ {print $1}' <<<"$out") $(awk '/Non-2xx/ {print $NF}' <<<"$out" | grep . || echo 0) \
    $(awk '/Requests\/sec/ {print $2}' <<<"$out")"
}
# oversized HEADER CONNECTIONS: the same with a 9,000-byte HEADER, in the background
oversized() {
  wrk -t 1 -c "$2" -d "$DUR" -H 'X-Wuvo-Req-From: BS-AdminPlatform' -H "$1: $big" "$url" >"$BENCH_DIR/$1.out" 2>&1 &
  oversized_pids+=($!)
}
oversized_pids=()

ordinary warmup 12 >/dev/null
read -r _ a_n a_bad a_rps < <(ordinary alone 12)
oversized Accept-Language 2
oversized X-Request-ID 2
read -r _ b_n b_bad b_rps < <(ordinary beside-oversized 12)
wait "${oversized_pids[@]}"
big_n=$(awk '/requests in/ {n += $1} END {print n}' "$BENCH_DIR/Accept-Language.out" "$BENCH_DIR/X-Request-ID.out")
answered() { grep -c "\"status\":\"$1\"" "$BENCH_DIR/logs/access.log" || true; }

printf '%-40s %10s %10s %10s\n' ordinary-requests total failed req/s
printf '%-40s %10s %10s %10s\n' alone "$a_n" "$a_bad" "$a_rps"
printf '%-40s %10s %10s %10s\n' "beside 4 oversized connections" "$b_n" "$b_bad" "$b_rps"
echo "oversized requests sent: $big_n"
echo "answers in the access log: 200: $(answered 200), 400: $(answered 400), 500: $(answered 500)"
echo "(a 500 there is a request whose client left as a wrk run stopped: its call was cancelled, nobody saw it)"
