#!/usr/bin/env bash
# Crafted workbooks imported through user-api against the stand-in backends: how each import task
# ends and the peak resident memory of user-api above its idle figure, beside the workbook budget
# of 256 MiB. The crafted ones declare an entity of 1,000 characters and use it 2,000,000 times (2 GB
# of text from an archive of a few KB), in a shared string or in a cell; for scale, plain shared
# strings of 1,000 characters just within the budget and just past it.
# Usage: bench/crafted_workbooks.sh
source "$(dirname "$0")/lib.sh"
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD" --target user-api devbackend >/dev/null
PY=/usr/bin/python3
RAW="$ROOT/tests/support/workbook_scripts/raw_workbook.py"

redis_port=$(free_port); backend_port=$(free_port); api_port=$(free_port)
start_redis "$redis_port"
start_devbackend "$backend_port" "$redis_port" "$ROOT" "$BUILD"
mapfile -t backends < <(backends_at "$backend_port")
start_user_api "$api_port" "$BUILD" "RawPwdToRpc: false" "RedisConf: {host: \"127.0.0.1:$redis_port\"}" "${backends[@]}" \
  "ExcelTemplatePath: $ROOT/etc/excel-template.yaml"
cd "$BENCH_DIR"   # user-api's working directory holds its local workbooks; ours holds the bench's

api="http://127.0.0.1:$api_port"
post() { curl -sf -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'Content-Type: application/json' -d "$2" "$api$1"; }
field() { $PY -c "import json,sys; d=json.load(sys.stdin); print(d['data']$1)"; }
kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$api_pid/status"; }

# crafted NAME LAYOUT_JSON: writes the workbook with raw_workbook.py, uploads and imports it, and
# prints its line of the table.
crafted() {
  local book="$BENCH_DIR/$1.xlsx" uri idle task t status
  $PY "$RAW" "$book" "$2"
  uri=$(curl -sf -H 'X-Wuvo-Req-From: BS-UserPlatform' -H 'source: import_export' -H 'filename: crafted.xls' -H 'Content-MD5;' \
    -H 'Content-Type: text/plain' --data-binary @"$book" "$api/v2/file/upload-file" | field "['uri']")
  idle=$(kib VmRSS)
  echo 5 >"/proc/$api_pid/clear_refs"   # VmHWM starts again from here
  task=$(post /v2/user/import_export/import "{\"category\":\"user\",\"file_uri\":\"$uri\"}" | field "['task_id']")
  while :; do
    t=$(post /v2/user/import_export/get-task-status "{\"task_id\":\"$task\"}")
    status=$(field "['task']['status']" <<<"$t")
    [[ $status == 0 ]] || break
    sleep 0.2
  done
  local outcome=succeeded
  [[ $status == 1 ]] || outcome="failed: $(field "['task']['error_msg']" <<<"$t")"
  printf '%-30s %9s KB %8s MiB   %s\n' "$1" "$(($(stat -c %s "$book") / 1024))" "$((($(kib VmHWM) - idle) / 1024))" "$outcome"
}

layout() {  # PART USES | filler STRINGS: the layout's JSON
  $PY - "$@" <<'PY'
import json, sys
if sys.argv[1] == "filler":
    print(json.dumps({"filler": {"strings": int(sys.argv[2]), "chars": 1000}}))
else:
    decl = '<!DOCTYPE root [<!ENTITY e "' + "x" * 1000 + '">]>'
    print(json.dumps({"strings": ["a"], "dtd": {"part": sys.argv[1], "decl": decl, "uses": int(sys.argv[2])}}))
PY
}

printf '%-30s %12s %12s   %s\n' workbook archive "peak RSS above idle" outcome
crafted entity-in-a-shared-string "$(layout strings 2000000)"
crafted entity-in-a-cell "$(layout sheet 2000000)"
# Each plain string takes 1,015 bytes of XML and 1,000 of text from the budget.
crafted plain-strings-within-budget "$(layout filler 130000)"
crafted plain-strings-past-budget "$(layout filler 134000)"
