#!/usr/bin/env bash
# Load on the login-interceptor route (one Redis GET per request) against an nginx `return 200`
# baseline, both measured in the same run. Usage: bench/login_interceptor.sh [connections] [duration]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
CONNS=${1:-64}
DUR=${2:-10s}
BIN=${USER_API_BIN:-$ROOT/build/user-api}

redis_port=$(free_port); api_port=$(free_port); nginx_port=$(free_port)
start_redis "$redis_port"
start_nginx "$nginx_port"

cat >"$BENCH_DIR/user-api.yaml" <<CONF
Name: user-api
Host: 127.0.0.1
Port: $api_port
RawPwdToRpc: false
DomainUrl: http://127.0.0.1/
ManageDomainUrl: http://127.0.0.1/
Log: {Mode: file, Path: $BENCH_DIR/logs, Rotation: size}
RedisConf: {host: "127.0.0.1:$redis_port", poolSize: 64, idleConn: 16}
UserRpcConf: {Endpoints: [127.0.0.1:1], NonBlock: true}
OrganizationRpcConf: {Endpoints: [127.0.0.1:1], NonBlock: true}
AuditLogRpcConf: {Endpoints: [127.0.0.1:1], NonBlock: true}
ApplicationRpcConf: {Endpoints: [127.0.0.1:1], NonBlock: true}
CONF
"$BIN" -f "$BENCH_DIR/user-api.yaml" >"$BENCH_DIR/user-api.out" 2>&1 &
PIDS+=($!)
wait_port "$api_port"

cat >"$BENCH_DIR/headers.lua" <<'LUA'
wrk.headers["X-Wuvo-Req-From"] = "BS-UserPlatform"
wrk.headers["X-Wuvo-User-Name"] = "alice"
LUA

run_wrk warmup "http://127.0.0.1:$api_port/v2/user/login-interceptor" "$CONNS" 2s -s "$BENCH_DIR/headers.lua" >/dev/null
read -r _ n_rps n_p99 < <(run_wrk nginx "http://127.0.0.1:$nginx_port/" "$CONNS" "$DUR")
read -r _ a_rps a_p99 < <(run_wrk login-interceptor "http://127.0.0.1:$api_port/v2/user/login-interceptor" "$CONNS" "$DUR" -s "$BENCH_DIR/headers.lua")

printf '%-20s %12s %10s\n' target req/s p99_ms
printf '%-20s %12s %10s\n' nginx "$n_rps" "$n_p99"
printf '%-20s %12s %10s\n' login-interceptor "$a_rps" "$a_p99"
echo "ratio login-interceptor/nginx: $(ratio "$a_rps" "$n_rps")"
