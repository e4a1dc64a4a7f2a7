#!/usr/bin/env bash
# Lighthouse (mobile preset, its simulated slow 4G and CPU slowdown) on the front end's first page,
# in Debian's Chromium: the performance, accessibility and best-practices scores and the paint
# times. Lighthouse comes from npm, pinned, into a cache folder outside the checkout.
#   scripts/run-demo --headless &      # or any running server
#   bench/web/lighthouse.sh [URL]      # default http://127.0.0.1:8090/; RUNS=3
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup bench
url=${1:-http://127.0.0.1:8090/}
runs=${RUNS:-3}
version=13.6.0
tools=${XDG_CACHE_HOME:-$HOME/.cache}/zentavo-bench/lighthouse-$version
chrome=${CHROME_PATH:-/usr/bin/chromium}
[ -x "$chrome" ] || { echo "bench: no Chromium at $chrome" >&2; exit 2; }
curl -fs -o /dev/null "$url" || { echo "bench: nothing answers at $url" >&2; exit 2; }
if [ ! -x "$tools/node_modules/.bin/lighthouse" ]; then
  mkdir -p "$tools"
  npm install --prefix "$tools" --no-audit --no-fund --silent "lighthouse@$version" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "lighthouse $version, mobile, $url, $runs runs"
for i in $(seq "$runs"); do
  CHROME_PATH="$chrome" "$tools/node_modules/.bin/lighthouse" "$url" --quiet \
    --chrome-flags="--headless=new --no-sandbox" \
    --only-categories=performance,accessibility,best-practices \
    --output=json --output-path="$work/$i.json" >/dev/null
  python3 - "$work/$i.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
scores = " ".join(f"{k} {round(v['score'] * 100)}" for k, v in report["categories"].items())
audits = report["audits"]
times = ", ".join(f"{name} {audits[key]['displayValue']}" for name, key in
                  [("FCP", "first-contentful-paint"), ("LCP", "largest-contentful-paint"),
                   ("TBT", "total-blocking-time"), ("CLS", "cumulative-layout-shift")])
print(f"{scores}; {times}")
PY
done
