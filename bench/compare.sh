#!/usr/bin/env bash
# Vizor against xzoom (-mag 2 -delay 10) on an Xvfb of our own (1920x1080x24, openbox), in
# three parts, each of rounds in which the two programs are measured in turn:
#   idle     a still screen and a still pointer: CPU a second of each program and of the X
#            server (less the server's load with nothing but the still screen), wake-ups and
#            X requests a second;
#   latency  on the same still screen, the colour under the pointer changed, then the pointer
#            moved across an edge, each until the window shows it;
#   busy     the pointer going round over a scene that changes every 5 ms: frames a second and
#            CPU per frame (the server's less the load of the scene and the pointer alone).
# Each figure of idle and busy is the median over the rounds; the latencies are pooled.
# Usage: bench/compare.sh <build folder> [table file]
#   BENCH_ROUNDS (5), BENCH_SECONDS (4: measured seconds of a busy run), BENCH_IDLE_SECONDS (2:
#   of an idle one; a still screen's figures vary little), BENCH_CHANGES (200: screen changes,
#   and as many pointer moves, for each program over all the rounds)
set -euo pipefail
build=${1:?usage: bench/compare.sh <build folder> [table file]}
table=${2:-}
rounds=${BENCH_ROUNDS:-5}
seconds=${BENCH_SECONDS:-4}
idle_seconds=${BENCH_IDLE_SECONDS:-2}
changes=${BENCH_CHANGES:-200}
probe="$build/bench/vizor_probe"
scene="$build/bench/vizor_scene"
vizor="$build/app/vizor"
old=${BENCH_OLD:+$BENCH_OLD/app/vizor}
for tool in "$probe" "$scene" "$vizor" $old; do
  [ -x "$tool" ] || { echo "no $tool: build first (make bench does)" >&2; exit 1; }
done
command -v xzoom >/dev/null || { echo "xzoom is not installed (scripts/install-deps.sh bench)" >&2; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
work=$bench_work
cut -d' ' -f1-3 /proc/loadavg >"$work/load"
started=$SECONDS

bench_xvfb
bench_openbox

# Everything looks at the top-right quarter, where the window manager puts no new window (it
# centres them): the whole source area at zoom 2 stays inside it. xzoom looks at the area
# Vizor copies at zoom 2 with the pointer at its centre.
xzoom_source=132x93+1594+173
xzoom_run=(--name "xzoom x2" --frame-origin 0,0)
xzoom_cmd=(xzoom -mag 2 -delay 10 -source "$xzoom_source")

# One run of the probe, its key=value lines into a file (later options win).
measure() {
  local out=$1
  shift
  "$probe" --seconds "$seconds" --warmup 1 --server-pid "$bench_server" "$@" >"$out" 2>"$out.err" ||
    { echo "a run failed: $*" >&2; cat "$out.err" >&2; exit 1; }
}

# --- idle and latency --------------------------------------------------------------------
# The still screen is the probe's patch of two colours, the pointer resting on their edge;
# the right colour changes for the latency's screen changes, the pointer moves 3 pixels across
# the edge and back for its pointer moves. xzoom does not follow the pointer: it has no row
# for those.
still=(--seconds "$idle_seconds" --warmup 0.5 --still 1660,220 --patch 200x160+1560+140)
per_round=$(((changes + rounds - 1) / rounds))
for round in $(seq "$rounds"); do
  d="$work/r$round"
  mkdir -p "$d"
  echo "idle and latency, round $round of $rounds" >&2
  measure "$d/still" --idle "${still[@]}"
  vizor_still() { measure "$d/vizor_still" "${still[@]}" --requests 1 --changes "$per_round" --moves "$per_round" -- "$vizor"; }
  xzoom_still() { measure "$d/xzoom_still" "${xzoom_run[@]}" --band 0,0 "${still[@]}" --requests 1 --changes "$per_round" -- "${xzoom_cmd[@]}"; }
  old_still() { [ -z "$old" ] || measure "$d/old_still" "${still[@]}" --requests 1 --changes "$per_round" --moves "$per_round" -- "$old"; }
  # Turn about, so that neither is always the one measured on a server that has just been busy.
  if ((round % 2)); then vizor_still; xzoom_still; old_still; else old_still; xzoom_still; vizor_still; fi
done

# --- busy ---------------------------------------------------------------------------------
# The scene is small, so that its own load on the server, which is measured and taken off,
# stays small beside the magnifiers'; the pointer goes round inside it.
bench_start "$scene" --geometry 200x160+1560+140 --interval-ms 5
pointer=(--pointer 1660,220,30)

zoom20=(--click 38,12)
for _ in $(seq 19); do zoom20+=(--click 14,12); done

for round in $(seq "$rounds"); do
  d="$work/r$round"
  echo "busy, round $round of $rounds" >&2
  measure "$d/idle" --idle "${pointer[@]}"
  measure "$d/vizor_z2" "${pointer[@]}" -- "$vizor"
  measure "$d/xzoom" "${pointer[@]}" "${xzoom_run[@]}" -- "${xzoom_cmd[@]}"
  measure "$d/vizor_z1" "${pointer[@]}" --click 38,12 -- "$vizor"
  measure "$d/vizor_z20" "${pointer[@]}" "${zoom20[@]}" -- "$vizor"
  measure "$d/vizor_max" "${pointer[@]}" --maximize -- "$vizor"
  if [ -n "$old" ]; then
    measure "$d/old_z2" "${pointer[@]}" -- "$old"
    measure "$d/old_max" "${pointer[@]}" --maximize -- "$old"
  fi
  # xzoom at the size of Vizor's maximised picture, in the top-left corner.
  width=$(value "$d/vizor_max" client_width)
  height=$(($(value "$d/vizor_max" client_height) - 25 - 19))
  measure "$d/xzoom_max" "${pointer[@]}" "${xzoom_run[@]}" --move 0,0 --resize "${width}x$height" -- "${xzoom_cmd[@]}"
  echo "$width x $height" >"$d/max_size"
done

# A config's column N, median over the rounds.
med() { awk -v n="$2" '{ print $n }' "$work/$1.figures" | median; }
# Per-round ratio of two configs' column N, median over the rounds.
ratio() { paste -d' ' "$work/$1.figures" "$work/$2.figures" | awk -v n="$3" '{ m = NF / 2; print $(m + n) != 0 ? $n / $(m + n) : "-" }' | median; }

# Per idle run: frames/s, program ms/s, server ms/s (less the still screen's), both,
# wake-ups/s, requests/s.
idle_figures() {
  local run=$1 base=$2
  awk -F= -v base_ns="$(value "$base" server_cpu_ns)" -v base_s="$(value "$base" seconds)" '
    { v[$1] = $2 }
    END {
      s = v["seconds"]
      c = v["client_cpu_ns"] / s / 1e6
      x = (v["server_cpu_ns"] / s - base_ns / base_s) / 1e6
      r = v["requests"] >= 0 && v["request_seconds"] > 0 ? sprintf("%.0f", v["requests"] / v["request_seconds"]) : "-"
      printf "%.1f %.2f %.2f %.2f %.0f %s\n", v["fps"], c, x, c + x, v["client_switches"] / s, r
    }' "$run"
}
# Per busy run: frames/s, program us/frame, server us/frame (less the scene's share), both,
# first frame ms, peak RSS MB, X resources.
busy_figures() {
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
olds=()
[ -z "$old" ] || olds=(old_z2 old_max)
for config in vizor_still xzoom_still ${old:+old_still}; do
  for round in $(seq "$rounds"); do idle_figures "$work/r$round/$config" "$work/r$round/still"; done >"$work/$config.figures"
done
for config in vizor_z2 vizor_z1 vizor_z20 vizor_max xzoom xzoom_max "${olds[@]}"; do
  for round in $(seq "$rounds"); do busy_figures "$work/r$round/$config" "$work/r$round/idle"; done >"$work/$config.figures"
done
# The server's own load in a run without a magnifier, ms a second, median over the rounds.
alone() { for r in $(seq "$rounds"); do awk -F= '/^server_cpu_ns=/ { ns = $2 } /^seconds=/ { s = $2 } END { printf "%.2f\n", ns / s / 1e6 }' "$work/r$r/$1"; done | median; }
# Every latency of a config and kind (change_ms, move_ms), one a line.
latencies() { for r in $(seq "$rounds"); do value "$work/r$r/$1" "$2" | tr ',' '\n'; done | sed '/^$/d'; }
# count, median, p99, largest, not shown within a second
latency_figures() {
  latencies "$1" "$2" >"$work/lat"
  echo "$(wc -l <"$work/lat") $(median <"$work/lat") $(percentile 99 <"$work/lat") $(sort -g "$work/lat" | tail -1) $(awk '$1 >= 1000' "$work/lat" | wc -l)"
}
lat() { latency_figures "$1" "$2" | awk -v n="$3" '{ print $n }'; }
fmt() { awk -v x="$1" 'BEGIN { if (x == "-" || x == "") print "-"; else printf "%.1f\n", x }'; }
fmt3() { awk -v x="$1" 'BEGIN { if (x == "-" || x == "") print "-"; else printf "%.3f\n", x }'; }

max_size=$(cat "$work/r1/max_size")
{
  echo "## Vizor and xzoom on Xvfb 1920x1080x24 with openbox"
  echo
  echo "xzoom is Debian's, run as \`xzoom -mag 2 -delay 10 -source 132x93+1594+173\` (the area Vizor copies at"
  echo "zoom 2 around the pointer; window 264x186); Vizor at its design size 265x231 (picture 265x187), zoom 2."
  echo "$rounds rounds; in each, the runs take turns on the same server."
  echo
  echo "### Idle: a still screen, the pointer resting"
  echo
  echo "Medians of $rounds rounds of ${idle_seconds} s each (each column its own median). CPU in ms a second (10 ms a second"
  echo "is 1 % of a core); the X server's figure is less its load with the still screen alone ($(alone still) ms a second)."
  echo "Wake-ups: the program's context switches (/proc/PID/task/*/status); X requests: recorded (RECORD) over 1 s"
  echo "after the measured seconds."
  echo
  echo "| run | frames/s | program ms/s | X server ms/s | together ms/s | wake-ups/s | X requests/s |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  for config in vizor_still ${old:+old_still} xzoom_still; do
    case $config in
      vizor_still) label="Vizor 265x231, zoom 2" ;;
      old_still) label="Vizor before ($BENCH_OLD), 265x231, zoom 2" ;;
      xzoom_still) label="xzoom 264x186, zoom 2" ;;
    esac
    echo "| $label | $(fmt "$(med $config 1)") | $(fmt "$(med $config 2)") | $(fmt "$(med $config 3)") | $(fmt "$(med $config 4)") | $(med $config 5) | $(med $config 6) |"
  done
  echo
  echo "Vizor / xzoom, together, round by round: $(paste -d' ' "$work/vizor_still.figures" "$work/xzoom_still.figures" |
    awk '{ printf "%s%.3f", (NR > 1 ? ", " : ""), ($10 != 0 ? $4 / $10 : 0) }')."
  echo
  echo "### Latency: from a change under the pointer until the window shows it"
  echo
  echo "On the still screen, pooled over the rounds, in ms. A screen change: the colour on the right of the edge"
  echo "under the pointer repainted (one XFillRectangle); a pointer move: 3 pixels across that edge (XTest), and back"
  echo "the next time. Each one waits until the last has shown, then 30 to 50 ms at random. It has shown at the damage"
  echo "report (DAMAGE) on the picture band (Vizor: rows 25 to height - 19; xzoom: the window) after which a row of"
  echo "the band, read back, shows it; not shown within 1 s counts as 1000."
  echo
  echo "| run | change | changes | median | p99 | largest | not shown |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  rows=("vizor_still change_ms Vizor|screen change" "vizor_still move_ms Vizor|pointer move")
  [ -z "$old" ] || rows+=("old_still change_ms Vizor before|screen change" "old_still move_ms Vizor before|pointer move")
  rows+=("xzoom_still change_ms xzoom|screen change")
  for row in "${rows[@]}"; do
    read -r config kind label <<<"$row"
    echo "| ${label%%|*} | ${label#*|} | $(lat "$config" "$kind" 1) | $(fmt "$(lat "$config" "$kind" 2)") | $(fmt "$(lat "$config" "$kind" 3)") | $(fmt "$(lat "$config" "$kind" 4)") | $(lat "$config" "$kind" 5) |"
  done
  echo "| xzoom | pointer move | - | - | - | - | xzoom does not follow the pointer |"
  echo
  echo "### Busy: the pointer moving over a scene that changes every 5 ms"
  echo
  echo "Medians of $rounds rounds of ${seconds} s each (each column its own median)."
  echo "CPU is per delivered frame (a frame: one damage report of the picture), in microseconds;"
  echo "the X server's figure is less the load of the scene and the pointer alone ($(alone idle) ms of server CPU per second)."
  echo "Vizor at 265x231 (picture 265x187) and maximised (client $max_size picture); xzoom as above and resized to"
  echo "Vizor's maximised picture."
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
      old_z2) echo "Vizor before, 265x231, zoom 2" ;;
      old_max) echo "Vizor before, maximised, zoom 2" ;;
      xzoom_max) echo "xzoom $(echo "$max_size" | awk '{ print $1 "x" ($3 - 44) }'), zoom 2" ;;
    esac
  }
  for config in vizor_z1 vizor_z2 vizor_z20 vizor_max "${olds[@]}" xzoom xzoom_max; do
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
  if [ -n "$old" ]; then
    echo "Vizor against the one before it ($BENCH_OLD), CPU per frame together, new / old round by round:"
    echo "design size $(paste -d' ' "$work/vizor_z2.figures" "$work/old_z2.figures" | awk '{ printf "%s%.2f", (NR > 1 ? ", " : ""), $4 / $11 }'),"
    echo "maximised $(paste -d' ' "$work/vizor_max.figures" "$work/old_max.figures" | awk '{ printf "%s%.2f", (NR > 1 ? ", " : ""), $4 / $11 }');"
    echo "medians $(fmt3 "$(ratio vizor_z2 old_z2 4)") and $(fmt3 "$(ratio vizor_max old_max 4)")."
    echo
  fi
  echo "### Targets"
  echo
  idle_ratio=$(ratio vizor_still xzoom_still 4)
  ratio_design=$(ratio vizor_z2 xzoom 4)
  ratio_max=$(ratio vizor_max xzoom_max 4)
  rss=$(for f in "$work"/r*/vizor_*; do case $f in *.err) ;; *) value "$f" hwm_kb ;; esac; done |
    sort -g | tail -1 | awk '{ printf "%.1f\n", $1 / 1024 }')
  vc=$(lat vizor_still change_ms 2) vc99=$(lat vizor_still change_ms 3)
  vm=$(lat vizor_still move_ms 2) vm99=$(lat vizor_still move_ms 3)
  xc=$(lat xzoom_still change_ms 2) xc99=$(lat xzoom_still change_ms 3)
  echo "| target | measured | |"
  echo "|---|---:|---|"
  echo "| idle: Vizor + X server <= 0.05 x xzoom's | $(fmt "$(med vizor_still 4)") / $(fmt "$(med xzoom_still 4)") ms/s = $(fmt3 "$idle_ratio") | $(ok "$idle_ratio" 0.05 "<=") |"
  echo "| latency, screen change: median <= 5 ms | $(fmt "$vc") | $(ok "$vc" 5 "<=") |"
  echo "| latency, screen change: p99 <= 15 ms | $(fmt "$vc99") | $(ok "$vc99" 15 "<=") |"
  echo "| latency, screen change: median and p99 no worse than xzoom's | $(fmt "$vc") / $(fmt "$vc99") against $(fmt "$xc") / $(fmt "$xc99") | $(
    [ "$(ok "$vc" "$xc" "<=")" = met ] && [ "$(ok "$vc99" "$xc99" "<=")" = met ] && echo met || echo "**missed**") |"
  echo "| latency, pointer move: median <= 5 ms | $(fmt "$vm") | $(ok "$vm" 5 "<=") |"
  echo "| latency, pointer move: p99 <= 15 ms | $(fmt "$vm99") | $(ok "$vm99" 15 "<=") |"
  vmmax=$(lat vizor_still move_ms 4)
  echo "| latency, pointer move: largest <= 30 ms | $(fmt "$vmmax") | $(ok "$vmmax" 30 "<=") |"
  echo "| busy: frames/s at design size >= 99 | $(med vizor_z2 1) | $(ok "$(med vizor_z2 1)" 99 ">=") |"
  echo "| busy: frames/s maximised >= 99 | $(med vizor_max 1) | $(ok "$(med vizor_max 1)" 99 ">=") |"
  echo "| busy: CPU per frame <= 1.0 x xzoom's at design size | $(fmt3 "$ratio_design") | $(ok "$ratio_design" 1.0 "<=") |"
  echo "| busy: CPU per frame <= 0.7 x xzoom's maximised | $(fmt3 "$ratio_max") | $(ok "$ratio_max" 0.7 "<=") |"
  echo "| first frame < 100 ms | $(med vizor_z2 5) | $(ok "$(med vizor_z2 5)" 100 "<") |"
  echo "| peak RSS < 15 MB (the largest of every Vizor run) | $rss | $(ok "$rss" 15 "<") |"
  echo
  echo "Ratios are medians of the rounds' ratios. Machine: $(nproc) cores, load average before the run $(cat "$work/load"),"
  echo "after it $(cut -d' ' -f1-3 /proc/loadavg); $((SECONDS - started)) s."
} >"$work/table.md"
cat "$work/table.md"
[ -z "$table" ] || cp "$work/table.md" "$table"
