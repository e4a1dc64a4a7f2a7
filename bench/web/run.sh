#!/usr/bin/env bash
# The front end's weight and speed in Chromium (bench/web/measure.mjs): bytes of a first and a
# return visit to the current events, and times on an emulated slow 3G line. REV (default: the
# working tree) is laid out the way that revision's demo serves it: through scripts/web-install
# where it has one, else copied as it is.
#   bench/web/run.sh [REV]           ROUNDS=3; needs a build (build/zentavo-server) and tests/web's npm packages
set -euo pipefail
cd "$(dirname "$0")/../.."

scripts/setup bench
rev=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -z "$rev" ]; then
  cp -R web scripts "$work/"
else
  git archive "$rev" web scripts | tar -x -C "$work"
fi
if [ -x "$work/scripts/web-install" ]; then
  "$work/scripts/web-install" "$work/web" "$work/root" >/dev/null
else
  cp -R "$work/web" "$work/root"
fi
echo "bench/web: ${rev:-working tree}"
ZEN_BUILD_DIR="$PWD/build" node bench/web/measure.mjs "$work/root" "${ROUNDS:-3}"
