#!/usr/bin/env bash
# Writes through two instances on one Firebird server, beside a desktop writer, and new failures
# per second against a plain Node.js service doing the same statements.
#
#   1. Two instances (pool=8 each), CLIENTS clients moving one failure MOVES times, alternating
#      instances. Goal: every answer 200, the history chains, the final state is the last entry's.
#   2. The same on a second failure while a desktop writer (zen-bench-writes desktop) changes the
#      event's title straight in the database. Same goal.
#   3. CREATES new failures and CREATES readings across both instances. Goal: every answer 200,
#      none lost or doubled, every barcode the EAN-13 of its key, one history entry each.
#   4. New failures per second, one instance, wrk with CLIENTS connections, against the reference
#      service in bench/writes/reference (Fastify + node-firebird, pool of 8, the insert, the
#      barcode and the history entry in one transaction), taking turns in ROUNDS slices of SLICE
#      seconds; medians. Goal: server / reference >= 1.5.
#   5. The same new failures, each with an Idempotency-Key of its own, taking turns with ones
#      without; medians. Goal: with / without >= 0.85.
#
# Builds the server and the checker in build-bench; installs the reference's npm packages
# (npm ci) when missing. Settings: MOVES (640), CREATES (640), CLIENTS (16), ROUNDS (3), SLICE (10).
set -euo pipefail
cd "$(dirname "$0")/../.."

MOVES=${MOVES:-640} CREATES=${CREATES:-640} CLIENTS=${CLIENTS:-16} ROUNDS=${ROUNDS:-3} SLICE=${SLICE:-10}
source bench/db_bench.sh zen-bench-writes
bench_need node npm
[ -d bench/writes/reference/node_modules ] || (cd bench/writes/reference && npm ci --no-audit --no-fund >/dev/null)
checker="$PWD/$BUILD/bench/writes/zen-bench-writes"
server=$(bench_server_program)
clients="$PWD/bench/writes/clients.py"

# A server home on a free port: start_server NAME BAZA -> sets base_NAME.
start_server() {
  local name=$1 baza=$2 home="$work/home-$1" port
  port=$(free_port)
  bench_fb_home "$home" "$port" "$baza" "" "pool=8"
  bench_start_server "$server" "$home" "$port"
  printf -v "base_$name" '%s' "http://127.0.0.1:$port"
}
new_failure() {  # new_failure BASE TITLE -> the new event's key
  curl -fsg "$1/x/ev_command?$(python3 -c 'import sys,urllib.parse,json; print(urllib.parse.quote(json.dumps({"q0":0,"q10":1,"q11":0,"q12":0,"q20":sys.argv[1]}, ensure_ascii=False)))' "$2")" >/dev/null
  "$checker" key "$db" "$2" | cut -d' ' -f1
}

echo "write benchmark, commit $(git rev-parse --short HEAD), $(date -u +%Y-%m-%d), load average $(cut -d' ' -f1-3 /proc/loadavg)"
plant="$work/plant"
mkdir -p "$plant" "$work/init"
chmod 777 "$plant"
printf '[sql]\nuser=SYSDBA\npassword=%s\n' "$ZEN_FB_PASSWORD" >"$work/init/serwer.ini"
bench_demo_plant "$server" "localhost:$plant" "$work/init"
db="localhost:$plant/ZENTAVO.FDB"
start_server a "localhost:$plant/"
start_server b "localhost:$plant/"
status=0

# 1. Moves of one failure through two instances.
event=$(new_failure "$base_a" "Wspólna")
out=$("$clients" moves "$base_a,$base_b" "$event" "$MOVES" "$CLIENTS") || status=1
echo "1. $MOVES moves of one failure, $CLIENTS clients, two instances: $out"
out=$("$checker" moves "$db" "$event") || status=1
echo "   history: $out"

# 2. The same beside a desktop writer.
event=$(new_failure "$base_b" "Wspólna")
rm -f "$work/stop"
"$checker" desktop "$db" "$event" "$work/stop" >"$work/desktop" &
desktop_pid=$!
moves=$("$clients" moves "$base_a,$base_b" "$event" "$MOVES" "$CLIENTS") || status=1
touch "$work/stop"; wait "$desktop_pid"
echo "2. the same beside a desktop writer ($(cat "$work/desktop")): $moves"
out=$("$checker" moves "$db" "$event") || status=1
echo "   history: $out"

# 3. New failures and readings across both instances.
machine=$("$checker" key "$db" "-" | cut -d' ' -f2)
out=$("$clients" create "$base_a,$base_b" "$machine" "$CREATES" "$CLIENTS" "Seria ") || status=1
echo "3. $CREATES new failures and $CREATES readings, $CLIENTS clients, two instances: $out"
out=$("$checker" created "$db" "Seria " "$machine") || status=1
echo "   rows: $out"

# 4. New failures per second: one instance against the reference service.
for p in "${bench_pids[@]}"; do bench_stop "$p"; done
bench_pids=()
start_server one "localhost:$plant/"
ref_port=$(free_port)
node bench/writes/reference/server.js "$ref_port" "$db" >"$work/ref.out" 2>&1 &
bench_pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$ref_port/" && break; sleep 0.1; done
target="/x/ev_command?$(python3 -c 'import urllib.parse; print(urllib.parse.quote("{\"q0\":0,\"q10\":1,\"q11\":0,\"q12\":0,\"q17\":'"$machine"',\"q20\":\"Tempo\"}"))')"
[ "$(curl -s "http://127.0.0.1:$ref_port$target")" = "{ok:200}" ] || { echo "bench: the reference does not answer" >&2; cat "$work/ref.out" >&2; exit 1; }
ours=() ref=()
for _ in $(seq "$ROUNDS"); do
  wrk -t2 -c"$CLIENTS" -d"${SLICE}s" -H "Connection: close" "$base_one$target" >"$work/s"; ours+=("$(wrk_rps "$work/s")")
  echo "   server slice: $(wrk_rps "$work/s") req/s, non-2xx $(wrk_non2xx "$work/s")"
  wrk -t2 -c"$CLIENTS" -d"${SLICE}s" -H "Connection: close" "http://127.0.0.1:$ref_port$target" >"$work/r"; ref+=("$(wrk_rps "$work/r")")
  echo "   reference slice: $(wrk_rps "$work/r") req/s, non-2xx $(wrk_non2xx "$work/r")"
done
mo=$(median1 "${ours[@]}") mr=$(median1 "${ref[@]}")
echo "4. new failures per second, $CLIENTS connections: server $mo, reference $mr; ratio $(ratio "$mo" "$mr") (goal >= 1.5)"
echo "   rows (titles alike by design): $("$checker" created "$db" "Tempo" "$machine" || true)"

# 5. What an Idempotency-Key costs: the same new failures, each with a key of its own, taking
# turns with ones without. Goal: with / without >= 0.85.
plain=() keyed=()
for _ in $(seq "$ROUNDS"); do
  wrk -t2 -c"$CLIENTS" -d"${SLICE}s" -H "Connection: close" "$base_one$target" >"$work/p"; plain+=("$(wrk_rps "$work/p")")
  wrk -t2 -c"$CLIENTS" -d"${SLICE}s" -H "Connection: close" -s bench/writes/keyed.lua "$base_one$target" >"$work/k"
  keyed+=("$(wrk_rps "$work/k")")
  echo "   without a key: $(wrk_rps "$work/p") req/s; with one: $(wrk_rps "$work/k") req/s, non-2xx $(wrk_non2xx "$work/k")"
done
mp=$(median1 "${plain[@]}") mk=$(median1 "${keyed[@]}")
echo "5. new failures per second with an Idempotency-Key each: $mk, without: $mp; ratio $(ratio "$mk" "$mp") (goal >= 0.85)"
exit $status
