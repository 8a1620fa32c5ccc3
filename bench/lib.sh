# Shared pieces of the load scripts: free ports, an nginx `return 200` baseline, wrk runs.
# Everything started here is stopped on exit; all traffic stays on loopback. BENCH_KEEP=1 keeps
# the work directory (the programs' logs) and prints where it is.
set -euo pipefail
BENCH_DIR=$(mktemp -d /tmp/ubff-bench.XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n ${BENCH_KEEP:-} ]]; then echo "kept: $BENCH_DIR" >&2; else rm -rf "$BENCH_DIR"; fi
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

start_nginx() {  # port
  mkdir -p "$BENCH_DIR/nginx"
  cat >"$BENCH_DIR/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $BENCH_DIR/nginx/nginx.pid;
error_log $BENCH_DIR/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $BENCH_DIR/nginx;
  server { listen 127.0.0.1:$1; location / { return 200 '{"code":200,"message":"succeed","data":null}'; } }
}
CONF
  nginx -c "$BENCH_DIR/nginx/nginx.conf" -p "$BENCH_DIR/nginx" &
  PIDS+=($!)
  wait_port "$1"
}

start_redis() {  # port
  redis-server --bind 127.0.0.1 --port "$1" --save "" --appendonly no --dir "$BENCH_DIR" >/dev/null &
  PIDS+=($!)
  wait_port "$1"
}

# Three masters sharing the slots, each with its cluster bus on a free port; sets cluster_hosts to
# their addresses as a client's `host` names a cluster.
start_redis_cluster() {
  local ports=() port i
  for i in 1 2 3; do
    port=$(free_port)
    mkdir -p "$BENCH_DIR/cluster-$port"
    redis-server --bind 127.0.0.1 --port "$port" --save "" --appendonly no --dir "$BENCH_DIR/cluster-$port" \
      --cluster-enabled yes --cluster-config-file nodes.conf --cluster-port "$(free_port)" >/dev/null 2>&1 &
    PIDS+=($!)
    wait_port "$port"
    ports+=("127.0.0.1:$port")
  done
  redis-cli --cluster create "${ports[@]}" --cluster-yes >"$BENCH_DIR/cluster-create.log" 2>&1
  for _ in $(seq 1 100); do
    if redis-cli -p "${ports[0]#*:}" cluster info | grep -q '^cluster_state:ok'; then
      cluster_hosts=$(IFS=,; echo "${ports[*]}")
      return 0
    fi
    sleep 0.1
  done
  echo "the redis cluster did not form" >&2
  return 1
}

# start_devbackend PORT REDIS REPO_ROOT BUILD_DIR: the stand-in backends with the sample seed;
# REDIS is a port on loopback or "host:port" items.
start_devbackend() {
  local redis=$2
  [[ $redis == *:* ]] || redis=127.0.0.1:$redis
  cat >"$BENCH_DIR/devbackend.yaml" <<CONF
Listen: 127.0.0.1:$1
Redis: "$redis"
DataDir: $BENCH_DIR/data
Seed: $3/etc/devbackend-seed.yaml
PasswordHashRounds: 1
CONF
  # A cheap password hash, so that the service's own work is measured.
  "$4/bin/devbackend" -f "$BENCH_DIR/devbackend.yaml" >"$BENCH_DIR/devbackend.log" 2>&1 &
  PIDS+=($!)
  wait_port "$1"
}

# A password transport key pair: $BENCH_DIR/key.pem (for user-api) and key.pub.pem (for clients).
make_transport_key() {
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$BENCH_DIR/key.pem" 2>/dev/null
  openssl pkey -in "$BENCH_DIR/key.pem" -pubout -out "$BENCH_DIR/key.pub.pem"
}

encrypt_password() {  # plain: its transport form under key.pub.pem, as clients send it
  printf '%s' "$1" | openssl pkeyutl -encrypt -pubin -inkey "$BENCH_DIR/key.pub.pem" \
    -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 | base64 -w0
}

write_auth_lua() {  # token: $BENCH_DIR/auth.lua, the gateway's authentication check with a live token
  cat >"$BENCH_DIR/auth.lua" <<LUA
wrk.headers["Authorization"] = "$1"
wrk.headers["X-Wuvo-Req-From"] = "BS-UserPlatform"
wrk.headers["X-Forwarded-Uri"] = "/v2/user/user/get-user-by-id"
LUA
}

# wrk_percentile_ms P: the P% latency of the wrk --latency output on stdin, in milliseconds
wrk_percentile_ms() {
  awk -v p="$1%" '$1==p {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; print v}'
}

# run_wrk NAME URL CONNECTIONS DURATION [wrk args...]: prints "NAME rps p99_ms"
run_wrk() {
  local name=$1 url=$2 conns=$3 dur=$4
  shift 4
  local out
  out=$(wrk -t 2 -c "$conns" -d "$dur" --latency "$@" "$url")
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(wrk_percentile_ms 99 <<<"$out")
  if grep -q "Non-2xx" <<<"$out"; then echo "warning: $name had non-2xx answers" >&2; fi
  echo "$name $rps $p99"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }  # pid: user+system clock ticks so far
# cpu_us TICKS RPS SECONDS: CPU microseconds per request
cpu_us() { awk -v t="$1" -v hz="$(getconf CLK_TCK)" -v r="$2" -v d="$3" 'BEGIN { printf "%.1f", t / hz * 1e6 / (r * d) }'; }

backends_at() {  # port: the four backend connections of user-api, all on one port, one YAML line each
  for c in User Organization AuditLog Application; do echo "${c}RpcConf: {Endpoints: [\"127.0.0.1:$1\"]}"; done
}

# start_user_api PORT BUILD [YAML_LINE...]: user-api on PORT with the given settings added to the
# common ones; sets api_pid.
start_user_api() {
  {
    cat <<CONF
Name: user-api
Host: 127.0.0.1
Port: $1
DomainUrl: http://127.0.0.1/
ManageDomainUrl: http://127.0.0.1/
Log: {Mode: file, Path: $BENCH_DIR/${LOG_DIR_NAME:-logs}, Rotation: size}
CONF
    printf '%s\n' "${@:3}"
  } >"$BENCH_DIR/user-api.yaml"
  "$2/user-api" -f "$BENCH_DIR/user-api.yaml" >"$BENCH_DIR/user-api.out" 2>&1 &
  api_pid=$!
  PIDS+=($api_pid)
  wait_port "$1"
}
