#!/usr/bin/env bash
# make run: Vizor on $DISPLAY; with no display, a headless demo that leaves a screenshot.
set -euo pipefail
build=${1:-build}
vizor="$build/app/vizor"

if [ -n "${DISPLAY:-}" ] && xset q >/dev/null 2>&1 || { [ -n "${DISPLAY:-}" ] && ! command -v xset >/dev/null; }; then
  exec "$vizor"
fi

echo "No X display here: running the headless demo instead."
"$(dirname "$0")/install-deps.sh" demo

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A server of our own on a free display.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
exec 3>&-
export DISPLAY=":$(cat "$work/display")"

if command -v openbox >/dev/null; then
  HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  pids+=($!)
  sleep 0.5
fi

# A colourful scene: a soft plasma with colour bars and some text to read enlarged.
convert -size 1024x768 -seed 7 plasma:fractal -blur 0x2 \
  \( -size 1024x60 xc:none -fill '#e02020' -draw 'rectangle 0,0 146,60' -fill '#20c020' -draw 'rectangle 146,0 292,60' \
     -fill '#2040e0' -draw 'rectangle 292,0 438,60' -fill '#f0e020' -draw 'rectangle 438,0 584,60' \
     -fill '#20d0d0' -draw 'rectangle 584,0 730,60' -fill '#d020d0' -draw 'rectangle 730,0 876,60' \
     -fill white -draw 'rectangle 876,0 1024,60' \) -geometry +0+708 -composite \
  -fill white -stroke black -strokewidth 1 -pointsize 40 -annotate +560+400 'Vizor magnifies' \
  -pointsize 14 -annotate +560+430 'the screen around the pointer, 100 times a second' \
  "$work/scene.png"
display -window root "$work/scene.png" &
pids+=($!)
sleep 0.5

"$vizor" &
vizor_pid=$!
pids+=("$vizor_pid")
for _ in $(seq 50); do xdotool search --onlyvisible --name '^Vizor$' >/dev/null 2>&1 && break; sleep 0.1; done
window=$(xdotool search --onlyvisible --name '^Vizor$' | head -n 1)
# Out of the way of what it magnifies.
xdotool windowmove --sync "$window" 60 80
sleep 0.3
# The client area's place on the screen (xdotool's geometry is the frame's).
X=$(xwininfo -id "$window" | awk '/Absolute upper-left X/ {print $4}')
Y=$(xwininfo -id "$window" | awk '/Absolute upper-left Y/ {print $4}')
WIDTH=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')

# Zoom in once and turn the crosshair on, then rest the pointer on the text.
xdotool mousemove $((X + 14)) $((Y + 12)) click 1
sleep 0.1
xdotool mousemove $((X + WIDTH - 14)) $((Y + 12)) click 1
sleep 0.1
xdotool mousemove 655 395
sleep 0.5
mkdir -p "$build"
xwd -root -silent | convert xwd:- "$build/demo.png"
echo "Demo screenshot: $build/demo.png (Vizor at zoom 3 with the crosshair on, over a test scene)."
echo "To use Vizor on your desktop, run 'make run' in a graphical session (DISPLAY set)."
