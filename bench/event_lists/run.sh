#!/usr/bin/env bash
# The event lists ("/x/get_crr_ev", "/x/get_old_ev", "/x/get_npm_ev", no filters) against a
# reference client, on plants of 1,000, 10,000 and 100,000 events of which the lists answer the same
# few hundred (the rest is history older than 30 days, see bench_event_lists.cpp).
#
# Both sides work on the same database through a Firebird server on this machine (started here
# when none runs, see scripts/firebird-server), as a plant runs in production:
#   command    the real zentavo-server, headless, measured with wrk over one connection at a time
#              with "Connection: close" (as the mobile application talks to it): mean time of one
#              request = 1 / requests per second;
#   reference  zen-bench-event-lists reference: attach with the client library, the same select,
#              read every row, detach, over and over for the same duration.
# The two take turns in ROUNDS slices of SLICE seconds each, so that a change in the load of the
# machine falls on both alike. Prints per size and list the two mean times and their ratio (goal:
# <= 1.15), then the growth of the command's time from size to size (goal: about x1, since the
# rows answered stay the same while the events stored grow tenfold).
#
# Builds the server and the driver in BUILD (default build-bench, the project without its tests;
# BUILD=build reuses the default preset's tree). Settings: ROUNDS (default 3), SLICE (seconds,
# default 2), SIZES (default "1000 10000 100000"), LISTS (default "crr old npm"), SERVER (another
# zentavo-server to measure, e.g. an earlier build kept aside).
set -euo pipefail
cd "$(dirname "$0")/../.."

ROUNDS=${ROUNDS:-3}
SLICE=${SLICE:-2}
SIZES=${SIZES:-"1000 10000 100000"}
LISTS=${LISTS:-"crr old npm"}

source bench/db_bench.sh zen-bench-event-lists
driver="$PWD/$BUILD/bench/event_lists/zen-bench-event-lists"
server=$(bench_server_program)

echo "event list benchmark, commit $(git rev-parse --short HEAD), $(date -u +%Y-%m-%d), $ROUNDS rounds of ${SLICE}s each side, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%8s %5s %12s %14s %8s %6s\n' events list "command ms" "reference ms" ratio rows
declare -A command_ms
for n in $SIZES; do
  plant="$work/plant$n"
  home="$work/home$n"
  mkdir -p "$plant"
  chmod 777 "$plant"
  "$driver" plant "localhost:$plant" "$n" >/dev/null

  port=$(free_port)
  bench_fb_home "$home" "$port" "localhost:$plant/"
  bench_start_server "$server" "$home" "$port"

  for list in $LISTS; do
    url="http://127.0.0.1:$port/x/get_${list}_ev?%7B%7D"
    rows=$(curl -fs "$url" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))') ||
      { echo "bench: the server does not answer $url" >&2; cat "$home/out" >&2; exit 1; }
    for _ in $(seq 5); do curl -fs "$url" >/dev/null; done  # warm the caches of both sides alike

    cmd_requests=0 cmd_seconds=0 ref_runs=0 ref_seconds=0
    for _ in $(seq "$ROUNDS"); do
      wrk -t1 -c1 -d"${SLICE}s" -H "Connection: close" "$url" >"$work/wrk"
      read -r requests seconds < <(wrk_requests_seconds "$work/wrk")
      cmd_requests=$((cmd_requests + requests))
      cmd_seconds=$(python3 -c "print($cmd_seconds + $seconds)")

      ref=$("$driver" reference "localhost:$plant/ZENTAVO.FDB" "$list" "$SLICE")
      ref_rows=$(echo "$ref" | sed -E 's/.* runs, ([0-9]+) rows.*/\1/')
      [ "$ref_rows" = "$rows" ] || { echo "bench: rows differ (command $rows, reference $ref_rows)" >&2; exit 1; }
      runs=$(echo "$ref" | sed -E 's/reference: ([0-9]+) runs.*/\1/')
      ms=$(echo "$ref" | sed -E 's/.* ([0-9.]+) ms per run.*/\1/')
      ref_runs=$((ref_runs + runs))
      ref_seconds=$(python3 -c "print($ref_seconds + $runs * $ms / 1000)")
    done

    cmd_ms=$(python3 -c "print(f'{1000 * $cmd_seconds / $cmd_requests:.3f}')")
    ref_ms=$(python3 -c "print(f'{1000 * $ref_seconds / $ref_runs:.3f}')")
    command_ms[$n.$list]=$cmd_ms
    printf '%8s %5s %12s %14s %8s %6s\n' "$n" "$list" "$cmd_ms" "$ref_ms" "$(python3 -c "print(f'{$cmd_ms/$ref_ms:.3f}')")" "$rows"
  done
  bench_stop "$server_pid"; server_pid=""
done

for list in $LISTS; do
  prev=""
  for n in $SIZES; do
    if [ -n "$prev" ]; then
      printf 'growth %s %s -> %s events (same rows): command time x%s\n' "$list" "$prev" "$n" \
        "$(python3 -c "print(f'{${command_ms[$n.$list]}/${command_ms[$prev.$list]}:.2f}')")"
    fi
    prev=$n
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
