#!/usr/bin/env bash
# Load on the authentication route (a live user token, as the gateway asks before every request)
# against (a) an nginx `return 200` baseline and (b) a bare client making the same backend calls
# in a loop; then the login route against the machine's RSA-2048 private-key rate; then what
# metrics and tracing cost the check: a second copy with its development server, metrics and
# Redis spans on, loaded by turns with the first (traced requests: a traceparent on each). Everything
# in one run, on loopback. Usage: bench/authentication.sh [connections] [duration] [rounds]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONNS=${1:-64}
DUR=${2:-10s}
WIDE=${WIDE_CONNS:-1000}
ROUNDS=${3:-3}
ulimit -n 65536 2>/dev/null || true
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend bench_auth_backend_loop >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port); nginx_port=$(free_port)
obs_port=$(free_port); dev_port=$(free_port)
start_redis "$redis_port"
start_nginx "$nginx_port"

start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"

make_transport_key
mapfile -t backends < <(backends_at "$backend_port")
common=("PasswordPrivateKey: \"$(base64 -w0 "$BENCH_DIR/key.pem")\"" "IoThreads: ${IO_THREADS:-0}" "${backends[@]}")
redis_conf="host: \"127.0.0.1:$redis_port\", poolSize: 64, idleConn: 16"
# The copy with metrics and tracing on; the measured one has both off.
LOG_DIR_NAME=logs-observed start_user_api "$obs_port" "$BUILD" "${common[@]}" \
  "RedisConf: {$redis_conf, metricsEnable: true, traceEnable: true}" "DevServer: {Enabled: true, Host: 127.0.0.1, Port: $dev_port}"
obs_pid=$api_pid
wait_port "$dev_port"
start_user_api "$api_port" "$BUILD" "${common[@]}" "RedisConf: {$redis_conf, metricsEnable: false, traceEnable: false}"
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }
idle_rss=$(rss_kb "$api_pid")

password=$(encrypt_password 'Passw0rd!')
body="{\"username\":\"alice\",\"password\":\"$password\"}"
token=$(curl -s -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' -d "$body" \
  "http://127.0.0.1:$api_port/v2/user/login" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"]["access_token"])')

write_auth_lua "$token"
{ cat "$BENCH_DIR/auth.lua"; echo 'wrk.headers["traceparent"] = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01"'; } \
  >"$BENCH_DIR/auth_traced.lua"
cat >"$BENCH_DIR/login.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Wuvo-Req-From"] = "BS-UserPlatform"
LUA

auth_url="http://127.0.0.1:$api_port/v2/user/authentication"

run_wrk warmup "$auth_url" "$CONNS" 2s -s "$BENCH_DIR/auth.lua" >/dev/null
read -r _ n_rps n_p99 < <(run_wrk nginx "http://127.0.0.1:$nginx_port/" "$CONNS" "$DUR")
read -r _ b_rps b_p99 < <("$BUILD/bench/bench_auth_backend_loop" "127.0.0.1:$redis_port" "127.0.0.1:$backend_port" "$token" "$CONNS" "${DUR%s}")
t0=$(cpu_ticks "$api_pid")
# PERF_OUT=file: also record where user-api spends its time during this run.
perf_pid=""
if [[ -n ${PERF_OUT:-} ]]; then
  perf record -F 999 -g -p "$api_pid" -o "$PERF_OUT" -- sleep "${DUR%s}" 2>/dev/null &
  perf_pid=$!
fi
read -r _ a_rps a_p99 < <(run_wrk authentication "$auth_url" "$CONNS" "$DUR" -s "$BENCH_DIR/auth.lua")
[[ -z $perf_pid ]] || wait "$perf_pid"
t1=$(cpu_ticks "$api_pid")
auth_cpu_us=$(cpu_us "$((t1 - t0))" "$a_rps" "${DUR%s}")

# Many connections at once: the answers stay 2xx, and what memory they take.
(sleep "$(( ${DUR%s} / 2 ))"; rss_kb "$api_pid" >"$BENCH_DIR/wide_rss") &
sampler=$!
read -r _ w_rps w_p99 < <(run_wrk authentication-wide "$auth_url" "$WIDE" "$DUR" -s "$BENCH_DIR/auth.lua")
wait "$sampler"
wide_rss=$(cat "$BENCH_DIR/wide_rss")

rsa=$(openssl speed -multi 2 rsa2048 2>/dev/null | awk '/^rsa 2048/ {print $(NF-1)}' | tail -1)
t0=$(cpu_ticks "$api_pid")
read -r _ l_rps l_p99 < <(run_wrk login "http://127.0.0.1:$api_port/v2/user/login" "$CONNS" "$DUR" -s "$BENCH_DIR/login.lua")
t1=$(cpu_ticks "$api_pid")
login_cpu_us=$(cpu_us "$((t1 - t0))" "$l_rps" "${DUR%s}")

# Metrics and tracing: the two copies by turns, round after round.
obs_url="http://127.0.0.1:$obs_port/v2/user/authentication"
run_wrk warmup-observed "$obs_url" "$CONNS" 2s -s "$BENCH_DIR/auth_traced.lua" >/dev/null
off_sum=0; on_sum=0; rounds=""
for ((r = 1; r <= ROUNDS; r++)); do
  t0=$(cpu_ticks "$api_pid")
  read -r _ off_rps _ < <(run_wrk observability-off "$auth_url" "$CONNS" "$DUR" -s "$BENCH_DIR/auth.lua")
  t1=$(cpu_ticks "$api_pid")
  off_cpu=$(cpu_us "$((t1 - t0))" "$off_rps" "${DUR%s}")
  t0=$(cpu_ticks "$obs_pid")
  read -r _ on_rps _ < <(run_wrk observability-on "$obs_url" "$CONNS" "$DUR" -s "$BENCH_DIR/auth_traced.lua")
  t1=$(cpu_ticks "$obs_pid")
  on_cpu=$(cpu_us "$((t1 - t0))" "$on_rps" "${DUR%s}")
  rounds+=$(printf '%-22s %12s %12s %8s %12s %12s' "round $r" "$off_rps" "$on_rps" "$(ratio "$on_rps" "$off_rps")" "$off_cpu" "$on_cpu")$'\n'
  off_sum=$(awk -v a="$off_sum" -v b="$off_rps" 'BEGIN { print a + b }')
  on_sum=$(awk -v a="$on_sum" -v b="$on_rps" 'BEGIN { print a + b }')
done
# The observed copy counted what it served.
counted=$(curl -s "http://127.0.0.1:$dev_port/metrics" |
  awk '/^ubff_http_requests_total\{method="GET",route="\/v2\/user\/authentication"/ {print $1 "=" $2}' | paste -sd' ')

printf '%-22s %12s %10s %14s\n' target req/s p99_ms cpu_us/request
printf '%-22s %12s %10s\n' nginx "$n_rps" "$n_p99"
printf '%-22s %12s %10s\n' backend-loop "$b_rps" "$b_p99"
printf '%-22s %12s %10s %14s\n' authentication "$a_rps" "$a_p99" "$auth_cpu_us"
printf '%-22s %12s %10s\n' "authentication@$WIDE" "$w_rps" "$w_p99"
printf '%-22s %12s %10s\n' rsa2048-private-ops "$rsa" -
printf '%-22s %12s %10s %14s\n' login "$l_rps" "$l_p99" "$login_cpu_us"
echo "authentication/backend-loop: $(ratio "$a_rps" "$b_rps") (target >= 1.0)"
echo "authentication/nginx:        $(ratio "$a_rps" "$n_rps")"
echo "authentication cpu:          ${auth_cpu_us} us/request (target <= 50)"
echo "authentication p99:          ${a_p99} ms at $CONNS connections (target <= 10), ${w_p99} ms at $WIDE (target <= 60)"
echo "login/rsa2048:               $(ratio "$l_rps" "$rsa") (target >= 0.35)"
echo "user-api RSS:                ${idle_rss} kB idle, ${wide_rss} kB at $WIDE connections"
printf '%-22s %12s %12s %8s %12s %12s\n' observability off_req/s on_req/s on/off off_cpu_us on_cpu_us
printf '%s' "$rounds"
echo "observed copy counted:       $counted"
echo "observability on/off:        $(ratio "$on_sum" "$off_sum") (target >= 0.95)"
