#!/usr/bin/env bash
# HTTP front end against nginx on the same machine, same bytes, same client settings.
# wrk with 8 connections and "Connection: close" (one request per connection, as the mobile
# application talks to the server) on /x/test, on a small static file, on that file asked again
# with its ETag (If-None-Match: a 304 on both sides) and on a style sheet taken gzip-compressed
# from its precompressed sibling (nginx with gzip_static); prints requests per second and the
# ratio server / nginx (goal: >= 1.0).
#
# Builds the bench driver (zen-bench-http) in BUILD (default build-bench, the project without its
# tests).
# Settings: SERVER (driver path), DURATION (seconds per run, default 10), THREADS (wrk, default 2),
# ROUNDS (default 3): server and nginx runs alternate, and the median of each side is compared,
# so that load changing on the machine during the benchmark hits both sides alike.
set -euo pipefail
cd "$(dirname "$0")/../.."

source bench/lib.sh
SERVER=${SERVER:-$BUILD/bench/zen-bench-http}
[ "$SERVER" != "$BUILD/bench/zen-bench-http" ] || bench_build zen-bench-http
DURATION=${DURATION:-10}
THREADS=${THREADS:-2}
ROUNDS=${ROUNDS:-3}
CONNECTIONS=8
NGINX=${NGINX:-/usr/sbin/nginx}
bench_need wrk curl python3 "$NGINX" "$SERVER"

# The same bytes for both: /x/test is a file for nginx, a built-in path for the server.
mkdir -p "$work/root/x" "$work/nginx"
printf 'teeeest' >"$work/root/x/test"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 >"$work/root/small.html"
# A style sheet as the front end's: text that compresses well, with its gzip sibling beside it.
for i in $(seq 400); do printf '.c%d { margin: 0 %dpx; color: #%06x; }\n' "$i" "$i" "$((i * 2654435761 % 16777216))"; done >"$work/root/style.css"
gzip -9 -n -k "$work/root/style.css"
chmod -R a+rX "$work"  # nginx's workers drop to an unprivileged user

server_port=$(free_port)
nginx_port=$(free_port)

"$SERVER" "$server_port" "$work/root" >"$work/server.out" 2>&1 &
bench_pids+=($!)

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nodelay on;
  default_type "text/html; charset=utf-8";
  gzip_static on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/root;
  }
}
CONF
"$NGINX" -c "$work/nginx/nginx.conf" -p "$work/nginx" >"$work/nginx.out" 2>&1 &
bench_pids+=($!)

for _ in $(seq 50); do
  curl -fs "http://127.0.0.1:$server_port/x/test" >/dev/null 2>&1 &&
    curl -fs "http://127.0.0.1:$nginx_port/x/test" >/dev/null 2>&1 && break
  sleep 0.1
done
[ "$(curl -fs "http://127.0.0.1:$server_port/x/test")" = teeeest ] || { echo "bench: server not answering" >&2; cat "$work/server.out" >&2; exit 1; }
[ "$(curl -fs "http://127.0.0.1:$nginx_port/x/test")" = teeeest ] || { echo "bench: nginx not answering" >&2; tail -5 "$work/nginx/error.log" >&2; exit 1; }
cmp <(curl -fs "http://127.0.0.1:$server_port/small.html") <(curl -fs "http://127.0.0.1:$nginx_port/small.html") ||
  { echo "bench: the two do not serve the same bytes" >&2; exit 1; }

# Requests per second of one wrk run (a further header in $2); fails on errors or answers of
# 400 and above.
rps() {
  local out
  out=$(wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" -H "Connection: close" ${2:+-H "$2"} "$1")
  if grep -q "Non-2xx" <<<"$out"; then echo "bench: non-2xx answers from $1" >&2; echo "$out" >&2; exit 1; fi
  grep -q "Socket errors" <<<"$out" && echo "bench: note: $(grep 'Socket errors' <<<"$out") ($1)" >&2
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

# The header each side is asked with: its own ETag of the file, or gzip.
etag() { curl -fsI "$1" | tr -d '\r' | awk -F': ' 'tolower($1) == "etag" {print $2}'; }
header_for() {
  case "$2" in
    /small.html?304) echo "If-None-Match: $(etag "http://127.0.0.1:$1/small.html")" ;;
    /style.css?gzip) echo "Accept-Encoding: gzip" ;;
  esac
}
for port in "$server_port" "$nginx_port"; do
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H "$(header_for "$port" '/small.html?304')" "http://127.0.0.1:$port/small.html")" = 304 ] ||
    { echo "bench: port $port does not answer 304 to its own ETag" >&2; exit 1; }
  [ "$(curl -fs -H 'Accept-Encoding: gzip' "http://127.0.0.1:$port/style.css" | cmp - "$work/root/style.css.gz" && echo same)" = same ] ||
    { echo "bench: port $port does not send the gzip sibling" >&2; exit 1; }
done

printf '%-16s %14s %14s %8s   %s\n' path server nginx ratio "runs (server/nginx)"
for case in /x/test /small.html '/small.html?304' '/style.css?gzip'; do
  path=${case%%\?*}
  ours=() theirs=() runs=""
  for _ in $(seq "$ROUNDS"); do
    ours+=("$(rps "http://127.0.0.1:$server_port$path" "$(header_for "$server_port" "$case")")")
    theirs+=("$(rps "http://127.0.0.1:$nginx_port$path" "$(header_for "$nginx_port" "$case")")")
    runs+=" ${ours[-1]}/${theirs[-1]}"
  done
  a=$(median "${ours[@]}")
  b=$(median "${theirs[@]}")
  printf '%-16s %14s %14s %8s  %s\n' "$case" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.2f", a / b}')" "$runs"
done
