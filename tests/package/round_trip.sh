#!/usr/bin/env bash
# The Debian package end to end: build it from this build tree, install it with dpkg, run the
# installed vizor on an Xvfb of our own and check from a screenshot that it magnifies the
# screen around the pointer, close it, remove the package and check that everything it brought
# is gone. Needs root and a machine without vizor; whatever happens, the package is purged and
# every process started here is ended (by PID) on the way out.
# Usage: round_trip.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

# What dpkg knows of vizor: not-installed, installed, config-files, ...
state() { dpkg-query -W -f='${db:Status-Status}' vizor 2>/dev/null || echo not-installed; }

[ "$(id -u)" -eq 0 ] || skip "installing a package with dpkg needs root"
status=$(state)
[ "$status" = not-installed ] ||
  skip "a vizor package is on this machine already ($status); it is left alone"

work=$(mktemp -d)
pids=()
installed=0
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ "$installed" = 1 ] && [ "$(state)" != not-installed ]; then
    dpkg --purge vizor >/dev/null 2>&1 || echo "could not purge vizor: try 'dpkg --purge vizor'" >&2
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- Build -----------------------------------------------------------------------------------
cpack -G DEB -B "$work/pkg" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  fail "cpack:"$'\n'"$(cat "$work/cpack.log")"
debs=("$work"/pkg/vizor_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single vizor .deb"
deb=${debs[0]}

# dpkg-shlibdeps reads the libraries the binary links (its NEEDED entries): each must come
# back as a dependency on the package that holds it. /lib and /usr/lib are one folder here, and
# dpkg knows each file under one of the two names, so both are asked for.
depends=$(dpkg-deb -f "$deb" Depends)
tr ',|' '\n\n' <<<"$depends" | awk 'NF { print $1 }' >"$work/depends"
ldd "$build/app/vizor" >"$work/ldd"
declare -A names
for so in $(readelf -d "$build/app/vizor" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
  file=$(awk -v so="$so" '$1 == so { print $3 }' "$work/ldd")
  [ -n "$file" ] || fail "ldd does not find $so"
  for path in "$file" "$(readlink -f "$file")"; do
    names[$so]+=" ${path#/usr} /usr${path#/usr}"
  done
done
dpkg -S ${names[*]} >"$work/owners" 2>/dev/null || true
for so in "${!names[@]}"; do
  owner=
  for path in ${names[$so]}; do
    # "libx11-6:amd64: /usr/lib/x86_64-linux-gnu/libX11.so.6" gives libx11-6
    owner=$(awk -F ': ' -v p="$path" '$NF == p { sub(/:.*/, "", $1); print $1; exit }' \
              "$work/owners")
    [ -n "$owner" ] && break
  done
  [ -n "$owner" ] || fail "no package holds $so"
  grep -qxF "$owner" "$work/depends" || fail "Depends lacks $owner, which holds $so: '$depends'"
done

# The package's files, and what is on the machine before: dpkg would silently overwrite a
# file nobody owns, and its removal would then take the file away.
sed 's|^|/usr/|' "$here/installed_files.txt" | LC_ALL=C sort >"$work/expected"
# dpkg-deb -c prints "drwxr-xr-x root/root 0 2026-01-01 00:00 ./usr/bin/"; paths lose the dot.
dpkg-deb -c "$deb" | awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6) } $6 != "" { print $1, $6 }' \
  >"$work/contents"
awk '$1 !~ /^d/ { print $2 }' "$work/contents" | LC_ALL=C sort >"$work/in-deb"
diff -u "$work/expected" "$work/in-deb" ||
  fail "the package's files differ from installed_files.txt"
while read -r path; do
  [ ! -e "$path" ] || skip "$path exists already; installing the package would replace it"
done <"$work/expected"
awk '$1 ~ /^d/ { print $2 }' "$work/contents" |
  while read -r dir; do [ -d "$dir" ] || echo "$dir"; done >"$work/new-dirs"

# --- Install ---------------------------------------------------------------------------------
installed=1
dpkg -i "$deb" >"$work/dpkg-i.log" 2>&1 || fail "dpkg -i:"$'\n'"$(cat "$work/dpkg-i.log")"
dpkg-query -L vizor | LC_ALL=C sort >"$work/listed"
while read -r path; do
  [ -e "$path" ] || fail "$path is listed by dpkg but missing"
done <"$work/listed"
# The menu entry starts the installed binary and finds its icon at every size.
desktop=$(grep -xE '/usr/share/applications/[^/]+\.desktop' "$work/listed" || true)
[ "$(wc -l <<<"$desktop")" -eq 1 ] && [ -n "$desktop" ] ||
  fail "the package did not install one desktop entry: '$desktop'"
entry_exec=$(sed -n 's/^Exec=//p' "$desktop")
[ "$(command -v "${entry_exec%% *}")" = /usr/bin/vizor ] ||
  fail "Exec=$entry_exec does not start /usr/bin/vizor"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 22 24 32 48 64 128 256; do
  path=/usr/share/icons/hicolor/${size}x$size/apps/$icon.png
  grep -qxF "$path" "$work/listed" || fail "the package did not install $path"
  [ "$(identify -format '%wx%h' "$path")" = "${size}x$size" ] || fail "$path is not ${size}x$size"
done
grep -qxF "/usr/share/icons/hicolor/scalable/apps/$icon.svg" "$work/listed" ||
  fail "the package did not install the scalable $icon.svg"
# man finds the page, unless dpkg is set to leave manual pages out (as in slim images).
if grep -qxF /usr/share/man/man1/vizor.1.gz "$work/listed"; then
  [ "$(man -w vizor)" = /usr/share/man/man1/vizor.1.gz ] ||
    fail "man does not find the page: $(man -w vizor 2>&1)"
fi

# --- Run -------------------------------------------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
exec 3>&-
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home" openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

# The scene: the left half a checkerboard of 4-pixel cells in two colours, the right half one
# in two others. Set on the root after the window manager is up, and read back.
left=(c03030 30c0c0)
right=(3050e0 e0d040)
cell() {  # colour colour file: one 8 x 8 tile of the checkerboard
  convert -size 8x8 "xc:#$1" -fill "#$2" -draw 'rectangle 4,0 7,3' -draw 'rectangle 0,4 3,7' "$3"
}
cell "${left[@]}" "$work/left.png"
cell "${right[@]}" "$work/right.png"
convert -size 512x768 tile:"$work/left.png" -size 512x768 tile:"$work/right.png" +append +repage \
  "$work/scene.png"
# display's exit status says nothing here (it is 1 on success); the pixels read back do.
display -window root "$work/scene.png" 2>/dev/null || true

# Colours along one row or column of the screen, as lower-case hex, one per line.
strip() {  # x y width height
  xwd -root -silent | convert xwd:- -crop "$3x$4+$1+$2" +repage -depth 8 txt:- |
    awk 'NR > 1 { print tolower(substr($3, 2, 6)) }'
}
corners="$(strip 0 0 1 1) $(strip 512 0 1 1)"
[ "$corners" = "${left[0]} ${right[0]}" ] ||
  fail "the scene is not on the root window (corners: $corners)"

/usr/bin/vizor >"$work/vizor.log" 2>&1 &
vizor=$!
pids+=("$vizor")
window=
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --name '^Vizor$' 2>/dev/null | head -n 1) &&
    [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no Vizor window appeared: $(cat "$work/vizor.log")"
# The client area on the screen (this xdotool's getwindowgeometry counts the frame twice).
geometry=$(xwininfo -id "$window")
field() { awk -v f="$1:" '{ $1 = $1 } index($0, f) == 1 { print $NF }' <<<"$geometry"; }
X=$(field "Absolute upper-left X") Y=$(field "Absolute upper-left Y")
WIDTH=$(field Width) HEIGHT=$(field Height)

# The picture runs from row 25 of the client area to the status bar, 19 rows high. At zoom 2
# each screen cell of 4 pixels comes out 8 pixels wide and high; the picture is stretched over
# its full width and height, so when that is odd one run takes a ninth pixel. Runs cut by the
# picture's edges are left out.
top=$((Y + 25)) bottom=$((Y + HEIGHT - 19))
runs_ok() {  # COLOUR COLOUR, with the colours of a strip on stdin
  awk -v a="$1" -v b="$2" '
    $0 != a && $0 != b { bad = 1 }
    NR > 1 && $0 != last { n++; len[n] = run; run = 0 }
    { last = $0; run++ }
    END {
      if (bad || n < 4) exit 1
      for (i = 2; i <= n; i++) {
        if (len[i] == 9) nine++
        else if (len[i] != 8) exit 1
      }
      exit nine > 1
    }'
}
magnified() {  # colour colour: the picture's middle row and column show them in 8-pixel runs
  strip "$X" $(((top + bottom) / 2)) "$WIDTH" 1 | runs_ok "$1" "$2" &&
    strip $((X + WIDTH / 2)) "$top" 1 $((bottom - top)) | runs_ok "$1" "$2"
}
look() {  # pointer_x pointer_y colour colour
  # The screen area shown at zoom 2 must lie clear of Vizor's own window.
  if (( $1 + WIDTH / 4 + 2 > X && $1 - WIDTH / 4 - 2 < X + WIDTH &&
        $2 + HEIGHT / 4 + 2 > Y - 30 && $2 - HEIGHT / 4 - 2 < Y + HEIGHT )); then
    fail "the window manager put Vizor ($WIDTH x $HEIGHT at $X,$Y) too close to the point $1,$2"
  fi
  xdotool mousemove "$1" "$2"
  for _ in $(seq 40); do magnified "$3" "$4" && return 0; sleep 0.05; done
  mkdir -p "$build/tests/package"
  xwd -root -silent | convert xwd:- "$build/tests/package/round_trip.png"
  fail "with the pointer at $1,$2 the picture does not show the cells of #$3 and #$4 at zoom 2" \
       "(screenshot: $build/tests/package/round_trip.png)"
}
look 200 620 "${left[@]}"
look 820 620 "${right[@]}"

# Closed as a user closes it (the window manager's Alt+F4), it ends with status 0.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key alt+F4
for _ in $(seq 100); do kill -0 "$vizor" 2>/dev/null || break; sleep 0.05; done
kill -0 "$vizor" 2>/dev/null && fail "vizor did not close on Alt+F4"
rc=0
wait "$vizor" || rc=$?
[ "$rc" -eq 0 ] || fail "vizor exited with status $rc: $(cat "$work/vizor.log")"

# --- Remove ----------------------------------------------------------------------------------
dpkg -r vizor >"$work/dpkg-r.log" 2>&1 || fail "dpkg -r:"$'\n'"$(cat "$work/dpkg-r.log")"
[ "$(state)" = not-installed ] || fail "dpkg still has vizor as $(state) after removal"
while read -r path; do
  [ -d "$path" ] && ! [ -L "$path" ] && continue
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is still there after dpkg -r"
done <"$work/listed"
while read -r dir; do
  [ ! -d "$dir" ] || fail "$dir, made by the package, is still there after dpkg -r"
done <"$work/new-dirs"
echo "package round trip: built, installed, magnified, closed, removed: OK"
