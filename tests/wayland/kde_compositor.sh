# Sourced by session_inside.sh in place of mutter when the session is KDE's (wayland_session.sh
# --desktop kde): kwin_wayland on its virtual backend with XWayland, one output a monitor (all of
# the first monitor's size: the virtual backend makes them alike). Sets DISPLAY, WAYLAND_DISPLAY
# and XAUTHORITY, and adds kwin and its waiting child to pids.
#
# Like mutter, kwin hands the display variables only to the program it starts, in a session of
# its own: that one writes them down and waits. What kwin starts leaves our process group, so
# wayland_session.sh ends those by the tag in their environment.
first=${WL_MONITORS%% *}
outputs=$(echo $WL_MONITORS | wc -w)
cat > "$XDG_RUNTIME_DIR/write-env.sh" <<'SCRIPT'
#!/bin/sh
printf 'DISPLAY=%s\nWAYLAND_DISPLAY=%s\nXAUTHORITY=%s\nWAITER=%s\n' "$DISPLAY" "$WAYLAND_DISPLAY" "${XAUTHORITY:-}" $$ \
  > "$XDG_RUNTIME_DIR/session.env.tmp" && mv "$XDG_RUNTIME_DIR/session.env.tmp" "$XDG_RUNTIME_DIR/session.env"
exec sleep 100000
SCRIPT
chmod 700 "$XDG_RUNTIME_DIR/write-env.sh"
# At a scale, what KDE's display settings write when X applications scale themselves (their
# default): XWayland in the outputs' device pixels, not kwin's logical ones scaled up.
if [ "${WL_SCALE:-1}" != 1 ]; then
  mkdir -p "$HOME/.config"
  printf '[Xwayland]\nScale=%s\n' "$WL_SCALE" >> "$HOME/.config/kwinrc"
fi
# The copy in $WL_BIN: the installed one carries a file capability that a container refuses.
# Its screencast's debug lines tell of every buffer it fills (or fails to find).
QT_LOGGING_RULES=kwin_screencast.debug=true "$bin/kwin_wayland" --virtual --xwayland --socket wayland-vizor --width "${first%x*}" --height "${first#*x}" \
  --output-count "$outputs" --scale "${WL_SCALE:-1}" --no-lockscreen --no-global-shortcuts --no-kactivities \
  "$XDG_RUNTIME_DIR/write-env.sh" > "$logs/kwin.log" 2>&1 &
kwin_pid=$!
pids+=($kwin_pid)
kwin_up() {
  kill -0 "$kwin_pid" 2>/dev/null || return 2
  [ -s "$env_file" ]
}
wait_for 30 kwin_up || fail "kwin did not come up ($(tail -n 1 "$logs/kwin.log"))"
