#!/bin/bash
# The connector's resident memory while it serves pages over a large logbook, as a browser asks
# them (compressed, on loopback): the logbook, totals, map overlay, landings and CSV export, then
# 240 flight pages one after another, then three rounds of 200 flight pages asked at once.
#
#   bench/scale/serving_memory.sh <vorna-connect> <logbook.db> [port]
#
# The logbook is opened in place (make one with vorna_bench_logbooks); the connector gets a data
# folder of its own and looks for simulators only on closed loopback ports.
set -euo pipefail
bin=$1
db=$2
port=${3:-19931}
data=$(mktemp -d)
"$bin" -data "$data" -db "$db" -port "$port" -notray -no-browser -simconnect 127.0.0.1:9 -xplane 127.0.0.1 \
  >"$data/out.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data"' EXIT
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/api/live" && break; sleep 0.1; done
rss() { awk '/VmRSS/{printf "%d MB", $2/1024}' "/proc/$pid/status"; }
fetch() { curl -s -o /dev/null --compressed "http://127.0.0.1:$port$1"; }
ids=$(sqlite3 -readonly "$db" "SELECT id FROM flights WHERE deleted = 0 ORDER BY date DESC LIMIT 240")
echo "flights: $(sqlite3 -readonly "$db" "SELECT count(*) FROM flights WHERE deleted = 0")"
echo "resident after start: $(rss)"
for page in /logbook "/logbook?page=2" /api/logbook/totals /api/flights/paths /landings /export/csv; do fetch "$page"; done
echo "resident after the logbook, totals, overlay, landings and CSV: $(rss)"
for id in $ids; do fetch "/flight?id=$id"; done
echo "resident after 240 flight pages one by one: $(rss) (target < 150 MB)"
for round in 1 2 3; do
  start=$(date +%s.%N)
  pids=()
  for id in $(echo "$ids" | head -200); do
    fetch "/flight?id=$id" &
    pids+=($!)
  done
  wait "${pids[@]}"
  printf "resident after 200 flight pages at once, round %d: %s (%s s)\n" "$round" "$(rss)" \
    "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
done
