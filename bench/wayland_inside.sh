#!/bin/bash
# The wayland section's runs, inside the headless GNOME session (wayland_session.sh runs it as
# the session's user, with the session's environment and its tools in $WL_BIN): the coordinate
# pattern fullscreen and repainted every 30 ms, the compositor's pointer going round over it by
# RemoteDesktop, and in turn
#   bare   the bare PipeWire consumer (vizor_frame_grab through the portal, pointer as metadata)
#   vizor  Vizor (VIZOR_STATS=1), ended by a close request so that it prints its exit line
# each measured over SECONDS after a warm-up. Prints key=value lines on standard output.
# and after each, MOVES single pointer moves timed until they show (bench/wayland_latency.py).
# usage: wayland_inside.sh SECONDS [MOVES]
set -u
seconds=${1:?usage: wayland_inside.sh SECONDS [MOVES]}
moves=${2:-100}
bin=$WL_BIN
out=$WL_OUT
warmup=2
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
}
trap cleanup EXIT
fail() { echo "wayland bench: $*" >&2; exit 1; }
wait_for() {  # wait_for SECONDS CONDITION...
  local tries=$(($1 * 20))
  shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.05; done
  return 1
}
# CPU time of a process's threads, ns (schedstat: /proc/PID/stat's clock ticks are too coarse for
# a consumer that only counts frames)
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ n += $1 } END { printf "%.0f\n", n }'; }
children() { cat /proc/"$1"/task/*/children 2>/dev/null; }
# The session's mutter: a child of the session script that started this one.
mutter=
for p in $(children "$PPID"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = mutter ] && mutter=$p; done
[ -n "$mutter" ] || fail "no mutter among the session's processes"

"$bin/vizor_pattern_client" >"$out/pattern.log" 2>&1 &
pattern=$!
pids+=("$pattern")
wait_for 10 grep -q '^shown' "$out/pattern.log" || fail "the pattern did not show"
read -r _ mx my mw mh < <(grep '^shown' "$out/pattern.log")
# The pattern is one picture: each SIGUSR1 commits it again, damaged all over, which makes the
# compositor repaint the whole monitor and the stream carry a new picture.
(while kill -USR1 "$pattern" 2>/dev/null; do sleep 0.03; done) &
pids+=($!)

# The pointer goes round (radius 100 px, one turn a second, a move every 10 ms) in the top-left
# quarter; Vizor's window is put in the bottom-right one.
cx=$((mx + 300)) cy=$((my + 300))
mkfifo "$out/pointer.in"
/usr/bin/python3 "$bin/remote_pointer.py" <"$out/pointer.in" >"$out/pointer.log" 2>&1 &
pids+=($!)
# Held open here, so that the pointer's input outlives each writer: the round and the latency runs.
exec 3<>"$out/pointer.in"
round=
round_start() {
  (
    i=0
    while :; do
      awk -v i="$i" -v cx="$cx" -v cy="$cy" 'BEGIN { a = i * 2 * 3.14159265 / 100; printf "move %d %d\n", cx + 100 * cos(a), cy + 100 * sin(a) }'
      i=$(((i + 1) % 100))
      sleep 0.01
    done >&3
  ) &
  round=$!
  pids+=("$round")
}
round_stop() { kill "$round" 2>/dev/null; wait "$round" 2>/dev/null; sleep 0.2; }
round_start
wait_for 20 grep -q '^ready' "$out/pointer.log" || fail "the remote pointer did not come up"

# The CPU ns of the given PIDs, in order.
# A process's memory at the end of its measured seconds: USS (pages only it maps: private clean
# and dirty) and PSS (each page shared n ways counted 1/n), from smaps_rollup.
memory() {
  awk -v who="$1" '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { uss += $2 }
    END { print who "_uss_kb=" uss; print who "_pss_kb=" pss }' "/proc/$2/smaps_rollup"
}

sample() { local p; for p in "$@"; do printf '%s ' "$(cpu_ns "$p")"; done; echo; }
ms_per_s() { awk -v a="$1" -v b="$2" -v s="$seconds" 'BEGIN { printf "%.2f\n", (b - a) / 1e6 / s }'; }

# --- bare consumer ---------------------------------------------------------------------------
/usr/bin/python3 "$bin/portal_client.py" --cursor-mode 4 -- "$bin/vizor_frame_grab" --fd '{fd}' --node '{node}' \
  --seconds $((seconds + warmup + 5 + moves)) >"$out/grab.log" 2>"$out/grab.err" &
portal=$!
pids+=("$portal")
grab=
grab_found() {
  local p
  for p in $(children "$portal"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = vizor_frame_gra ] && grab=$p; done
  [ -n "$grab" ] && grep -q '^frame ' "$out/grab.log"
}
wait_for 20 grab_found || { cat "$out/grab.err" >&2; fail "the bare consumer got no frame"; }
sleep "$warmup"
frames0=$(grep -c '^frame ' "$out/grab.log")
cursors0=$(grep -c '^cursor ' "$out/grab.log")
read -r g0 m0 < <(sample "$grab" "$mutter")
sleep "$seconds"
read -r g1 m1 < <(sample "$grab" "$mutter")
frames1=$(grep -c '^frame ' "$out/grab.log")
cursors1=$(grep -c '^cursor ' "$out/grab.log")
echo "bare_frames_per_s=$(awk -v a="$frames0" -v b="$frames1" -v s="$seconds" 'BEGIN { printf "%.1f\n", (b - a) / s }')"
echo "bare_cursor_moves_per_s=$(awk -v a="$cursors0" -v b="$cursors1" -v s="$seconds" 'BEGIN { printf "%.1f\n", (b - a) / s }')"
echo "bare_cpu_ms_per_s=$(ms_per_s "$g0" "$g1")"
echo "bare_mutter_ms_per_s=$(ms_per_s "$m0" "$m1")"
echo "bare_hwm_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$grab/status")"
memory bare "$grab"
# Latency: single moves of 40 px (every pixel of the pattern changes) with the round stopped,
# timed until the consumer logs the move's target.
round_stop
/usr/bin/python3 "$bin/wayland_latency.py" --fifo "$out/pointer.in" --x "$cx" --y "$cy" --mx "$mx" --my "$my" \
  --moves "$moves" --prefix bare grab "$out/grab.log"
kill "$grab" 2>/dev/null
wait "$portal" 2>/dev/null
round_start
sleep 1  # the portal's session closed, mutter back to the pattern alone

# As a pager asks (_NET_CLOSE_WINDOW to the root): Vizor ends by its own way out, and prints.
close_vizor() {
/usr/bin/python3 - "$1" <<'EOF'
import ctypes, sys
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XDefaultRootWindow.restype = ctypes.c_ulong
class Message(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('m', Message), ('pad', ctypes.c_long * 24)]
d = ctypes.c_void_p(x.XOpenDisplay(None))
root = x.XDefaultRootWindow(d)
e = Event()
e.m.type, e.m.display, e.m.window, e.m.format = 33, d, int(sys.argv[1]), 32  # ClientMessage
e.m.message_type = x.XInternAtom(d, b'_NET_CLOSE_WINDOW', 0)
e.m.l[0], e.m.l[1] = 0, 2
x.XSendEvent(d, ctypes.c_ulong(root), 0, ctypes.c_long((1 << 19) | (1 << 20)), ctypes.byref(e))
x.XFlush(d)
EOF
}

# --- Vizor -----------------------------------------------------------------------------------
VIZOR_STATS=1 "$bin/vizor" >"$out/vizor.log" 2>&1 &
vizor=$!
pids+=("$vizor")
window=
vizor_window() { window=$(xdotool search --onlyvisible --pid "$vizor" --class Vizor 2>/dev/null | head -1); [ -n "$window" ]; }
# mutter places a new window where it likes (seen at the top left, over the round): the window
# goes to the bottom-right corner, clear of every source area of the round, or the picture would
# show Vizor's own drawing and be redrawn for it at every picture.
place_vizor() {
  xdotool windowmove "$window" $((mx + mw - 400)) $((my + mh - 360))
  local X= Y=
  for _ in $(seq 40); do
    eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y)=')"
    [ "$X" -ge $((cx + 100 + 80)) ] && [ "$Y" -ge $((cy + 100 + 60)) ] && return 0
    sleep 0.05
  done
  fail "Vizor's window stayed at $X,$Y, over the pointer's round"
}
wait_for 20 vizor_window || { cat "$out/vizor.log" >&2; fail "Vizor's window did not come up"; }
place_vizor
sleep "$warmup"
read -r v0 m0 < <(sample "$vizor" "$mutter")
sleep "$seconds"
read -r v1 m1 < <(sample "$vizor" "$mutter")
echo "vizor_cpu_ms_per_s=$(ms_per_s "$v0" "$v1")"
echo "vizor_mutter_ms_per_s=$(ms_per_s "$m0" "$m1")"
echo "vizor_hwm_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$vizor/status")"
memory vizor "$vizor"
close_vizor "$window"
wait_for 10 sh -c "! kill -0 $vizor 2>/dev/null" || echo "wayland bench: Vizor did not end on a close request" >&2
# Vizor: stream over 6.8 s: 32.0 buffers/s (31.7 with a picture, 0.3 pointer only; 25.0 moved the pointer), 24.8 pictures shown/s, 24.8 copies/s
stats=$(grep '^Vizor: stream over' "$out/vizor.log" | tail -1)
echo "vizor_stats=$stats"
echo "$stats" | sed -n 's/.*: \([0-9.]*\) buffers\/s (\([0-9.]*\) with a picture, \([0-9.]*\) pointer only; \([0-9.]*\) moved the pointer), \([0-9.]*\) pictures shown\/s, \([0-9.]*\) copies\/s.*/vizor_buffers_per_s=\1\nvizor_frames_per_s=\2\nvizor_pointer_buffers_per_s=\3\nvizor_moves_per_s=\4\nvizor_shown_per_s=\5\nvizor_copies_per_s=\6/p'
# Latency: the same moves, timed until the centre of Vizor's picture shows the target, in a
# Vizor of its own so that the still pointer leaves the exit line above alone.
round_stop
"$bin/vizor" >"$out/vizor_latency_run.log" 2>&1 &
vizor=$!
pids+=("$vizor")
wait_for 20 vizor_window || { cat "$out/vizor_latency_run.log" >&2; fail "Vizor's window did not come up again"; }
place_vizor
sleep "$warmup"
/usr/bin/python3 "$bin/wayland_latency.py" --fifo "$out/pointer.in" --x "$cx" --y "$cy" \
  --moves "$moves" --prefix vizor vizor "$window"
close_vizor "$window"
wait_for 10 sh -c "! kill -0 $vizor 2>/dev/null" || echo "wayland bench: Vizor did not end on a close request" >&2
echo "monitor=${mw}x$mh"
echo "pointer=$(grep -c '^ok' "$out/pointer.log")"
