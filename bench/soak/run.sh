#!/usr/bin/env bash
# Soak: the server through a Firebird server for DURATION seconds (default 660) under readers (4
# threads: asset list, current events, inspections, old asset list), writers (2 threads of meter
# readings, /x/count_command) and an uploader of ~200 KB photos, while the Firebird server is killed
# (SIGKILL) and started again at the seconds in KILLS (default "200 400"). Every write carries an
# Idempotency-Key and is sent again with it until it is answered 200. Afterwards every photo key
# and meter reading answered 200 must be in the databases (FOTOG, KP_FR, MASZYNY_LICZNIKI), none
# twice, and no photo stored that was not answered (beyond the writes left unanswered at the end);
# the server's resident set at the end must be within 10 % of what it was two minutes in.
#
# The Firebird server is one of its own (its own configuration, port, lock and temporary folders
# and a copy of the security database), so that killing it disturbs no other user of the machine.
# Builds the server in BUILD (default build-bench) unless SERVER names one. Settings: DURATION,
# KILLS, BUILD, SERVER; the server's environment passes through (e.g.
# GLIBC_TUNABLES=glibc.malloc.check=0 keeps glibc's default caches).
set -euo pipefail
cd "$(dirname "$0")/../.."

DURATION=${DURATION:-660}
KILLS=${KILLS:-200 400}

source bench/lib.sh
bench_need curl python3 isql-fb
server=$(bench_server_program)
jpeg="$PWD/tests/fuzz/corpus/fuzz_photo_header/demo.jpg"
password=$(. /etc/firebird/3.0/SYSDBA.password; echo "$ISC_PASSWORD")

chmod 755 "$work"
fb_pid="" server_pid=""
bench_on_exit() { bench_stop "$server_pid"; bench_stop "$fb_pid"; }

# The Firebird server of this run.
fb_root="$work/fb"
fb_port=$(free_port)
mkdir -p "$fb_root/lock" "$fb_root/tmp"
for f in UDF firebird.msg intl lib plugins plugins.conf fbtrace.conf; do
  ln -s "/usr/lib/x86_64-linux-gnu/firebird/3.0/$f" "$fb_root/$f"
done
# Its own security database by path: the default path is compiled in, and another server that
# holds the system one open would refuse every login here.
{
  cat /etc/firebird/3.0/firebird.conf
  echo "RemoteServicePort = $fb_port"
  echo "SecurityDatabase = $fb_root/security3.fdb"
} >"$fb_root/firebird.conf"
cp /var/lib/firebird/3.0/system/security3.fdb "$fb_root/security3.fdb"
printf 'security.db = %s/security3.fdb\n{\n\tRemoteAccess = false\n}\n' "$fb_root" >"$fb_root/databases.conf"
start_firebird() {
  # The allocator settings are for the server under test only.
  env -u GLIBC_TUNABLES -u MALLOC_ARENA_MAX -u MALLOC_MMAP_THRESHOLD_ \
    FIREBIRD="$fb_root" FIREBIRD_LOCK="$fb_root/lock" FIREBIRD_TMP="$fb_root/tmp" \
    /usr/sbin/firebird >>"$fb_root/out" 2>&1 &
  fb_pid=$!
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$fb_port") 2>/dev/null && return 0; sleep 0.1; done
  echo "soak: the Firebird server did not start" >&2
  exit 2
}
start_firebird

# The server, on a demo plant that lives on that Firebird server.
home="$work/home" db="$work/db" out="$work/out"
port=$(free_port)
mkdir -p "$home/root" "$db" "$out"
chmod 777 "$db"
(umask 077; cat >"$home/serwer.ini" <<INI
[http]
root=root
port=$port
[sql]
baza=localhost/$fb_port:$db/
start_delay=0
user=SYSDBA
password=$password
INI
)
bench_demo_plant "$server" "localhost/$fb_port:$db" "$home"
"$server" --home "$home" --headless >"$home/out" 2>&1 &
server_pid=$!
bench_wait_http "$port" || true
isql() {
  isql-fb -q -user SYSDBA -password "$password" "localhost/$fb_port:$db/$1" <<<"set heading off; $2" |
    tr -s ' \n' '\n\n' | grep -v '^$' || true
}
machine=$(isql ZENTAVO.FDB "select first 1 id from maszyny where status = 0 order by id;")

# The demo plant's own photos, which nobody answered here.
isql foto_base.fdb "select id from FOTOG;" | tr -d ' \t' | grep -v '^$' | LC_ALL=C sort >"$out/fotog.before" || true
echo "soak: ${DURATION} s on port $port, Firebird on $fb_port killed at ${KILLS} s"
start=$SECONDS
python3 bench/soak/soak.py "$port" "$server_pid" "$DURATION" "$out" "$machine" "$jpeg" &
load=$!
for at in $KILLS; do
  while [ $((SECONDS - start)) -lt "$at" ]; do sleep 1; done
  kill -9 "$fb_pid"
  wait "$fb_pid" 2>/dev/null || true
  sleep 5
  start_firebird
  echo "soak: Firebird server killed and started again at $((SECONDS - start)) s"
done
wait "$load"

# Everything answered 200 must be there. comm needs its inputs in its own (byte) order, blanks
# removed, whatever isql pads the numbers with.
keys() { tr -d ' \t' | grep -v '^$' | LC_ALL=C sort; }
keys <"$out/photos.txt" >"$out/photos.sorted"
keys <"$out/readings.txt" >"$out/readings.sorted"
isql foto_base.fdb "select id from FOTOG;" | keys >"$out/fotog"
isql ZENTAVO.FDB "select fid from KP_FR;" | keys >"$out/kp_fr"
isql ZENTAVO.FDB "select cast(stan as bigint) from MASZYNY_LICZNIKI where id_m = $machine;" | keys >"$out/stan"
missing_photos=$(LC_ALL=C comm -23 "$out/photos.sorted" "$out/fotog" | wc -l)
missing_register=$(LC_ALL=C comm -23 "$out/photos.sorted" "$out/kp_fr" | wc -l)
missing_readings=$(LC_ALL=C comm -23 "$out/readings.sorted" "$out/stan" | wc -l)
# Exactly once: no reading stored twice, no photo stored beyond those answered and those whose
# writer gave up unanswered at the end.
doubled_readings=$(awk '$1 >= 1000000' "$out/stan" | uniq -d | wc -l)  # the writers' values
unanswered_photos=$(LC_ALL=C comm -13 "$out/photos.sorted" "$out/fotog" | LC_ALL=C comm -23 - "$out/fotog.before" | wc -l)
unresolved_photos=$(awk '$1 == "photos" {print $2}' "$out/unresolved.txt")
cat "$out/counts.txt" "$out/unresolved.txt"
echo "soak: answered 200: $(wc -l <"$out/photos.txt") photos, $(wc -l <"$out/readings.txt") readings;" \
  "missing: $missing_photos photos, $missing_register register rows, $missing_readings readings;" \
  "stored twice: $doubled_readings readings; photos stored unanswered: $unanswered_photos" \
  "(writes left unanswered: $unresolved_photos)"
[ "$doubled_readings" = 0 ] && [ "$unanswered_photos" -le "$unresolved_photos" ] || exit 1
at2=$(awk '$1 >= 120 {print $2; exit}' "$out/rss.txt")
end=$(tail -n 1 "$out/rss.txt" | awk '{print $2}')
peak=$(sort -k2 -n "$out/rss.txt" | tail -n 1 | awk '{print $2}')
echo "soak: RSS $(head -n 1 "$out/rss.txt" | awk '{print $2}') KiB at start, $at2 KiB at 120 s," \
  "$end KiB at the end ($(python3 -c "print(f'{($end-$at2)*100/$at2:+.1f}')") %), peak $peak KiB"
awk '{printf "%s%s:%s", (NR>1?" ":""), $1, $2} END {print ""}' "$out/rss.txt" | fold -w 100
[ "$missing_photos$missing_register$missing_readings" = 000 ] && python3 -c "import sys; sys.exit(0 if abs($end-$at2) <= $at2/10 else 1)"
