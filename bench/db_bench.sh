# Sourced by the database benchmarks, from the repository's root: `source bench/db_bench.sh
# TARGET...` takes bench/lib.sh, builds the targets in $BUILD, makes the work folder readable by a
# Firebird server running as another user, and starts a Firebird server on localhost when none
# answers (scripts/firebird-server; fb_pid is then set and the server is stopped at the end, after
# the processes in bench_pids).

source bench/lib.sh
bench_need wrk curl python3
bench_build "$@"

fb_pid=""
bench_on_exit() { bench_stop "$fb_pid"; }
source scripts/firebird-server || { echo "bench: no Firebird server could be started" >&2; exit 2; }
export ZEN_FB_PASSWORD
chmod 755 "$work"  # the Firebird server may run as another user

# bench_fb_home HOME PORT BAZA [HTTP_LINES [SQL_LINES [MORE]]]: a server home (HOME/root, and
# HOME/serwer.ini readable by its owner only) listening on PORT, its plant at BAZA through the
# Firebird server as SYSDBA; the optional arguments are further lines (newline-separated) for the
# [http] and [sql] sections and further sections.
bench_fb_home() {
  mkdir -p "$1/root"
  (umask 077; {
    printf '[http]\nroot=root\nport=%s\n' "$2"
    [ -z "${4:-}" ] || printf '%s\n' "$4"
    printf '[sql]\nbaza=%s\nstart_delay=0\nuser=SYSDBA\npassword=%s\n' "$3" "$ZEN_FB_PASSWORD"
    [ -z "${5:-}" ] || printf '%s\n' "$5"
    [ -z "${6:-}" ] || printf '%s\n' "$6"
  } >"$1/serwer.ini")
}
