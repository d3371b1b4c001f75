#!/usr/bin/env bash
# Vizor on GNOME Wayland (mutter 43, headless, one 1280x1024 monitor) against a bare PipeWire
# consumer of the same ScreenCast stream, in one session (tests/wayland/wayland_session.sh): the
# pattern repainted all over every 30 ms, the pointer going round over it by RemoteDesktop; each
# program measured over BENCH_SECONDS after a 2 s warm-up (bench/wayland_inside.sh does the runs).
# Usage: bench/wayland.sh <build folder> [table file]
set -euo pipefail
build=${1:?usage: bench/wayland.sh <build folder> [table file]}
table=${2:-}
seconds=${BENCH_SECONDS:-4}
moves=${BENCH_MOVES:-100}
here=$(cd "$(dirname "$0")" && pwd)
vizor="$build/app/vizor"
pattern="$build/tests/wayland/vizor_pattern_client"
grab="$build/tests/wayland/vizor_frame_grab"
for tool in "$vizor" "$pattern" "$grab"; do
  [ -x "$tool" ] || { echo "no $tool: build first (make bench does)" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "xdotool is not installed (scripts/install-deps.sh bench)" >&2; exit 1; }
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
work=$bench_work
load=$(cut -d' ' -f1-3 /proc/loadavg)
started=$SECONDS

"$here/../tests/wayland/wayland_session.sh" -t $((seconds * 2 + 320)) -m 1280x1024 \
  -c "$vizor" -c "$pattern" -c "$grab" -c "$here/wayland_inside.sh" -c "$here/wayland_latency.py" \
  -- wayland_inside.sh "$seconds" "$moves" \
  >"$work/figures" || { echo "the wayland bench's session failed" >&2; exit 1; }
f() { value "$work/figures" "$1"; }
div() { awk -v a="$1" -v b="$2" -v k="${3:-1}" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.3f\n", a * k / b }'; }
mb() { awk -v k="$1" 'BEGIN { if (k == "") print "-"; else printf "%.1f\n", k / 1024 }'; }

# CPU per stream frame (a buffer with a picture), in microseconds.
bare_us=$(div "$(f bare_cpu_ms_per_s)" "$(f bare_frames_per_s)" 1000)
vizor_us=$(div "$(f vizor_cpu_ms_per_s)" "$(f vizor_frames_per_s)" 1000)
cpu_ratio=$(div "$vizor_us" "$bare_us")
# The buffers that change the source area here are those that move the pointer (the area
# follows it): the pattern's every picture is the same one again, and Vizor's window is clear of
# every area of the round.
share=$(div "$(f vizor_shown_per_s)" "$(f vizor_moves_per_s)" 100)
rss=$(mb "$(f vizor_hwm_kb)")
uss=$(mb "$(f vizor_uss_kb)")
# Latency against the stream's own plus 10 ms.
plus10() { awk -v a="$1" 'BEGIN { if (a == "") print ""; else print a + 10 }'; }
median_limit=$(plus10 "$(f bare_latency_median_ms)")
p99_limit=$(plus10 "$(f bare_latency_p99_ms)")
{
  echo "## Vizor on GNOME Wayland (mutter, headless 1280x1024) against a bare ScreenCast consumer"
  echo
  echo "One session; the coordinate pattern fullscreen, committed again all over every 30 ms; the pointer going round"
  echo "(radius 100 px, a move every 10 ms) by RemoteDesktop. Each program ${seconds} s after 2 s of warm-up. The bare"
  echo "consumer is vizor_frame_grab through the portal (pointer as metadata, frames not written out); Vizor is at its"
  echo "design size, zoom 2. CPU from /proc/PID/task/*/schedstat (run time), ms a second; a stream frame is a buffer with a picture."
  echo "Vizor's stream rates are over its whole stream (its exit line), its CPU over the measured seconds."
  echo
  echo "| run | stream frames/s | pointer buffers/s | buffers moving the pointer/s | pictures shown/s | program ms/s | mutter ms/s | program us/frame | peak RSS MB | USS MB | PSS MB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  echo "| bare consumer | $(f bare_frames_per_s) | - | $(f bare_cursor_moves_per_s) | - | $(f bare_cpu_ms_per_s) | $(f bare_mutter_ms_per_s) | $(div "$bare_us" 1) | $(mb "$(f bare_hwm_kb)") | $(mb "$(f bare_uss_kb)") | $(mb "$(f bare_pss_kb)") |"
  echo "| Vizor | $(f vizor_frames_per_s) | $(f vizor_pointer_buffers_per_s) | $(f vizor_moves_per_s) | $(f vizor_shown_per_s) | $(f vizor_cpu_ms_per_s) | $(f vizor_mutter_ms_per_s) | $(div "$vizor_us" 1) | $rss | $uss | $(mb "$(f vizor_pss_kb)") |"
  echo
  echo "Vizor's exit line: \`$(f vizor_stats)\`"
  echo
  echo "| target | measured | |"
  echo "|---|---:|---|"
  echo "| Vizor's picture shows 100 % of the buffers that change its source area | $share % | $(ok "$share" 100 ">=") |"
  echo "| latency pointer move -> picture: median <= the stream's own + 10 ms (${median_limit:--} ms) | $(f vizor_latency_median_ms) ms | $(ok "$(f vizor_latency_median_ms)" "$median_limit" "<=") |"
  echo "| latency pointer move -> picture: p99 <= the stream's own + 10 ms (${p99_limit:--} ms) | $(f vizor_latency_p99_ms) ms | $(ok "$(f vizor_latency_p99_ms)" "$p99_limit" "<=") |"
  echo "| Vizor's CPU per stream frame <= 2 x the bare consumer's | $cpu_ratio | $(ok "$cpu_ratio" 2 "<=") |"
  echo "| Vizor's peak RSS < 20 MB | $rss | $(ok "$rss" 20 "<") |"
  echo "| Vizor's private memory (USS) <= 8 MB, at the end of its measured seconds | $uss | $(ok "$uss" 8 "<=") |"
  echo
  echo "Share shown: pictures shown / buffers that moved the pointer, from Vizor's exit line (the stream's own counts:"
  echo "a buffer whose pointer metadata differs from the buffer before). Only those change the source area here: every"
  echo "picture of the pattern is the same one committed again, and Vizor's window lies clear of the round, so a"
  echo "picture with the pointer where it was leaves the area as it was. Moves that come within one 10 ms tick of each"
  echo "other are shown as one picture, so the share can fall short of 100 % by those. The bare consumer's figure"
  echo "counts the buffers whose pointer position changed (it logs no others)."
  echo
  echo "| latency, pointer move -> shown | moves | missed (> 1 s, counted as 1 s) | skipped | median ms | p99 ms |"
  echo "|---|---:|---:|---:|---:|---:|"
  echo "| stream (bare consumer logs the target) | $(f bare_latency_moves) | $(f bare_latency_missed) | $(f bare_latency_skipped) | $(f bare_latency_median_ms) | $(f bare_latency_p99_ms) |"
  echo "| Vizor (its picture's centre shows the target) | $(f vizor_latency_moves) | $(f vizor_latency_missed) | $(f vizor_latency_skipped) | $(f vizor_latency_median_ms) | $(f vizor_latency_p99_ms) |"
  echo
  echo "Latency: after each program's CPU run, the round stopped, $moves single moves by RemoteDesktop, 40 px to and fro over"
  echo "the pattern (every pixel of the picture changes), 60-120 ms apart, in random step with the frames. Each is timed"
  echo "(CLOCK_MONOTONIC, one process: bench/wayland_latency.py) from just before \`move X Y\` is written to remote_pointer.py"
  echo "until the bare consumer's log has \`cursor X Y\` of the target (its log file polled every 0.5 ms), or until the"
  echo "centre pixel of Vizor's picture, read from its X window by XGetImage about every 1 ms, is the target's (learnt"
  echo "first, 2.5 s at each point). A Vizor move starts once its picture shows the move before; when it does not within"
  echo "1 s (after a miss) the move is skipped, not timed. Vizor's latency run is a second Vizor (its own exit line)."
  echo "p99 is the nearest rank. Every move in ms, in order:"
  echo
  echo "- stream: $(f bare_latency_all_ms)"
  echo "- Vizor: $(f vizor_latency_all_ms)"
  echo "Machine: $(nproc) cores, load average before the run $load, after it $(cut -d' ' -f1-3 /proc/loadavg);"
  echo "$((SECONDS - started)) s."
} >"$work/table.md"
cat "$work/table.md"
[ -z "$table" ] || cp "$work/table.md" "$table"
