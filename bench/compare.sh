#!/usr/bin/env bash
# Vizor against xzoom on an Xvfb of our own (1920x1080x24, openbox), the pointer going round
# over a scene that changes every 5 ms. Each figure is the median of several rounds; in each
# round the server's load without any magnifier (scene and pointer alone) is measured first
# and taken off, then the runs alternate between Vizor and xzoom.
# Usage: bench/compare.sh <build folder> [table file]   (BENCH_ROUNDS, BENCH_SECONDS)
set -euo pipefail
build=${1:?usage: bench/compare.sh <build folder> [table file]}
table=${2:-}
rounds=${BENCH_ROUNDS:-5}
seconds=${BENCH_SECONDS:-4}
probe="$build/bench/vizor_probe"
scene="$build/bench/vizor_scene"
vizor="$build/app/vizor"
for tool in "$probe" "$scene" "$vizor"; do
  [ -x "$tool" ] || { echo "no $tool: build first (make bench does)" >&2; exit 1; }
done
command -v xzoom >/dev/null || { echo "xzoom is not installed (scripts/install-deps.sh bench)" >&2; exit 1; }

work=$(mktemp -d)
cut -d' ' -f1-3 /proc/loadavg >"$work/load"
pids=()
cleanup() {
  local i
  # The clients before the server, so that none of them sees its connection break.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The server names its display once it accepts connections.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
server=$!
pids+=("$server")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/home/.config" "$work/home/.cache"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
  openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

# The scene in the top-right quarter, where the window manager puts no new window (it centres
# them); the pointer goes round inside it, so that the whole source area at zoom 2 stays on the
# scene, and xzoom looks at the middle of that circle. The scene is small, so that its own load
# on the server, which is measured and taken off, stays small beside the magnifiers'.
"$scene" --geometry 200x160+1560+140 --interval-ms 5 &
pids+=("$!")
pointer=1660,220,30
xzoom_source=132x93+1594+173  # Vizor's source area at zoom 2 around the circle's centre

# One run of the probe, its key=value lines into a file.
measure() {
  local out=$1
  shift
  "$probe" --seconds "$seconds" --warmup 1 --server-pid "$server" --pointer "$pointer" "$@" >"$out" 2>"$out.err" ||
    { echo "a run failed: $*" >&2; cat "$out.err" >&2; exit 1; }
}
value() { sed -n "s/^$2=//p" "$1"; }

zoom20=(--click 38,12)
for _ in $(seq 19); do zoom20+=(--click 14,12); done

for round in $(seq "$rounds"); do
  d="$work/r$round"
  mkdir -p "$d"
  echo "round $round of $rounds" >&2
  measure "$d/idle" --idle
  measure "$d/vizor_z2" -- "$vizor"
  measure "$d/xzoom" --name "xzoom x2" --frame-origin 0,0 -- xzoom -mag 2 -delay 10 -source "$xzoom_source"
  measure "$d/vizor_z1" --click 38,12 -- "$vizor"
  measure "$d/vizor_z20" "${zoom20[@]}" -- "$vizor"
  measure "$d/vizor_max" --maximize -- "$vizor"
  # xzoom at the size of Vizor's maximised picture, in the top-left corner.
  width=$(value "$d/vizor_max" client_width)
  height=$(($(value "$d/vizor_max" client_height) - 25 - 19))
  measure "$d/xzoom_max" --name "xzoom x2" --frame-origin 0,0 --move 0,0 --resize "${width}x$height" \
    -- xzoom -mag 2 -delay 10 -source "$xzoom_source"
  echo "$width x $height" >"$d/max_size"
done

# Per run: frames/s, program us/frame, server us/frame (less the scene's share), both.
figures() {
  local run=$1 idle=$2
  awk -F= -v idle_ns="$(value "$idle" server_cpu_ns)" -v idle_s="$(value "$idle" seconds)" '
    { v[$1] = $2 }
    END {
      f = v["frames"] > 0 ? v["frames"] : 1
      scene = idle_ns / idle_s * v["seconds"]
      c = v["client_cpu_ns"] / f / 1000
      s = (v["server_cpu_ns"] - scene) / f / 1000
      printf "%.1f %.0f %.0f %.0f %.1f %.1f %d\n", v["fps"], c, s, c + s, v["first_frame_ms"], v["hwm_kb"] / 1024, v["x_resources"]
    }' "$run"
}
median() { sort -g | awk '{ a[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }

configs=(vizor_z2 vizor_z1 vizor_z20 vizor_max xzoom xzoom_max)
for config in "${configs[@]}"; do
  for round in $(seq "$rounds"); do figures "$work/r$round/$config" "$work/r$round/idle"; done >"$work/$config.figures"
done
# column N of a config's figures, median over the rounds
med() { awk -v n="$2" '{ print $n }' "$work/$1.figures" | median; }

max_size=$(cat "$work/r1/max_size")
{
  echo "## Vizor and xzoom on Xvfb 1920x1080x24 with openbox"
  echo
  echo "Medians of $rounds rounds of ${seconds} s each (each column its own median), the pointer moving over a"
  echo "scene that changes every 5 ms."
  echo "CPU is per delivered frame (a frame: one damage report of the picture), in microseconds;"
  echo "the X server's figure is less the load of the scene and the pointer alone ($(
    for r in $(seq "$rounds"); do awk -F= '/^server_cpu_ns=/ { ns = $2 } /^seconds=/ { s = $2 } END { printf "%.1f\n", ns / s / 1e6 }' "$work/r$r/idle"; done | median) ms of server CPU per second)."
  echo "Vizor at 265x231 (picture 265x187) and maximised (client $max_size picture); xzoom \`-mag 2 -delay 10\`"
  echo "with \`-source 132x93\` (window 264x186: the area Vizor copies at zoom 2) and resized to Vizor's maximised picture."
  echo
  echo "| run | frames/s | program us/frame | X server us/frame | together us/frame | first frame ms | peak RSS MB | X resources |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  label() {
    case $1 in
      vizor_z1) echo "Vizor 265x231, zoom 1" ;;
      vizor_z2) echo "Vizor 265x231, zoom 2" ;;
      vizor_z20) echo "Vizor 265x231, zoom 20" ;;
      vizor_max) echo "Vizor maximised, zoom 2" ;;
      xzoom) echo "xzoom 264x186, zoom 2" ;;
      xzoom_max) echo "xzoom $(echo "$max_size" | awk '{ print $1 "x" ($3 - 44) }'), zoom 2" ;;
    esac
  }
  for config in vizor_z1 vizor_z2 vizor_z20 vizor_max xzoom xzoom_max; do
    echo "| $(label $config) | $(med $config 1) | $(med $config 2) | $(med $config 3) | $(med $config 4) | $(med $config 5) | $(med $config 6) | $(med $config 7) |"
  done
  echo
  echo "CPU per delivered frame (program and X server together, us) and Vizor / xzoom, round by round:"
  echo
  echo "| round | Vizor | xzoom | Vizor / xzoom | Vizor maximised | xzoom maximised | Vizor / xzoom |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for round in $(seq "$rounds"); do
    paste -d' ' <(sed -n "${round}p" "$work/vizor_z2.figures") <(sed -n "${round}p" "$work/xzoom.figures") \
      <(sed -n "${round}p" "$work/vizor_max.figures") <(sed -n "${round}p" "$work/xzoom_max.figures") |
      awk -v r="$round" '{ printf "| %d | %d | %d | %.2f | %d | %d | %.2f |\n", r, $4, $11, $4 / $11, $18, $25, $18 / $25 }'
  done
  echo
  echo "Targets: 99+ frames/s at design size and maximised; Vizor + X server under 300 us per frame at"
  echo "design size and under 1500 us maximised; at most half of xzoom's; first frame under 100 ms;"
  echo "peak RSS under 15 MB."
  echo
  ok() { awk -v a="$1" -v b="$2" -v op="$3" 'BEGIN { r = op == "<" ? a < b : a >= b; print r ? "met" : "**missed**" }'; }
  ratio_design=$(paste -d' ' "$work/vizor_z2.figures" "$work/xzoom.figures" | awk '{ print $4 / $11 }' | median)
  ratio_max=$(paste -d' ' "$work/vizor_max.figures" "$work/xzoom_max.figures" | awk '{ print $4 / $11 }' | median)
  echo "| target | measured | |"
  echo "|---|---:|---|"
  echo "| frames/s at design size >= 99 | $(med vizor_z2 1) | $(ok "$(med vizor_z2 1)" 99 ">=") |"
  echo "| frames/s maximised >= 99 | $(med vizor_max 1) | $(ok "$(med vizor_max 1)" 99 ">=") |"
  echo "| us/frame at design size < 300 | $(med vizor_z2 4) | $(ok "$(med vizor_z2 4)" 300 "<") |"
  echo "| us/frame maximised < 1500 | $(med vizor_max 4) | $(ok "$(med vizor_max 4)" 1500 "<") |"
  echo "| Vizor / xzoom at design size <= 0.5 | $ratio_design | $(ok "$ratio_design" 0.5000001 "<") |"
  echo "| Vizor / xzoom maximised <= 0.5 | $ratio_max | $(ok "$ratio_max" 0.5000001 "<") |"
  echo "| first frame < 100 ms | $(med vizor_z2 5) | $(ok "$(med vizor_z2 5)" 100 "<") |"
  echo "| peak RSS < 15 MB | $(med vizor_max 6) | $(ok "$(med vizor_max 6)" 15 "<") |"
  echo
  echo "Machine: $(nproc) cores, load average before the run $(cat "$work/load")."
} >"$work/table.md"
cat "$work/table.md"
[ -z "$table" ] || cp "$work/table.md" "$table"
