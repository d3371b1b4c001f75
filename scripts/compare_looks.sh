#!/usr/bin/env bash
# Two builds of Vizor side by side, pixel for pixel: each on an Xvfb of its own (1280x1024x24,
# openbox, a known pattern on the root), the window captured in the same states, every pair
# compared with ImageMagick (compare -metric AE: the number of pixels that differ).
# Usage: scripts/compare_looks.sh OLD NEW
#   OLD, NEW: a build folder (its app/vizor) or the vizor binary itself. The start-up error box
#   comes from the same build's tests/ui/vizor_broken_layout where it is built.
# The PNGs go to build/looks/{old,new}/, the images of what differs to build/looks/diff/.
# Exit status: 0 all the same, 1 something differs, 2 it could not run.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OLD_BUILD_OR_VIZOR NEW_BUILD_OR_VIZOR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../build/looks"

# The binaries of one build: vizor, and the broken-layout Vizor beside it when there is one.
binaries() {
  local vizor=$1
  [ -d "$vizor" ] && vizor="$vizor/app/vizor"
  [ -x "$vizor" ] || { echo "no Vizor binary at $vizor" >&2; exit 2; }
  local broken
  broken="$(dirname "$vizor")/../tests/ui/vizor_broken_layout"
  [ -x "$broken" ] || broken=""
  echo "$(realpath "$vizor")" "${broken:+$(realpath "$broken")}"
}
old=$(binaries "$1")
new=$(binaries "$2")
read -r old_vizor old_broken <<<"$old"
read -r new_vizor new_broken <<<"$new"

work=$(mktemp -d)
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
trap 'cleanup; rm -rf "$work"' EXIT

# The root's picture: 16x16 tiles, red across a tile and green down it in steps of 17, blue a
# tile's own; no two pixels of a tile, nor two neighbouring tiles, alike, so that a picture one
# pixel off, or scaled otherwise, shows.
python3 - "$work/pattern.ppm" <<'EOF'
import sys
width, height = 1280, 1024
red = bytes((x & 15) * 17 for x in range(width))
picture = bytearray(b"P6\n%d %d\n255\n" % (width, height))
for y in range(height):
    row = bytearray(3 * width)
    row[0::3] = red
    row[1::3] = bytes([(y & 15) * 17]) * width
    row[2::3] = bytes(((x >> 4) * 48 + (y >> 4) * 80) & 255 for x in range(width))
    picture += row
open(sys.argv[1], "wb").write(picture)
EOF

# Where the pointer rests while a picture is taken: well clear of the window, whose top-left
# corner is put at (60, 80).
rest_x=700
rest_y=500

start() {
  "$@" &
  pids+=($!)
}

# A server of our own on a free display, openbox, and the pattern on the root.
desktop() {
  local log=$1
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset -s 0 \
    3>"$work/display" >"$log/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$log/xvfb.log" >&2; exit 2; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
  rm -rf "${work:?}/home"
  mkdir -p "$work/home/.config" "$work/home/.cache"
  start env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache" \
    openbox --sm-disable >"$log/openbox.log" 2>&1
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
  # display sets the root's background and leaves; its exit status says nothing of that.
  display -window root "$work/pattern.ppm" >/dev/null 2>&1 || true
  xdotool mousemove "$rest_x" "$rest_y"
  xwd -root -silent | convert xwd:- "$work/root.png"
  local differ
  differ=$(compare -metric AE "$work/root.png" "$work/pattern.ppm" null: 2>&1 || true)
  [ "$differ" = 0 ] || { echo "the root does not show the pattern ($differ pixels differ)" >&2; exit 2; }
}

# The first visible window named Vizor, once there is one.
vizor_window() {
  local window=""
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name '^Vizor$' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no Vizor window came up" >&2; exit 2; }
  echo "$window"
}

# Puts a window's frame at (60, 80) and sets wx, wy, ww, wh to its client area on the screen.
place() {
  xdotool windowmove --sync "$1" 60 80 >/dev/null
  sleep 0.2
  local info
  info=$(xwininfo -id "$1")
  wx=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  wy=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  ww=$(awk '/Width:/ {print $2}' <<<"$info")
  wh=$(awk '/Height:/ {print $2}' <<<"$info")
}

# A click at a point of the client area, the pointer then back where it rests.
click_at() {
  xdotool mousemove $((wx + $1)) $((wy + $2)) click 1
  sleep 0.1
  xdotool mousemove "$rest_x" "$rest_y"
}

# The window's picture once two captures a moment apart are the same, as a PNG.
capture() {
  local window=$1 png=$2 a="$work/a.xwd" b="$work/b.xwd"
  local name
  name="$(basename "$(dirname "$png")")/$(basename "$png" .png)"
  sleep 0.3
  if ! xwd -id "$window" -nobdrs -silent >"$a" 2>"$work/xwd.err"; then
    echo "$name: xwd failed: $(head -n 1 "$work/xwd.err")" >>"$work/unsettled"
    return 0
  fi
  for _ in $(seq 30); do
    sleep 0.15
    xwd -id "$window" -nobdrs -silent >"$b" 2>/dev/null || true
    cmp -s "$a" "$b" && break
    mv "$b" "$a"
  done
  cmp -s "$a" "$b" || echo "$name: did not settle in 5 s" >>"$work/unsettled"
  convert xwd:"$a" -strip "$png"
}

# The viewable override-redirect windows: Vizor's hint, when one shows.
override_redirect_windows() {
  local window
  for window in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    xwininfo -id "$window" -stats 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
    if xwininfo -id "$window" -stats 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$window"; fi
  done
}

# Every state of one build into folder $1.
take_looks() {
  local folder=$1 vizor=$2 broken=$3
  rm -rf "$folder"
  mkdir -p "$folder/log"
  desktop "$folder/log"

  start "$vizor" 2>"$folder/log/vizor.stderr"
  local pid=$! window
  window=$(vizor_window)
  place "$window"
  xdotool mousemove "$rest_x" "$rest_y"
  # The buttons (ui/main_form.layout): zoom in, 1:1, zoom out from the left, the crosshair
  # at the right end of the panel.
  local zin=14 one=38 zout=62 cross=$((ww - 14)) y=12
  capture "$window" "$folder/start_zoom2.png"
  click_at "$one" "$y"
  capture "$window" "$folder/zoom1.png"
  click_at "$cross" "$y"
  capture "$window" "$folder/zoom1_crosshair.png"
  click_at "$cross" "$y"
  click_at "$zin" "$y"
  click_at "$zin" "$y"
  capture "$window" "$folder/zoom3.png"
  click_at "$cross" "$y"
  capture "$window" "$folder/zoom3_crosshair.png"
  click_at "$cross" "$y"
  for _ in $(seq 17); do click_at "$zin" "$y"; done
  capture "$window" "$folder/zoom20.png"
  click_at "$cross" "$y"
  capture "$window" "$folder/zoom20_crosshair.png"
  # One click more at the limit greys zoom in.
  click_at "$zin" "$y"
  capture "$window" "$folder/zoom20_crosshair_limit.png"
  click_at "$zout" "$y"
  capture "$window" "$folder/zoom19_crosshair.png"

  # A hint: the pointer resting on zoom in, the hint taken well inside the time it stays. It is
  # the override-redirect window that was not there before (openbox keeps some of its own).
  local before hint=""
  before=$(override_redirect_windows)
  xdotool mousemove $((wx + zin)) $((wy + y))
  for _ in $(seq 20); do
    sleep 0.1
    hint=$(override_redirect_windows | grep -vxF "$before" | head -n 1) || true
    [ -n "$hint" ] && break
  done
  if [ -n "$hint" ]; then
    capture "$hint" "$folder/hint_zoom_in.png"
  else
    echo "$(basename "$folder")/hint_zoom_in: no hint came up" >>"$work/unsettled"
  fi
  # The button under the resting pointer once its hint has gone again, so that the picture does
  # not hang on when the hint's time runs out.
  if [ -n "$hint" ]; then
    for _ in $(seq 60); do
      xwininfo -id "$hint" -stats 2>/dev/null | grep -q 'Map State: IsViewable' || break
      sleep 0.1
    done
  fi
  capture "$window" "$folder/zoom19_pointer_on_zoom_in.png"
  xdotool mousemove "$rest_x" "$rest_y"

  # A window made smaller through the window manager's size: the crosshair button follows.
  xdotool windowsize --sync "$window" 200 160 >/dev/null || true
  capture "$window" "$folder/zoom19_crosshair_small.png"

  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

  # The start-up error box of a layout that cannot be read; OK closes it and Vizor ends.
  if [ -n "$broken" ]; then
    xdotool mousemove "$rest_x" "$rest_y"
    "$broken" >/dev/null 2>"$folder/log/error_box.stderr" &
    pid=$!
    pids+=("$pid")
    window=$(vizor_window)
    place "$window"
    xdotool mousemove "$rest_x" "$rest_y"
    capture "$window" "$folder/error_box.png"
    # OK: the middle of the button along the bottom of the box, hovered, then held down.
    xdotool mousemove $((wx + ww / 2)) $((wy + wh - 23))
    capture "$window" "$folder/error_box_ok_hot.png"
    xdotool mousedown 1
    capture "$window" "$folder/error_box_ok_down.png"
    xdotool mouseup 1
    local status=0
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    wait "$pid" 2>/dev/null || status=$?
    echo "$status" >"$folder/log/error_box.exit"
  fi
  cleanup
}

take_looks "$out/old" "$old_vizor" "$old_broken"
take_looks "$out/new" "$new_vizor" "$new_broken"

# The table: every picture either build took.
rm -rf "$out/diff"
mkdir -p "$out/diff"
differ=0
printf '%-34s %s\n' "picture" "pixels that differ (AE)"
for name in $( (cd "$out/old" && ls ./*.png; cd "$out/new" && ls ./*.png) | sed 's|^\./||' | sort -u); do
  result=""
  if [ ! -f "$out/old/$name" ] || [ ! -f "$out/new/$name" ]; then
    result="only in $([ -f "$out/old/$name" ] && echo old || echo new)"
  else
    result=$(compare -metric AE "$out/old/$name" "$out/new/$name" "$out/diff/$name" 2>&1) || true
    if [ "$result" = 0 ]; then rm -f "$out/diff/$name"; else result="$result: build/looks/diff/$name"; fi
  fi
  [ "$result" = 0 ] || differ=1
  printf '%-34s %s\n' "${name%.png}" "$result"
done
# What the error box's Vizor said and how it ended.
for file in error_box.stderr error_box.exit vizor.stderr; do
  if ! cmp -s "$out/old/log/$file" "$out/new/log/$file"; then
    differ=1
    echo "log/$file differs:"
    diff "$out/old/log/$file" "$out/new/log/$file" || true
  fi
done
for build in old new; do
  [ -s "$out/$build/log/error_box.exit" ] || echo "$build: no error box (no tests/ui/vizor_broken_layout built)"
done
if [ -s "$work/unsettled" ]; then
  differ=1
  cat "$work/unsettled"
fi
echo "PNGs: build/looks/old, build/looks/new$([ "$differ" = 0 ] || echo "; what differs: build/looks/diff")"
exit "$differ"
