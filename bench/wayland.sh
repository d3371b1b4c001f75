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

"$here/../tests/wayland/wayland_session.sh" -t $((seconds * 2 + 120)) -m 1280x1024 \
  -c "$vizor" -c "$pattern" -c "$grab" -c "$here/wayland_inside.sh" -- wayland_inside.sh "$seconds" \
  >"$work/figures" || { echo "the wayland bench's session failed" >&2; exit 1; }
f() { value "$work/figures" "$1"; }
div() { awk -v a="$1" -v b="$2" -v k="${3:-1}" 'BEGIN { if (a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.3f\n", a * k / b }'; }
mb() { awk -v k="$1" 'BEGIN { if (k == "") print "-"; else printf "%.1f\n", k / 1024 }'; }

# CPU per stream frame (a buffer with a picture), in microseconds.
bare_us=$(div "$(f bare_cpu_ms_per_s)" "$(f bare_frames_per_s)" 1000)
vizor_us=$(div "$(f vizor_cpu_ms_per_s)" "$(f vizor_frames_per_s)" 1000)
cpu_ratio=$(div "$vizor_us" "$bare_us")
# Every buffer changes the source area here: a picture is the whole monitor repainted, and a
# pointer-only buffer moves the area, which follows the pointer.
share=$(div "$(f vizor_shown_per_s)" "$(f vizor_buffers_per_s)" 100)
rss=$(mb "$(f vizor_hwm_kb)")
{
  echo "## Vizor on GNOME Wayland (mutter, headless 1280x1024) against a bare ScreenCast consumer"
  echo
  echo "One session; the coordinate pattern fullscreen, committed again all over every 30 ms; the pointer going round"
  echo "(radius 100 px, a move every 10 ms) by RemoteDesktop. Each program ${seconds} s after 2 s of warm-up. The bare"
  echo "consumer is vizor_frame_grab through the portal (pointer as metadata, frames not written out); Vizor is at its"
  echo "design size, zoom 2. CPU from /proc/PID/task/*/schedstat (run time), ms a second; a stream frame is a buffer with a picture."
  echo "Vizor's stream rates are over its whole stream (its exit line), its CPU over the measured seconds."
  echo
  echo "| run | stream frames/s | pointer buffers/s | pictures shown/s | program ms/s | mutter ms/s | program us/frame | peak RSS MB |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  echo "| bare consumer | $(f bare_frames_per_s) | $(f bare_cursor_moves_per_s) | - | $(f bare_cpu_ms_per_s) | $(f bare_mutter_ms_per_s) | $(div "$bare_us" 1) | $(mb "$(f bare_hwm_kb)") |"
  echo "| Vizor | $(f vizor_frames_per_s) | $(f vizor_pointer_buffers_per_s) | $(f vizor_shown_per_s) | $(f vizor_cpu_ms_per_s) | $(f vizor_mutter_ms_per_s) | $(div "$vizor_us" 1) | $rss |"
  echo
  echo "Vizor's exit line: \`$(f vizor_stats)\`"
  echo
  echo "| target | measured | |"
  echo "|---|---:|---|"
  echo "| Vizor's picture shows >= 95 % of the buffers that change its source area | $share % | $(ok "$share" 95 ">=") |"
  echo "| latency pointer move -> picture: median <= the stream's own + 10 ms | - | not measured |"
  echo "| latency pointer move -> picture: p99 <= the stream's own + 10 ms | - | not measured |"
  echo "| Vizor's CPU per stream frame <= 2 x the bare consumer's | $cpu_ratio | $(ok "$cpu_ratio" 2 "<=") |"
  echo "| Vizor's peak RSS < 20 MB | $rss | $(ok "$rss" 20 "<") |"
  echo
  echo "Share shown: pictures shown / all buffers, from Vizor's exit line. Its line does not say which buffers changed"
  echo "the source area; here every one does (a picture repaints the whole monitor, a pointer-only buffer moves the"
  echo "area), so all buffers are the denominator. The bare consumer's pointer buffers/s counts only buffers whose"
  echo "pointer position changed (it logs no others). Latency: not measured yet (needs moves at known times, Vizor's"
  echo "X window polled for the picture, and the consumer's cursor log timestamped)."
  echo "Machine: $(nproc) cores, load average before the run $load, after it $(cut -d' ' -f1-3 /proc/loadavg);"
  echo "$((SECONDS - started)) s."
} >"$work/table.md"
cat "$work/table.md"
[ -z "$table" ] || cp "$work/table.md" "$table"
