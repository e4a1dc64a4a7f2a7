#!/usr/bin/env bash
# Photo uploads while their Firebird server is frozen and killed. UPLOADERS clients (default 6)
# upload SIZE-byte photos (20000) to one instance (pool=8); meanwhile the Firebird server is frozen
# (SIGSTOP) at a random moment for up to a second and killed (SIGKILL), KILLS times (4), and started
# again 1.5 s later. The uploads go on for 10 s after the last restart; WAIT seconds (75) after it:
#   - the transactions in limbo in each database (gfix -list),
#   - photos without their register row and register rows without their photo,
#   - whether a select of each table still meets a row stuck in limbo,
#   - the instance's recovery lines and counters.
# Goal: nothing in limbo, no photo without its register row and no register row without its photo.
#
# The Firebird server killed here is one of the benchmark's own, on a port of its own (FB_PORT,
# 3061) with a copy of the machine's security database: the machine's server, which other test runs
# may be using, is left alone. Needs root (the security database is readable by root only).
set -euo pipefail
cd "$(dirname "$0")/../.."

UPLOADERS=${UPLOADERS:-6} SIZE=${SIZE:-20000} KILLS=${KILLS:-4} WAIT=${WAIT:-75} FB_PORT=${FB_PORT:-3061}
source bench/db_bench.sh zentavo-server
server="$PWD/$BUILD/zentavo-server"

# The benchmark's own Firebird server: the machine's settings, another port, its own lock folder.
fbroot="$work/fbroot"
mkdir -p "$fbroot/lock"
cp /etc/firebird/3.0/{firebird.conf,plugins.conf,fbintl.conf,fbtrace.conf} "$fbroot/"
cp /var/lib/firebird/3.0/system/security3.fdb "$fbroot/"
ln -s /usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg /usr/lib/x86_64-linux-gnu/firebird/3.0/intl "$fbroot/"
printf '\nRemoteServicePort = %s\nSecurityDatabase = %s\n' "$FB_PORT" "$fbroot/security3.fdb" >>"$fbroot/firebird.conf"
printf 'security.db = %s\n' "$fbroot/security3.fdb" >"$fbroot/databases.conf"
fb_port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$FB_PORT") 2>/dev/null; }
fb_own=""
start_fb() {
  FIREBIRD="$fbroot" FIREBIRD_LOCK="$fbroot/lock" /usr/sbin/firebird >>"$fbroot/out" 2>&1 &
  fb_own=$!
  bench_pids+=("$fb_own")
  for _ in $(seq 100); do fb_port_open && return 0; sleep 0.05; done
  echo "bench: the benchmark's Firebird server does not start" >&2
  exit 1
}
fb_port_open && { echo "bench: port $FB_PORT is taken (FB_PORT)" >&2; exit 2; }
start_fb

# The instance and its plant on that server.
home="$work/home"
mkdir -p "$work/plant"
chmod 777 "$work/plant"
baza="localhost/$FB_PORT:$work/plant/"
port=$(free_port)
metrics=$(free_port)
bench_fb_home "$home" "$port" "$baza" "" "pool=8" "[metrics]
port=$metrics"
"$server" --home "$home" --init-db "$baza" >/dev/null
"$server" --home "$home" --headless >"$home/out" 2>"$home/err" &
bench_pids+=($!)
bench_wait_http "$port" || true

stop_file="$work/stop"
python3 bench/spanning_commit/uploads.py "http://127.0.0.1:$port" "$UPLOADERS" "$SIZE" "$stop_file" 3600 >"$work/uploads" &
uploads=$!
started=$SECONDS
for k in $(seq "$KILLS"); do
  sleep "$(python3 -c 'import random; print(round(random.uniform(2, 6), 2))')"
  kill -STOP "$fb_own"
  sleep "$(python3 -c 'import random; print(round(random.uniform(0, 1), 2))')"
  kill -KILL "$fb_own"
  wait "$fb_own" 2>/dev/null || true
  sleep 1.5
  start_fb
done
restarted=$SECONDS
sleep 10
touch "$stop_file"
wait "$uploads"
sleep $((WAIT - (SECONDS - restarted) > 0 ? WAIT - (SECONDS - restarted) : 0))

echo "$UPLOADERS uploaders of $SIZE-byte photos for $((restarted - started + 10)) s; Firebird frozen and killed $KILLS times; measured $((SECONDS - restarted)) s after the last restart"
cat "$work/uploads"
isql() { isql-fb -q -user SYSDBA -password "$ZEN_FB_PASSWORD" "$1" 2>&1 || true; }
for file in ZENTAVO.FDB foto_base.fdb; do
  echo n | gfix -user SYSDBA -password "$ZEN_FB_PASSWORD" -list "$baza$file" >"$work/limbo" 2>&1 || true
  echo "in limbo in $file: $(grep -c 'is in limbo' "$work/limbo" || true)"
  grep -q 'is in limbo' "$work/limbo" && sed 's/^/    /' "$work/limbo"
done
any_stuck=0
for pair in "foto_base.fdb FOTOG" "ZENTAVO.FDB KP_FR"; do
  set -- $pair
  stuck=$(echo "select count(*) from $2;" | isql "$baza$1" | grep -c 'stuck in limbo' || true)
  echo "select from $2 stuck in limbo: $([ "$stuck" = 0 ] && echo no || echo yes)"
  [ "$stuck" = 0 ] || any_stuck=1
done
if [ "$any_stuck" = 0 ]; then
  keys() { echo "set heading off; select $2 from $3;" | isql "$baza$1" | awk '$1 ~ /^[0-9]+$/ {print $1}' | sort; }
  keys foto_base.fdb id FOTOG >"$work/photos"
  keys ZENTAVO.FDB fid KP_FR >"$work/register"
  echo "photos: $(wc -l <"$work/photos"), register rows: $(wc -l <"$work/register")"
  echo "photos without their register row: $(comm -23 "$work/photos" "$work/register" | wc -l)"
  echo "register rows without their photo: $(comm -13 "$work/photos" "$work/register" | wc -l)"
else
  echo "photos and register rows: not countable while a row is in limbo"
fi
echo "recovery lines: $(grep -c 'photo commit recovered: ' "$home/err" || true) ($(grep -c 'recovered: .* committed (' "$home/err" || true) committed, $(grep -c 'recovered: .* rolled back (' "$home/err" || true) rolled back)"
grep -E 'photo commit recover' "$home/err" | head -"${LINES_SHOWN:-3}" | sed 's/^/  /' || true
curl -fs "http://127.0.0.1:$metrics/metrics" | grep -E '^zentavo_db_limbo' || true
if [ -n "${KEEP:-}" ]; then  # the plant and the instance's lines, for a closer look (the server stays up)
  mkdir -p "$KEEP" && cp -r "$home/err" "$fbroot" "$work/plant" "$KEEP/" && echo "kept in $KEEP"
fi
