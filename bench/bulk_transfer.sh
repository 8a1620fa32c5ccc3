#!/usr/bin/env bash
# Export and import of USERS users (100,000 by default) through user-api against the stand-in
# backends: the wall time of each task, the peak resident memory of user-api above its idle
# figure, and the ratio to a bare client listing the same users with the same backend calls.
# Usage: bench/bulk_transfer.sh [users] [in-flight lookups of the bare listing]
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
USERS=${1:-100000}
IN_FLIGHT=${2:-16}
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend bench_bulk_listing >/dev/null
PY=/usr/bin/python3   # Debian's openpyxl works with the system interpreter only

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port)
start_redis "$redis_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
"$BUILD/bench/bench_bulk_listing" --seed "127.0.0.1:$backend_port" "$USERS"

# The import's own template: five text columns.
cat >"$BENCH_DIR/template.yaml" <<YAML
user:
  - sheet_name: users
    columns:
      - {key: name, title: name}
      - {key: display_name, title: display name}
      - {key: email, title: email}
      - {key: phone, title: phone}
      - {key: nick_name, title: nick name}
YAML
mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "RawPwdToRpc: false" "RedisConf: {host: \"127.0.0.1:$redis_port\"}" "${backends[@]}" \
  "ExcelTemplatePath: $BENCH_DIR/template.yaml" "MaxBytes: 268435456" "Timeout: 120000"
cd "$BENCH_DIR"   # user-api's working directory holds its local workbooks; ours holds the bench's

api="http://127.0.0.1:$api_port"
post() { curl -sf -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' -d "$2" "$api$1"; }
field() { $PY -c "import json,sys; d=json.load(sys.stdin); print(d['data']$1)"; }
kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$api_pid/status"; }
reset_peak() { echo 5 >"/proc/$api_pid/clear_refs"; }

# run_task NAME PATH BODY: starts a task, polls it to its end; prints "seconds peak_above_idle_kib
# task_id"
run_task() {
  local idle start task status t
  idle=$(kib VmRSS)
  reset_peak
  start=$(date +%s.%N)
  task=$(post "$2" "$3" | field "['task_id']")
  while :; do
    t=$(post /v2/user/import_export/get-task-status "{\"task_id\":\"$task\"}")
    status=$(field "['task']['status']" <<<"$t")
    [[ $status == 0 ]] || break
    echo "  $1: $(field "['task'].get('rows_done', '-')" <<<"$t") rows done" >&2
    sleep 1
  done
  local end; end=$(date +%s.%N)
  [[ $status == 1 ]] || { echo "$1 failed: $t" >&2; exit 1; }
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') $(($(kib VmHWM) - idle)) $task"
}

read -r bare_s < <("$BUILD/bench/bench_bulk_listing" "127.0.0.1:$backend_port" "$IN_FLIGHT" | awk '{print $2}')

read -r export_s export_kib export_task < <(run_task export /v2/user/import_export/export '{"category":"user"}')
uri=$(post /v2/user/import_export/get-task-status "{\"task_id\":\"$export_task\"}" | field "['task']['file_uri']")
curl -sf "$api/v2/file/download-file?uri=$uri" -H 'X-Wuvo-Req-From: BS-UserPlatform' -o export.xlsx
rows=$($PY -c "import openpyxl; print(openpyxl.load_workbook('export.xlsx', read_only=True).active.max_row - 1)")

$PY - "$USERS" <<'PY'
import sys, openpyxl
wb = openpyxl.Workbook(write_only=True)
ws = wb.create_sheet("users")
ws.append(["name", "display name", "email", "phone", "nick name"])
for i in range(int(sys.argv[1])):
    ws.append([f"imported-{i}", f"Imported {i}", f"imported{i}@example.com", f"1{i:010d}", f"imp{i}"])
wb.save("import.xlsx")
PY
import_uri=$(curl -sf -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'source: import_export' -H 'filename: import.xls' -H 'Content-MD5;' \
  -H 'Content-Type: text/plain' --data-binary @import.xlsx "$api/v2/file/upload-file" | field "['uri']")
read -r import_s import_kib _ < <(run_task import /v2/user/import_export/import "{\"category\":\"user\",\"file_uri\":\"$import_uri\"}")

printf '%-22s %10s %22s\n' "$USERS users" seconds "peak RSS above idle"
printf '%-22s %10s %22s\n' "bare listing" "$bare_s" -
printf '%-22s %10s %19s MiB\n' "export ($rows rows)" "$export_s" "$((export_kib / 1024))"
printf '%-22s %10s %19s MiB\n' "import" "$import_s" "$((import_kib / 1024))"
echo "export/bare listing: $(ratio "$export_s" "$bare_s") (target <= 2)"
echo "import/bare listing: $(ratio "$import_s" "$bare_s")"
