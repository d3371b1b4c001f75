#!/usr/bin/env bash
# make bench: runs the benchmarks of an already built tree and prints Markdown tables, also
# written to <build folder>/bench.md. Each section is a script of its own that starts its own
# servers and takes the build folder and a file for its tables; a new one is one more line in
# the list below.
# Usage: bench/run.sh <build folder> [section...]   (all of them by default, in this order)
set -euo pipefail
build=${1:?usage: bench/run.sh <build folder> [section...]}
shift
here=$(cd "$(dirname "$0")" && pwd)

sections=(
  "tick $here/tick.sh"     # one tick's work, back to back
  "x11 $here/compare.sh"   # Vizor against xzoom on Xvfb: idle, latency, busy
  "wayland $here/wayland.sh"  # Vizor on headless GNOME Wayland against a bare ScreenCast consumer
)

wanted=("$@")
known() {
  local s
  for s in "${sections[@]}"; do [ "${s%% *}" != "$1" ] || return 0; done
  return 1
}
for w in "${wanted[@]}"; do
  known "$w" || { echo "no bench section $w (there are: $(for s in "${sections[@]}"; do printf '%s ' "${s%% *}"; done))" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=$SECONDS
parts=()
for s in "${sections[@]}"; do
  name=${s%% *}
  script=${s#* }
  if [ ${#wanted[@]} -gt 0 ] && ! printf '%s\n' "${wanted[@]}" | grep -qx "$name"; then continue; fi
  echo "bench section $name" >&2
  "$script" "$build" "$work/$name.md"
  echo
  parts+=("$work/$name.md")
done

for i in "${!parts[@]}"; do
  [ "$i" -eq 0 ] || echo
  cat "${parts[i]}"
done >"$build/bench.md"
echo "(also in $build/bench.md; $((SECONDS - start)) s)"
