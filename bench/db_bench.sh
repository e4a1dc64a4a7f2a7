# Sourced by the database benchmarks, from the repository's root: `source bench/db_bench.sh
# TARGET...` builds the targets in $BUILD (default build-bench, the project without its tests),
# makes a work folder $work that a Firebird server running as another user can read, starts a
# Firebird server on localhost when none answers (scripts/firebird-server; fb_pid is then set),
# and at the end stops every process listed in bench_pids and that server and removes $work.

BUILD=${BUILD:-build-bench}
command -v wrk >/dev/null || { echo "bench: wrk not found (scripts/setup installs it)" >&2; exit 2; }
bench_configure=()
[ -f "$BUILD/CMakeCache.txt" ] || bench_configure=(-DZEN_TESTS=OFF)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_BENCH=ON "${bench_configure[@]}" >/dev/null
cmake --build "$BUILD" --target "$@" >/dev/null

fb_pid="" bench_pids=()
work=$(mktemp -d)
# Asks a process to end and waits up to ten seconds; a Firebird server sometimes never finishes
# its shutdown after clients went away, so it is then killed.
stop() {
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
bench_cleanup() {
  for p in "${bench_pids[@]}"; do stop "$p"; done
  [ -n "$fb_pid" ] && stop "$fb_pid"
  rm -rf "$work"
  true
}
trap bench_cleanup EXIT
source scripts/firebird-server || { echo "bench: no Firebird server could be started" >&2; exit 2; }
export ZEN_FB_PASSWORD
chmod 755 "$work"  # the Firebird server may run as another user

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
