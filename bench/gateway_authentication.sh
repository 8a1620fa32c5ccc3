#!/usr/bin/env bash
# The authentication check through the shipped gateway (deploy/nginx/user-bff.conf: auth_request
# before a protected page, which nginx then serves itself) beside the same check asked of user-api
# directly, in one run, loaded in turns so that the machine's noise falls on both alike. Prints
# req/s, p99 and CPU per request of user-api and of nginx; the gateway's own cost per check is
# nginx's CPU plus what user-api spends more than when called directly. Usage:
#   bench/gateway_authentication.sh [connections] [duration] [rounds]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONNS=${1:-64}
DUR=${2:-10s}
ROUNDS=${3:-3}
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port); gateway_port=$(free_port)
start_redis "$redis_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
make_transport_key
mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "PasswordPrivateKey: \"$(base64 -w0 "$BENCH_DIR/key.pem")\"" \
  "RedisConf: {host: \"127.0.0.1:$redis_port\", poolSize: 64}" "${backends[@]}" \
  "LoginRedirectRoutes: [/v2/user/sso/oauth/authorize, /v2/user/sso/cas/authorize, /portal]" \
  "SkipCheckHeaderRoutes: [/v2/user/sso, /openapi/v2/user/sso, /openapi/state/v2/user/sso, /portal]"

# The gateway as shipped; its protected page is a small static file, so that what is measured is
# the check and not the page.
mkdir -p "$BENCH_DIR/gateway/tmp" "$BENCH_DIR/web/portal" "$BENCH_DIR/web/login"
echo '<!doctype html><title>portal</title>' >"$BENCH_DIR/web/portal/index.html"
sed -e "s|@GATEWAY_LISTEN@|127.0.0.1:$gateway_port|" -e "s|@USER_API@|127.0.0.1:$api_port|" \
    -e "s|@PAGES@|$BENCH_DIR/web|" \
    "$ROOT/deploy/nginx/user-bff.conf" >"$BENCH_DIR/gateway/site.conf"
# Its worker runs as this user: the pages lie in a private temporary folder.
cat >"$BENCH_DIR/gateway/nginx.conf" <<CONF
user $(id -un) $(id -gn);
worker_processes 1;
daemon off;
pid $BENCH_DIR/gateway/nginx.pid;
error_log $BENCH_DIR/gateway/error.log warn;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  client_body_temp_path $BENCH_DIR/gateway/tmp;
  proxy_temp_path $BENCH_DIR/gateway/tmp;
  include $BENCH_DIR/gateway/site.conf;
}
CONF
nginx -c "$BENCH_DIR/gateway/nginx.conf" -p "$BENCH_DIR/gateway" &
gateway_pid=$!
PIDS+=($gateway_pid)
wait_port "$gateway_port"

password=$(encrypt_password 'Passw0rd!')
token=$(curl -s -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' \
  -d "{\"username\":\"alice\",\"password\":\"$password\"}" "http://127.0.0.1:$gateway_port/v2/user/login" \
  | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"]["access_token"])')
write_auth_lua "$token"
cat >"$BENCH_DIR/page.lua" <<LUA
wrk.headers["Authorization"] = "$token"
LUA
direct_url="http://127.0.0.1:$api_port/v2/user/authentication"
gateway_url="http://127.0.0.1:$gateway_port/portal/"
[[ $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $token" "$gateway_url") == 200 ]] \
  || { echo "the gateway does not let a live token through" >&2; exit 1; }
[[ $(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: nope" "$gateway_url") == 302 ]] \
  || { echo "the gateway lets an unknown token through" >&2; exit 1; }

nginx_ticks() {  # the master and its worker
  local t=0 p
  for p in $gateway_pid $(pgrep -P "$gateway_pid"); do t=$((t + $(cpu_ticks "$p"))); done
  echo "$t"
}

# run NAME URL LUA: prints "NAME rps p99 api_cpu_us nginx_cpu_us"
run() {
  local a0 a1 g0 g1 rps p99
  a0=$(cpu_ticks "$api_pid"); g0=$(nginx_ticks)
  read -r _ rps p99 < <(run_wrk "$1" "$2" "$CONNS" "$DUR" -s "$3")
  a1=$(cpu_ticks "$api_pid"); g1=$(nginx_ticks)
  echo "$1 $rps $p99 $(cpu_us "$((a1 - a0))" "$rps" "${DUR%s}") $(cpu_us "$((g1 - g0))" "$rps" "${DUR%s}")"
}

run_wrk warmup "$gateway_url" "$CONNS" 2s -s "$BENCH_DIR/page.lua" >/dev/null
printf '%-8s %-8s %10s %8s %12s %14s\n' round target req/s p99_ms api_us/req nginx_us/req
for ((r = 1; r <= ROUNDS; r++)); do
  read -r _ d_rps d_p99 d_api _ < <(run direct "$direct_url" "$BENCH_DIR/auth.lua")
  read -r _ g_rps g_p99 g_api g_nginx < <(run gateway "$gateway_url" "$BENCH_DIR/page.lua")
  printf '%-8s %-8s %10s %8s %12s %14s\n' "$r" direct "$d_rps" "$d_p99" "$d_api" -
  printf '%-8s %-8s %10s %8s %12s %14s\n' "$r" gateway "$g_rps" "$g_p99" "$g_api" "$g_nginx"
  echo "round $r: gateway/direct req/s $(ratio "$g_rps" "$d_rps"); user-api CPU per check through the gateway / direct" \
       "$(ratio "$g_api" "$d_api"); the gateway's own cost per check:" \
       "$(awk -v g="$g_nginx" -v a="$g_api" -v d="$d_api" 'BEGIN { printf "%.1f", g + a - d }') µs"
done
