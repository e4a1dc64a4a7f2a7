# The set-up every benchmark repeats, sourced by bench/*/run.sh from the repository's root
# (`source bench/lib.sh`): the tools a script needs, building its targets, a work folder removed at
# the end, free ports, the real server started on a home and stopped again, the median of runs.
#
# At exit every process listed in bench_pids is stopped, then bench_on_exit runs when the script
# defines it, then $work is removed.

# What the benchmarks use and is missing: wrk, nginx, a Firebird server, Python, Chromium, Node.js.
scripts/setup bench

# Stops with a message when one of the named programs is missing: bench_need wrk curl python3.
bench_need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null ||
      { echo "bench: $tool not found (scripts/setup bench installs it)" >&2; exit 2; }
  done
}

# Builds the targets in $BUILD (default build-bench: the project without its tests, unless the
# tree exists already, e.g. BUILD=build reuses the default preset's tree).
BUILD=${BUILD:-build-bench}
bench_build() {
  local configure=()
  [ -f "$BUILD/CMakeCache.txt" ] || configure=(-DZEN_TESTS=OFF)
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEN_BENCH=ON "${configure[@]}" >/dev/null
  cmake --build "$BUILD" --target "$@" >/dev/null
}

# The program under test: SERVER when it names one (another build, to compare), else the build's.
bench_server_program() {
  if [ -n "${SERVER:-}" ]; then
    echo "$SERVER"
  else
    bench_build zentavo-server
    echo "$PWD/$BUILD/zentavo-server"
  fi
}

# A port that nothing listens on, taken below the kernel's range of ephemeral ports: a port from
# that range may meanwhile become the local end of some outgoing connection (wrk and the tests of
# others on this machine open thousands), and the server could then not bind it.
free_port() {
  python3 - <<'PY'
import random, socket
low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(1000):
    port = random.randrange(10000, low)
    with socket.socket() as s:
        try:
            s.bind(("", port))
        except OSError:
            continue
    print(port)
    break
PY
}

# Asks a process to end and waits up to ten seconds; one that does not finish its shutdown (a
# Firebird server after its clients went away, sometimes) is then killed.
bench_stop() {
  [ -n "${1:-}" ] || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Waits up to ten seconds until http://127.0.0.1:PORT/x/test answers; false when it never does.
bench_wait_http() {
  for _ in $(seq 100); do curl -fs "http://127.0.0.1:$1/x/test" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# bench_start_server PROGRAM HOME PORT: runs PROGRAM --home HOME --headless (standard output and
# error in HOME/out), lists it in bench_pids, sets server_pid and waits until it answers on PORT;
# stops the script with its output when it does not.
bench_start_server() {
  "$1" --home "$2" --headless >"$2/out" 2>&1 &
  server_pid=$!
  bench_pids+=("$server_pid")
  bench_wait_http "$3" && return 0
  echo "bench: the server in $2 does not answer" >&2
  cat "$2/out" >&2
  exit 1
}

# bench_demo_plant PROGRAM DIR [HOME]: the demo plant's two databases in DIR (a folder, or
# host:/folder on a Firebird server), made by the program itself with the settings in HOME.
bench_demo_plant() {
  "$1" --home "${3:-$work}" --init-db "$2" --demo-data >/dev/null
}

# The median of the numbers given, as given (the mean of the middle two for an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# The worst time of five requests to a URL, in seconds; stops the script on an answer other
# than 200.
worst_time() {
  local worst=0 line time code
  for _ in 1 2 3 4 5; do
    line=$(curl -s -o /dev/null -w '%{time_total} %{http_code}' --max-time 60 "$1")
    read -r time code <<<"$line"
    [ "$code" = 200 ] || { echo "bench: $1 answered $code" >&2; exit 1; }
    worst=$(python3 -c "print(max($worst, $time))")
  done
  echo "$worst"
}

# The median with one decimal, for tables of requests per second.
median1() { LC_ALL=C printf '%.1f' "$(median "$@")"; }
# A over B with two decimals.
ratio() { python3 -c "print(f'{$1/$2:.2f}')"; }

# Figures of a wrk output saved in a file: requests per second; non-2xx (or 3xx) answers; socket
# errors of every kind together; "N T", the requests and the seconds they took (wrk gives the time
# in ms or s).
wrk_rps() { awk '/Requests\/sec/ {print $2}' "$1"; }
wrk_non2xx() { awk '/Non-2xx/ {print $5; f=1} END {if (!f) print 0}' "$1"; }
wrk_errors() { awk '/Socket errors/ {n=0; for (i=3;i<=NF;i+=2) {v=$(i+1); sub(/,/,"",v); n+=v}; print n; f=1} END {if (!f) print 0}' "$1"; }
wrk_requests_seconds() {
  awk '/requests in/ {t=$4; sub(/,$/,"",t); if (t ~ /ms$/) {sub(/ms$/,"",t); t/=1000} else sub(/s$/,"",t); print $1, t}' "$1"
}

# CPU time in microseconds: cpu_us PID... prints what the running processes have used so far;
# children_cpu_us NAME sets NAME to what this shell's finished children have used (take it before
# and after one; it must run in this shell, not in $(...)).
cpu_us() {
  local pid ticks=0
  for pid in "$@"; do ticks=$((ticks + $(awk '{print $14 + $15}' "/proc/$pid/stat"))); done
  echo $((ticks * 1000000 / $(getconf CLK_TCK)))
}
children_cpu_us() {
  times >"$work/times"
  printf -v "$1" '%s' "$(awk 'NR == 2 {t = 0; for (i = 1; i <= 2; i++) {split($i, a, /[ms]/); t += a[1] * 60 + a[2]}; printf "%d", t * 1e6}' "$work/times")"
}

# "ok" when the Python expression holds, else "MISSED": verdict "$hwm < 64".
verdict() { if python3 -c "import sys; sys.exit(0 if $1 else 1)"; then echo ok; else echo MISSED; fi; }

bench_pids=()
work=$(mktemp -d)
bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do bench_stop "$p"; done
  if declare -F bench_on_exit >/dev/null; then bench_on_exit; fi
  rm -rf "$work"
  true
}
trap bench_cleanup EXIT
