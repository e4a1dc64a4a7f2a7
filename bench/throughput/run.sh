#!/usr/bin/env bash
# Throughput of "/x/get_asset_list?{}" on the demo plant with warm attachments, against the same
# build attaching per request ([sql] pool=0) and against a reference client, then the behaviour
# under many connections, a Firebird server restart and a database shutdown.
#
#   1. Firebird server on localhost (as plants run it): the server with pool=8 and with pool=0,
#      wrk with 8 connections and "Connection: close", and the floor of a read (zen-bench-throughput:
#      8 threads, each holding one attachment, running the same select, prepared once, in the
#      attachment's standing read-only transaction, and writing the same JSON) take turns in
#      ROUNDS slices of SLICE seconds; medians compared. Then the server with 64 connections
#      against the floor with 64 threads.
#      Goals: pool=8 / pool=0 >= 15; pool=8 / floor >= 0.8 at 8 and at 64.
#   2. Embedded engine: pool=8 against pool=0, each on its own copy of the plant. Goal: >= 5.
#   3. 64 connections (p99 latency, goal < 50 ms, no errors) and 256 connections (no errors).
#   4. Only when this script started the Firebird server itself: the server is stopped for 5 s
#      under load and started again; answers meanwhile are 500, afterwards none fails.
#   5. gfix -shut full -force 0 on the database while the server holds warm attachments, then
#      gfix -online: the shutdown succeeds and the next request answers 200.
# After step 1 it reports what an answer costs in CPU time (server, Firebird server, wrk) against
# a run of the floor, and the HTTP exchange alone (/x/cmd), from which the highest pool=8 / floor
# that the shared cores allow follows.
#
# Builds the server and the driver in build-bench. Settings: ROUNDS (5), SLICE (seconds, 3).
set -euo pipefail
cd "$(dirname "$0")/../.."

ROUNDS=${ROUNDS:-5}
SLICE=${SLICE:-3}

source bench/db_bench.sh zen-bench-throughput
own_fb=$fb_pid  # only a server this script started may be restarted
driver="$PWD/$BUILD/bench/throughput/zen-bench-throughput"
server=$(bench_server_program)

# A server home on a free port: start_server NAME BAZA POOL -> sets url_NAME and server_NAME (its process).
start_server() {
  local name=$1 baza=$2 pool=$3 home="$work/home-$1" port
  port=$(free_port)
  # wrk's connections all come from 127.0.0.1: one address stands for every client here.
  bench_fb_home "$home" "$port" "$baza" "max_connections_per_client=4096" "pool=$pool"
  bench_start_server "$server" "$home" "$port"
  printf -v "server_$name" '%s' "$server_pid"
  printf -v "url_$name" '%s' "http://127.0.0.1:$port/x/get_asset_list?%7B%7D"
  local url_var="url_$name"
  curl -fs "${!url_var}" >/dev/null || { echo "bench: server $name does not answer" >&2; cat "$home/out" >&2; exit 1; }
}

load() { wrk -t2 -c"$2" -d"$3" --latency -H "Connection: close" "$1" >"$4"; }

echo "throughput benchmark, commit $(git rev-parse --short HEAD), $(date -u +%Y-%m-%d), $ROUNDS rounds of ${SLICE}s, load average $(cut -d' ' -f1-3 /proc/loadavg)"

# 1. Through the Firebird server.
plant="$work/plant"
mkdir -p "$plant" "$work/init"
chmod 777 "$plant"
printf '[sql]\nuser=SYSDBA\npassword=%s\n' "$ZEN_FB_PASSWORD" >"$work/init/serwer.ini"
bench_demo_plant "$server" "localhost:$plant" "$work/init"
start_server warm "localhost:$plant/" 8
start_server cold "localhost:$plant/" 0
warm=() cold=() ref=()
for _ in $(seq "$ROUNDS"); do
  load "$url_warm" 8 "${SLICE}s" "$work/w"; warm+=("$(wrk_rps "$work/w")")
  load "$url_cold" 8 "${SLICE}s" "$work/c"; cold+=("$(wrk_rps "$work/c")")
  r=$("$driver" reference "localhost:$plant/ZENTAVO.FDB" "$SLICE" 8)
  ref+=("$(echo "$r" | sed -E 's/.* runs, ([0-9.]+) runs\/s.*/\1/')")
done
mw=$(median1 "${warm[@]}") mc=$(median1 "${cold[@]}") mr=$(median1 "${ref[@]}")
echo "Firebird server, 8 connections: pool=8 $mw req/s, pool=0 $mc req/s, floor $mr runs/s"
echo "  pool=8 / pool=0 = $(ratio "$mw" "$mc") (goal >= 15); pool=8 / floor = $(ratio "$mw" "$mr") (goal >= 0.8)"
# The floor with as many clients as the server has connections.
warm=() ref=()
for _ in $(seq "$ROUNDS"); do
  load "$url_warm" 64 "${SLICE}s" "$work/w"; warm+=("$(wrk_rps "$work/w")")
  r=$("$driver" reference "localhost:$plant/ZENTAVO.FDB" "$SLICE" 64)
  ref+=("$(echo "$r" | sed -E 's/.* runs, ([0-9.]+) runs\/s.*/\1/')")
done
mw=$(median1 "${warm[@]}") mr=$(median1 "${ref[@]}")
echo "Firebird server, 64 connections: pool=8 $mw req/s, floor (64 threads) $mr runs/s; pool=8 / floor = $(ratio "$mw" "$mr") (goal >= 0.8)"

# What one answer costs in CPU time, in microseconds, on the cores that wrk, the server and the
# Firebird server share here: the floor's run pays neither wrk nor an HTTP exchange, so with the
# cores busy pool=8 / floor can be at most the floor's cost over that cost plus the HTTP exchange
# alone (/x/cmd: a command that reads no database, on a worker) and wrk's part.
fb_pids=$(pgrep -x firebird | tr '\n' ' ')
slice_cost() {  # URL OUT -> "server firebird wrk" per answer
  local s0 f0 c0 c1 n
  s0=$(cpu_us "$server_warm") f0=$(cpu_us $fb_pids)
  children_cpu_us c0
  load "$1" 8 "${SLICE}s" "$2"
  children_cpu_us c1
  n=$(awk '/requests in/ {print $1}' "$2")
  echo "$(( ($(cpu_us "$server_warm") - s0) / n )) $(( ($(cpu_us $fb_pids) - f0) / n )) $(( (c1 - c0) / n ))"
}
read -r a_server a_fb a_wrk <<<"$(slice_cost "$url_warm" "$work/cost")"
read -r h_server _ h_wrk <<<"$(slice_cost "${url_warm%/x/*}/x/cmd" "$work/cost")"
f0=$(cpu_us $fb_pids)
children_cpu_us c0
r=$("$driver" reference "localhost:$plant/ZENTAVO.FDB" "$SLICE" 8)
children_cpu_us c1
runs=$(echo "$r" | sed -E 's/reference: ([0-9]+) runs.*/\1/')
r_floor=$(( (c1 - c0) / runs )) r_fb=$(( ($(cpu_us $fb_pids) - f0) / runs ))
echo "CPU per answer (us), 8 connections: server $a_server + Firebird $a_fb + wrk $a_wrk; floor $r_floor + Firebird $r_fb; HTTP alone (/x/cmd): server $h_server + wrk $h_wrk"
echo "  pool=8 / floor these cores allow at most: $(ratio $((r_floor + r_fb)) $((r_floor + r_fb + h_server + h_wrk)))"

# 3. Many connections.
load "$url_warm" 64 8s "$work/l64"
echo "64 connections: $(wrk_rps "$work/l64") req/s, p99 $(awk '/ 99%/ {print $2}' "$work/l64"), socket errors $(wrk_errors "$work/l64"), non-2xx $(wrk_non2xx "$work/l64")"
load "$url_warm" 256 8s "$work/l256"
echo "256 connections: $(wrk_rps "$work/l256") req/s, p99 $(awk '/ 99%/ {print $2}' "$work/l256"), socket errors $(wrk_errors "$work/l256"), non-2xx $(wrk_non2xx "$work/l256")"

# 4. A Firebird server restart under load.
if [ -n "$own_fb" ]; then
  wrk -t2 -c8 -d14s -H "Connection: close" "$url_warm" >"$work/restart" &
  wrk_pid=$!
  sleep 3
  bench_stop "$fb_pid"; fb_pid=""
  sleep 5
  source scripts/firebird-server
  wait "$wrk_pid"
  load "$url_warm" 8 5s "$work/after"
  echo "server restart: meanwhile $(wrk_non2xx "$work/restart") non-2xx answers; afterwards $(wrk_rps "$work/after") req/s, non-2xx $(wrk_non2xx "$work/after"), socket errors $(wrk_errors "$work/after") (goal 0)"
else
  echo "server restart: skipped (the Firebird server was running before this script)"
fi

# 5. A database shutdown while the server holds warm attachments.
gfix_run() { gfix -user SYSDBA -password "$ZEN_FB_PASSWORD" "$@" "localhost:$plant/ZENTAVO.FDB"; }
curl -fs "$url_warm" >/dev/null
if gfix_run -shut full -force 0; then shut="succeeded"; else shut="FAILED"; fi
gfix_run -online
status=$(curl -s -o /dev/null -w '%{http_code}' "$url_warm")
echo "gfix -shut full -force 0 with warm attachments: $shut; first request after -online: $status"

for p in "${bench_pids[@]}"; do bench_stop "$p"; done
bench_pids=()

# 2. Embedded: each server on its own copy of the plant (the engine opens a file for one process).
bench_demo_plant "$server" "$work/emb-warm" "$work/init"
cp -r "$work/emb-warm" "$work/emb-cold"
start_server ewarm "$work/emb-warm/" 8
start_server ecold "$work/emb-cold/" 0
warm=() cold=()
for _ in $(seq "$ROUNDS"); do
  load "$url_ewarm" 8 "${SLICE}s" "$work/w"; warm+=("$(wrk_rps "$work/w")")
  load "$url_ecold" 8 "${SLICE}s" "$work/c"; cold+=("$(wrk_rps "$work/c")")
done
mw=$(median1 "${warm[@]}") mc=$(median1 "${cold[@]}")
echo "embedded, 8 connections: pool=8 $mw req/s, pool=0 $mc req/s; ratio $(ratio "$mw" "$mc") (goal >= 5)"
