#!/usr/bin/env bash
# The real server (zentavo-server --headless on the demo plant, embedded engine, default settings)
# behind stalled clients, beside many clients at once, at its close, and with many idle
# connections:
#   1. STALLED stalled clients (half silent, half with an unfinished request head; the holder
#      opens again whatever the server's timeout closes): the time of /x/test and of
#      /x/get_asset_list, the worst of five each (goals: <= 0.5 s and <= 1 s);
#   2. beside them, wrk with CONNECTIONS connections on /x/test for DURATION seconds, header
#      "Connection: close" (goals: no socket errors, no non-2xx answers, >= 1,000 requests/s);
#   3. SIGTERM with the stalled clients still connected: the time until the process is gone (goal:
#      <= 3 s), its exit status (0) and the close line in its log;
#   4. a fresh server holding IDLE idle connections: its peak resident memory, VmHWM (goal: < 64 MB).
# The built-in path against nginx is bench/http/run.sh.
#
# Builds zentavo-server in build-bench (the project without its tests) unless SERVER names one.
# Settings: STALLED (512), CONNECTIONS (256), DURATION (8), IDLE (4000).
set -euo pipefail
cd "$(dirname "$0")/../.."

STALLED=${STALLED:-512}
CONNECTIONS=${CONNECTIONS:-256}
DURATION=${DURATION:-8}
IDLE=${IDLE:-4000}
HOLDER="$PWD/bench/connections/stalled_clients.py"

source bench/lib.sh
bench_need wrk curl python3
SERVER=$(bench_server_program)
holder_pid=""
bench_on_exit() { [ -z "$holder_pid" ] || bench_stop "$holder_pid"; }

# Sockets the server process holds open (its listener included).
server_sockets() { find "/proc/$server_pid/fd" -lname 'socket:*' 2>/dev/null | wc -l; }

mkdir -p "$work/home/root"
bench_demo_plant "$SERVER" "$work/plant" "$work/home"

start_server() {
  port=$(free_port)
  # Every client of this bench comes from 127.0.0.1: the caps per client are lifted to the caps
  # of all, so that one address stands for the many clients it plays.
  cat >"$work/home/serwer.ini" <<INI
[http]
port=$port
max_connections_per_client=4096
max_buffered_per_client=268435456
[sql]
baza=$work/plant/
start_delay=0
INI
  bench_start_server "$SERVER" "$work/home" "$port"
}

# Starts the holder with $1 silent and $2 half-sent connections and waits until the server holds
# them (a silent connection is handed to the server about a second after it connects).
hold() {
  python3 "$HOLDER" "$port" "$1" "$2" >"$work/holder.out" 2>&1 &
  holder_pid=$!
  for _ in $(seq 600); do grep -q '^ready' "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '^ready' "$work/holder.out" || { echo "bench: the holder could not connect" >&2; cat "$work/holder.out" >&2; exit 1; }
  for _ in $(seq 100); do [ "$(server_sockets)" -gt $(($1 + $2)) ] && break; sleep 0.1; done
}

echo "connections benchmark, commit $(git rev-parse --short HEAD), $(date -u +%Y-%m-%d), load $(cut -d' ' -f1-3 /proc/loadavg)"
start_server
half=$((STALLED / 2))
hold $((STALLED - half)) "$half"
echo "stalled clients: $STALLED ($((STALLED - half)) silent, $half unfinished heads); server holds $(($(server_sockets) - 1)) connections"

t_test=$(worst_time "http://127.0.0.1:$port/x/test")
t_list=$(worst_time "http://127.0.0.1:$port/x/get_asset_list?%7B%7D")
printf '%-44s %10s s   goal <= 0.5 s  %s\n' "/x/test behind them (worst of 5)" "$t_test" "$(verdict "$t_test <= 0.5")"
printf '%-44s %10s s   goal <= 1 s    %s\n' "/x/get_asset_list behind them (worst of 5)" "$t_list" "$(verdict "$t_list <= 1.0")"

out=$(wrk -t2 -c"$CONNECTIONS" -d"${DURATION}s" -H "Connection: close" "http://127.0.0.1:$port/x/test")
rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
errors=$(grep -o 'Socket errors:.*' <<<"$out" || echo "Socket errors: none")
non2xx=$(grep -o 'Non-2xx or 3xx responses: [0-9]*' <<<"$out" || echo "Non-2xx: none")
printf '%-44s %10s /s  goal >= 1000   %s\n' "wrk $CONNECTIONS connections, ${DURATION}s, beside them" "$rps" "$(verdict "$rps >= 1000")"
printf '%-44s %s; %s   %s\n' "" "$errors" "$non2xx" \
  "$( [ "$errors" = "Socket errors: none" ] && [ "$non2xx" = "Non-2xx: none" ] && echo ok || echo MISSED)"

start=$(date +%s.%N)
kill -TERM "$server_pid"
while kill -0 "$server_pid" 2>/dev/null && ! grep -q zombie "/proc/$server_pid/status" 2>/dev/null; do sleep 0.01; done
gone=$(python3 -c "print(round($(date +%s.%N) - $start, 3))")
status=0
wait "$server_pid" || status=$?
bench_pids=()
server_pid=""
closed=$(grep -c 'Zamknięcie serwera' "$work/home/out" || true)
printf '%-44s %10s s   goal <= 3 s    %s\n' "SIGTERM with them connected: process gone" "$gone" "$(verdict "$gone <= 3")"
printf '%-44s exit status %s, close line logged %s time(s)   %s\n' "" "$status" "$closed" \
  "$( [ "$status" = 0 ] && [ "$closed" -ge 1 ] && echo ok || echo MISSED)"
kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null || true; holder_pid=""

start_server
hold "$IDLE" 0
held=$(($(server_sockets) - 1))
hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$server_pid/status")
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$server_pid/status")
printf '%-44s %10s MB  goal < 64 MB   %s\n' "peak RSS holding $held idle connections" "$((hwm / 1024))" "$(verdict "$hwm < 64 * 1024")"
printf '%-44s RSS now %s MB\n' "" "$((rss / 1024))"
