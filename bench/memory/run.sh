#!/usr/bin/env bash
# The server's memory and its reads under hostile or heavy request bodies. The real
# zentavo-server --headless on the demo plant (embedded engine), default settings:
#   1. eight parallel 16 MB bodies made of "&" (form content type) to /x/test and eight to
#      /x/ev_command: the server's peak resident memory, VmHWM (goal < 128 MB), and the slowest
#      answer (413 or the normal answer; goal <= 1 s);
#   2. a fresh server and STALLED connections that each announce a 4,000,000-byte photo to
#      /x/fr_upload, send 1 MB of it and stall: VmHWM (goal < 400 MB) and, behind them, /x/test
#      and /x/get_asset_list, worst of five (goal <= 0.5 s each);
#   3. UPLOADERS clients (wrk) uploading a 3.9 MB photo to /x/fr_upload without pause for
#      DURATION seconds while one client reads /x/get_asset_list: the reads' p99 (goal < 50 ms)
#      and the uploads per second. With BEFORE naming an older build of the program, the same
#      on its own copy of the plant, turn about, so that both meet the same load. READER=0 leaves
#      the reader out, for the uploads' own rate (a reader that is answered takes CPU from them).
# Builds zentavo-server in build-bench unless SERVER names one. Settings: STALLED (1000),
# UPLOADERS (16), DURATION (10), ROUNDS (2), BEFORE (a program to compare in step 3), READER (1).
set -euo pipefail
cd "$(dirname "$0")/../.."

BEFORE=${BEFORE:-}
STALLED=${STALLED:-1000}
UPLOADERS=${UPLOADERS:-16}
DURATION=${DURATION:-10}
ROUNDS=${ROUNDS:-2}
READER=${READER:-1}
HOLDER="$PWD/bench/memory/stalled_uploads.py"

source bench/lib.sh
bench_need wrk curl python3
SERVER=$(bench_server_program)
# The holder keeps a descriptor per connection.
ulimit -n "$(ulimit -Hn)"

hwm_mb() { awk '/^VmHWM:/ {printf "%d", $2 / 1024}' "/proc/$1/status"; }

bench_demo_plant "$SERVER" "$work/plant"

# start_server NAME PROGRAM: a server on its own copy of the plant; sets port and pid.
start_server() {
  local home="$work/home-$1"
  rm -rf "$home"
  mkdir -p "$home/root"
  cp -r "$work/plant" "$home/plant"
  port=$(free_port)
  # Every client of this bench comes from 127.0.0.1: the caps per client are lifted to the caps
  # of all, so that one address stands for the many clients it plays (an older program ignores
  # the two keys).
  printf '[http]\nport=%s\nmax_connections_per_client=4096\nmax_buffered_per_client=268435456\n[sql]\nbaza=%s/plant/\nstart_delay=0\n' \
    "$port" "$home" >"$home/serwer.ini"
  bench_start_server "$2" "$home" "$port"
  pid=$server_pid
}
stop_server() { bench_stop "$1"; }

echo "memory benchmark, commit $(git rev-parse --short HEAD), $(date -u +%Y-%m-%d), load $(cut -d' ' -f1-3 /proc/loadavg)"

# 1. Sixteen bodies of 16 MB made of "&".
head -c 16777000 /dev/zero | tr '\0' '&' >"$work/amp"
start_server amp "$SERVER"
base=$(hwm_mb "$pid")
clients=()
for path in test ev_command; do
  for _ in $(seq 8); do
    curl -s -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 60 -H 'Content-Type: application/x-www-form-urlencoded' \
      --data-binary @"$work/amp" "http://127.0.0.1:$port/x/$path" >>"$work/amp.out" &
    clients+=($!)
  done
done
wait "${clients[@]}" || true
codes=$(awk '{print $1}' "$work/amp.out" | sort | uniq -c | awk '{printf "%s x%s ", $2, $1}')
slowest=$(awk 'BEGIN {m=0} {if ($2 > m) m=$2} END {print m}' "$work/amp.out")
answered=$(wc -l <"$work/amp.out")
hwm=$(hwm_mb "$pid")
printf '%-52s %8s MB  goal < 128 MB  %s\n' "16 x 16 MB of '&': peak RSS (after start $base MB)" "$hwm" "$(verdict "$hwm < 128")"
printf '%-52s %8s s   goal <= 1 s    %s\n' "  slowest answer ($answered answered: $codes)" "$slowest" "$(verdict "$slowest <= 1.0 and $answered == 16")"
stop_server "$pid"

# 2. Stalled photo uploads.
start_server stall "$SERVER"
python3 "$HOLDER" "$port" "$STALLED" 4000000 1048576 >"$work/holder.out" 2>&1 &
holder=$!
bench_pids+=("$holder")
for _ in $(seq 1200); do grep -q '^ready' "$work/holder.out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready' "$work/holder.out" || { echo "bench: the holder did not finish sending" >&2; cat "$work/holder.out" >&2; exit 1; }
sleep 3  # the refused connections end their lingering close (2 s): what is left is the stall
t_test=$(worst_time "http://127.0.0.1:$port/x/test")
t_list=$(worst_time "http://127.0.0.1:$port/x/get_asset_list?%7B%7D")
hwm=$(hwm_mb "$pid")
echo "$STALLED uploads announcing 4,000,000 bytes, 1 MB sent, stalled: $(cut -d' ' -f3- "$work/holder.out") (answered before the body ended, by status)"
printf '%-52s %8s MB  goal < 400 MB  %s\n' "  peak RSS" "$hwm" "$(verdict "$hwm < 400")"
printf '%-52s %8s s   goal <= 0.5 s  %s\n' "  /x/test behind them (worst of 5)" "$t_test" "$(verdict "$t_test <= 0.5")"
printf '%-52s %8s s   goal <= 0.5 s  %s\n' "  /x/get_asset_list behind them (worst of 5)" "$t_list" "$(verdict "$t_list <= 0.5")"
kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true
stop_server "$pid"

# 3. Uploads without pause beside a reader. The photo: a demo photo padded to 3.9 MB after its
# end marker (the header check reads up to the first scan only).
start_server upload "$SERVER"
curl -fs -o "$work/photo.jpg" "http://127.0.0.1:$port/x/zel_fotobase?idf=1"
python3 -c "import sys; d=open(sys.argv[1],'rb').read(); open(sys.argv[1],'wb').write(d + bytes(3900000 - len(d)))" "$work/photo.jpg"
stop_server "$pid"
cat >"$work/upload.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "image/jpeg"
wrk.headers["Connection"] = "close"
local f = io.open("$work/photo.jpg", "rb")
wrk.body = f:read("*a")
f:close()
-- Only an upload answered with a key counts as stored.
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) stored = 0 end
function response(status, headers, body) if body:sub(1, 4) == "FID:" then stored = stored + 1 end end
function done(summary, latency, requests)
  local n = 0
  for _, t in ipairs(threads) do n = n + t:get("stored") end
  io.write(string.format("stored %d\n", n))
end
LUA
# measure NAME PROGRAM: uploads/s and the reads' p99 of one slice.
measure() {
  start_server "$1" "$2"
  # wrk's own timeout (2 s) would drop the uploads that wait for their turn and count them lost.
  wrk -t2 -c"$UPLOADERS" -d"${DURATION}s" --timeout 60s -s "$work/upload.lua" "http://127.0.0.1:$port/x/fr_upload" >"$work/up.$1" &
  local up=$!
  if [ "$READER" = 1 ]; then
    wrk -t1 -c1 -d"${DURATION}s" --timeout 60s --latency -H "Connection: close" "http://127.0.0.1:$port/x/get_asset_list?%7B%7D" >"$work/rd.$1"
  else
    printf '    99%%    0us\n0 requests in 0s\n' >"$work/rd.$1"
  fi
  wait "$up"
  local ups p99 non2xx
  ups=$(awk '/^Requests\/sec:/ {print $2}' "$work/up.$1")
  p99=$(awk '/ 99%/ {print $2}' "$work/rd.$1")
  non2xx=$(cat "$work/up.$1" "$work/rd.$1" | awk '/Non-2xx/ {n+=$5} END {print n+0}')
  echo "  $1: uploads $ups/s ($(awk '/^stored/ {print $2}' "$work/up.$1") stored), get_asset_list p99 $p99, reads $(awk '/requests in/ {print $1}' "$work/rd.$1"), non-2xx $non2xx"
  printf '%s %s %s\n' "$1" "$ups" "$p99" >>"$work/upload.out"
  stop_server "$pid"
}
echo "$UPLOADERS clients uploading 3.9 MB photos for ${DURATION}s beside one reader of /x/get_asset_list, $ROUNDS rounds:"
for _ in $(seq "$ROUNDS"); do
  measure now "$SERVER"
  [ -n "$BEFORE" ] && measure before "$BEFORE"
done
python3 - "$work/upload.out" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, ups, p99 = line.split()
    unit = {"us": 1e-3, "ms": 1.0, "s": 1e3}
    for u in ("us", "ms", "s"):
        if p99.endswith(u):
            ms = float(p99[: -len(u)]) * unit[u]
            break
    rows.setdefault(name, []).append((float(ups), ms))
for name, values in rows.items():
    ups = statistics.median(v[0] for v in values)
    p99 = max(v[1] for v in values)
    mark = "ok" if p99 < 50 else "MISSED"
    print(f"  {name}: median uploads {ups:.2f}/s, worst p99 of get_asset_list {p99:.1f} ms (goal < 50 ms) {mark if name == 'now' else ''}")
if "before" in rows:
    a = statistics.median(v[0] for v in rows["now"])
    b = statistics.median(v[0] for v in rows["before"])
    print(f"  uploads now / before = {a / b:.2f} (goal >= 1, within this machine's noise)")
PY
