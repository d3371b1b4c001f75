#!/usr/bin/env bash
# One refresh tick's work timed back to back (vizor_tick_bench) on an Xvfb of its own.
# Usage: bench/tick.sh <build folder> [table file]
set -euo pipefail
build=${1:?usage: bench/tick.sh <build folder> [table file]}
table=${2:-}
bench="$build/bench/vizor_tick_bench"
[ -x "$bench" ] || { echo "no $bench: build first (make bench does)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"

bench_xvfb -extension GLX
{
  echo "## One refresh tick (copy + pixel read + crosshair), Xvfb 1920x1080x24"
  echo
  "$bench" "$bench_server"
} >"$bench_work/table.md"
cat "$bench_work/table.md"
[ -z "$table" ] || cp "$bench_work/table.md" "$table"
