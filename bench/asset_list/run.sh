#!/usr/bin/env bash
# "/x/get_asset_list" against a reference client, on plants of 100, 1,000 and 10,000 machines.
#
# Both sides work on the same database through a Firebird server on this machine (started here
# when none runs, see scripts/firebird-server), as a plant runs in production:
#   command    the real zentavo-server, headless, measured with wrk over one connection at a time
#              with "Connection: close" (as the mobile application talks to it): mean time of one
#              request = 1 / requests per second;
#   reference  zen-bench-asset-list reference: attach with the client library, the same select,
#              read every row, detach, over and over for the same duration.
# The two take turns in ROUNDS slices of SLICE seconds each, so that a change in the load of the
# machine falls on both alike. Prints per size the two mean times and their ratio (goal:
# <= 1.15), then the growth of the command's time from size to size (goal: 10 times the rows, at
# most 11 times the time).
#
# Builds the server and the driver in build-bench (the project without its tests).
# Settings: ROUNDS (default 5), SLICE (seconds, default 2), SIZES (default "100 1000 10000"),
# SERVER (another zentavo-server to measure, e.g. an earlier build kept aside).
set -euo pipefail
cd "$(dirname "$0")/../.."

ROUNDS=${ROUNDS:-5}
SLICE=${SLICE:-2}
SIZES=${SIZES:-"100 1000 10000"}

source bench/db_bench.sh zen-bench-asset-list
driver="$PWD/$BUILD/bench/asset_list/zen-bench-asset-list"
server=$(bench_server_program)

echo "asset list benchmark, commit $(git rev-parse --short HEAD), $(date -u +%Y-%m-%d), $ROUNDS rounds of ${SLICE}s each side"
printf '%8s %12s %14s %10s %8s\n' machines "command ms" "reference ms" ratio rows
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
  url="http://127.0.0.1:$port/x/get_asset_list?%7B%7D"
  rows=$(curl -fs "$url" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))') ||
    { echo "bench: the server does not answer the list" >&2; cat "$home/out" >&2; exit 1; }
  for _ in $(seq 5); do curl -fs "$url" >/dev/null; done  # warm the caches of both sides alike

  cmd_requests=0 cmd_seconds=0 ref_runs=0 ref_seconds=0
  for _ in $(seq "$ROUNDS"); do
    wrk -t1 -c1 -d"${SLICE}s" -H "Connection: close" "$url" >"$work/wrk"
    read -r requests seconds < <(wrk_requests_seconds "$work/wrk")
    cmd_requests=$((cmd_requests + requests))
    cmd_seconds=$(python3 -c "print($cmd_seconds + $seconds)")

    ref=$("$driver" reference "localhost:$plant/ZENTAVO.FDB" "$SLICE")
    ref_rows=$(echo "$ref" | sed -E 's/.* runs, ([0-9]+) rows.*/\1/')
    [ "$ref_rows" = "$rows" ] || { echo "bench: rows differ (command $rows, reference $ref_rows)" >&2; exit 1; }
    runs=$(echo "$ref" | sed -E 's/reference: ([0-9]+) runs.*/\1/')
    ms=$(echo "$ref" | sed -E 's/.* ([0-9.]+) ms per run.*/\1/')
    ref_runs=$((ref_runs + runs))
    ref_seconds=$(python3 -c "print($ref_seconds + $runs * $ms / 1000)")
  done
  bench_stop "$server_pid"; server_pid=""

  cmd_ms=$(python3 -c "print(f'{1000 * $cmd_seconds / $cmd_requests:.3f}')")
  ref_ms=$(python3 -c "print(f'{1000 * $ref_seconds / $ref_runs:.3f}')")
  command_ms[$n]=$cmd_ms
  printf '%8s %12s %14s %10s %8s\n' "$n" "$cmd_ms" "$ref_ms" "$(python3 -c "print(f'{$cmd_ms/$ref_ms:.3f}')")" "$rows"
done

prev=""
for n in $SIZES; do
  if [ -n "$prev" ]; then
    printf 'growth %s -> %s machines: rows x%s, command time x%s\n' "$prev" "$n" \
      "$(python3 -c "print(f'{$n/$prev:g}')")" "$(python3 -c "print(f'{${command_ms[$n]}/${command_ms[$prev]}:.2f}')")"
  fi
  prev=$n
done
