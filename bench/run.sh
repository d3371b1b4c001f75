#!/usr/bin/env bash
# make bench: runs the benchmarks of an already built tree against Xvfb servers of their own and
# prints Markdown tables, also written to <build folder>/bench.md. Usage: bench/run.sh <build folder>
set -euo pipefail
build=${1:?usage: bench/run.sh <build folder>}
bench="$build/bench/vizor_tick_bench"
[ -x "$bench" ] || { echo "no $bench: build first (make bench does)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A server of our own on a free display; it names the display once it accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -extension GLX \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

{
  echo "## One refresh tick (copy + pixel read + crosshair), Xvfb 1920x1080x24"
  echo
  "$bench" "$server"
} >"$work/tick.md"
kill "$server"
wait "$server" 2>/dev/null || true
server=
cat "$work/tick.md"
echo

# The whole program from outside, against xzoom; it starts its own server.
"$here/compare.sh" "$build" "$work/compare.md"
cat "$work/tick.md" - "$work/compare.md" <<<"" >"$build/bench.md"
echo
echo "(also in $build/bench.md)"
