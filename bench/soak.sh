#!/usr/bin/env bash
# A long run at a steady mixed load, to show that nothing grows: the authentication check, login,
# a listing and a profile write, paced per connection, with an export task started every minute.
# Every 10 s it samples user-api's RSS, open descriptors and threads and the load's latency and
# errors, into soak.csv and soak.png (gnuplot) in OUT_DIR. After the warm-up it checks RSS and
# descriptors flat within 10 %, p99 within 20 % and no error, and exits 1 when one is not so.
# Usage: bench/soak.sh [minutes] [connections] [pause_ms]   (OUT_DIR, default bench/out)
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
MINUTES=${1:-10}
CONNS=${2:-8}
PAUSE_MS=${3:-10}        # each connection waits this long between its requests: a steady rate
WARMUP_S=${WARMUP_S:-120}
SAMPLE_S=10
OUT=${OUT_DIR:-$ROOT/bench/out}
BUILD=${BUILD_DIR:-$ROOT/build}
mkdir -p "$OUT"
cmake --build "$BUILD" --target user-api devbackend >/dev/null

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port)
start_redis "$redis_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
make_transport_key
mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "PasswordPrivateKey: \"$(base64 -w0 "$BENCH_DIR/key.pem")\"" "${backends[@]}" \
  "RedisConf: {host: \"127.0.0.1:$redis_port\"}"
cd "$BENCH_DIR"   # user-api's working directory holds its export workbooks

api="http://127.0.0.1:$api_port"
password=$(encrypt_password 'Passw0rd!')
login_body="{\"username\":\"alice\",\"password\":\"$password\"}"
login=$(curl -s -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' -d "$login_body" "$api/v2/user/login")
token=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["token"]["access_token"])' <<<"$login")
user_id=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["id"])' <<<"$login")

# The mix, one request a turn per connection: 7 authentication checks, then a login, a listing
# page of 20 and a profile write. An answer that is not HTTP 200 with code 200 is an error.
cat >"$BENCH_DIR/mix.lua" <<LUA
local admin = { ["X-Wuvo-Req-From"] = "BS-AdminPlatform", ["X-Wuvo-User-Id"] = "$user_id",
                ["Content-Type"] = "application/json" }
local requests = {}
for i = 1, 7 do
  requests[#requests + 1] = wrk.format("GET", "/v2/user/authentication",
    { ["Authorization"] = "$token", ["X-Wuvo-Req-From"] = "BS-UserPlatform",
      ["X-Forwarded-Uri"] = "/v2/user/user/get-user-by-id" })
end
requests[#requests + 1] = wrk.format("POST", "/v2/user/login",
  { ["X-Wuvo-Req-From"] = "BS-UserPlatform", ["Content-Type"] = "application/json" }, '$login_body')
requests[#requests + 1] = wrk.format("POST", "/v2/user/user/get-users-by-condition", admin,
  '{"paging":{"page_number":1,"page_size":20}}')
requests[#requests + 1] = wrk.format("POST", "/v2/user/user/update-user-base-info", admin,
  '{"id":"$user_id","updates":{"city":"Hangzhou"}}')
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init() turn = 0; errors = 0 end
function request() turn = turn % #requests + 1; return requests[turn] end
function delay() return $PAUSE_MS end
function response(status, headers, body)
  if status ~= 200 or not string.find(body, '"code":200', 1, true) then errors = errors + 1 end
end
function done()
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("errors") end
  io.write("mix-errors " .. n .. "\n")
end
LUA

# Starts an export of the user directory and follows it to its end, in the background; a task that
# does not end well is counted in exports-failed.
export_task() {
  local post=(curl -s -H 'X-Wuvo-Req-From: BS-AdminPlatform' -H "X-Wuvo-User-Id: $user_id" -H 'Content-Type: application/json')
  local task status
  task=$("${post[@]}" -d '{"category":"user"}' "$api/v2/user/import_export/export" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["task_id"])' 2>/dev/null) || { echo x >>exports-failed; return; }
  for _ in $(seq 1 120); do
    status=$("${post[@]}" -d "{\"task_id\":\"$task\"}" "$api/v2/user/import_export/get-task-status" |
      python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["task"]["status"])' 2>/dev/null) || status=x
    [[ $status == 0 ]] || break
    sleep 1
  done
  [[ $status == 1 ]] || echo "$task $status" >>exports-failed
}
: >exports-failed
exports=()

csv=$OUT/soak.csv
echo "seconds,rss_mib,fds,threads,req_per_s,p50_ms,p99_ms,errors" >"$csv"
samples=$((MINUTES * 60 / SAMPLE_S))
echo "soak: $MINUTES min, $CONNS connections pausing ${PAUSE_MS} ms, a sample every ${SAMPLE_S} s -> $csv" >&2
for i in $(seq 1 "$samples"); do
  # An export each minute, at the start of the minute's first sample.
  if (((i - 1) % (60 / SAMPLE_S) == 0)); then
    export_task &
    exports+=($!)
  fi
  out=$(wrk -t 2 -c "$CONNS" -d "${SAMPLE_S}s" --latency -s "$BENCH_DIR/mix.lua" "$api")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(wrk_percentile_ms 50 <<<"$out")
  p99=$(wrk_percentile_ms 99 <<<"$out")
  errors=$(awk '/^mix-errors/ {print $2}' <<<"$out")
  socket_errors=$(awk '/Socket errors/ {gsub(",", ""); print $4 + $6 + $8 + $10}' <<<"$out")
  rss=$(awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$api_pid/status")
  threads=$(awk '/^Threads/ {print $2}' "/proc/$api_pid/status")
  fds=$(find "/proc/$api_pid/fd" -mindepth 1 | wc -l)
  row="$((i * SAMPLE_S)),$rss,$fds,$threads,$rps,$p50,$p99,$((errors + ${socket_errors:-0}))"
  echo "$row" >>"$csv"
  echo "  $row" >&2
done
wait "${exports[@]}"
exports_failed=$(wc -l <exports-failed)

gnuplot <<PLOT
set terminal png size 1200,900
set output "$OUT/soak.png"
set datafile separator ","
set key autotitle columnhead
set multiplot layout 3,1 title "user-api soak: $CONNS connections, ${PAUSE_MS} ms pause, an export a minute"
set xlabel "seconds"
set ylabel "MiB / count"
plot "$csv" using 1:2 with lines title "RSS MiB", "" using 1:3 with lines title "open descriptors", "" using 1:4 with lines title "threads"
set ylabel "ms"
plot "$csv" using 1:6 with lines title "p50 ms", "" using 1:7 with lines title "p99 ms"
set ylabel "req/s"
plot "$csv" using 1:5 with lines title "requests/s", "" using 1:8 with impulses title "errors"
unset multiplot
PLOT

# The verdict over the samples after the warm-up: spread = (max - min) / min.
python3 - "$csv" "$WARMUP_S" "${#exports[@]}" "$exports_failed" <<'PY'
import csv, sys
rows = [r for r in csv.DictReader(open(sys.argv[1])) if int(r["seconds"]) > int(sys.argv[2])]
if not rows:
    sys.exit("no sample after the warm-up: run longer")
def spread(k):
    v = [float(r[k]) for r in rows]
    return (max(v) - min(v)) / min(v), min(v), max(v)
ok = True
for key, bound in (("rss_mib", 0.10), ("fds", 0.10), ("p99_ms", 0.20)):
    s, lo, hi = spread(key)
    good = s <= bound
    ok &= good
    print(f"{key:8} {lo:9.2f} .. {hi:9.2f}  spread {s * 100:5.1f} % (bound {bound * 100:.0f} %)  {'ok' if good else 'NOT FLAT'}")
errors = sum(int(r["errors"]) for r in rows)
requests = sum(float(r["req_per_s"]) * 10 for r in rows)
print(f"requests {requests:.0f}, errors {errors}; exports {sys.argv[3]}, failed {sys.argv[4]}")
ok &= errors == 0 and int(sys.argv[4]) == 0
print("soak: " + ("flat, no error" if ok else "NOT MET"))
sys.exit(0 if ok else 1)
PY
