#!/bin/bash
# session_inside.sh CMD ARGS... - the session itself, which wayland_session.sh runs as the test
# user inside dbus-run-session: PipeWire, WirePlumber, mutter, the portal backend and frontend,
# CMD, then all of it stopped again, newest first. Logs go to $WL_LOGS, CMD's exit code to
# $WL_LOGS/command.rc (90 when the session did not come up).
set -u
logs=$WL_LOGS
bin=$WL_BIN
t0=$(date +%s%N)
ms() { echo $(( ($(date +%s%N) - t0) / 1000000 )); }
on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:"$1" 2>/dev/null | grep -q 'boolean true'
}
# wait_for SECONDS CONDITION...: polls every 50 ms; a condition that returns 2 gives up at once
wait_for() {
  local tries=$(( $1 * 20 )) result
  shift
  for _ in $(seq "$tries"); do
    "$@"
    result=$?
    [ $result = 0 ] && return 0
    [ $result = 2 ] && return 1
    sleep 0.05
  done
  return 1
}
pids=()
stop() {
  local i pid
  for (( i = ${#pids[@]} - 1; i >= 0; i-- )); do
    pid=${pids[i]}
    echo "$(ms) ms: stopping $pid $(cat /proc/$pid/comm 2>/dev/null)" >> "$logs/session.log"
    kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  echo "$(ms) ms: stopped" >> "$logs/session.log"
}
fail() {
  echo "session: $* (after $(ms) ms)" >&2
  echo 90 > "$logs/command.rc"
  stop
  exit 90
}

pipewire > "$logs/pipewire.log" 2>&1 &
pids+=($!)
wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "PipeWire did not come up"
wireplumber > "$logs/wireplumber.log" 2>&1 &
pids+=($!)
# Streams are linked by the session manager: a consumer that comes before it waits for ever.
wait_for 10 sh -c 'pw-cli ls Client 2>/dev/null | grep -q "\"WirePlumber\""' || fail "WirePlumber did not come up"

# mutter hands DISPLAY, WAYLAND_DISPLAY and XAUTHORITY only to the command after "--", and closes
# every descriptor above 2 in it: that command only writes them down and waits, and CMD runs here.
env_file=$XDG_RUNTIME_DIR/session.env
if [ "${WL_DESKTOP:-gnome}" = kde ]; then
  . "$bin/kde_compositor.sh"
else
monitor_args=()
for monitor in $WL_MONITORS; do monitor_args+=(--virtual-monitor "$monitor"); done
mutter_env=()
if [ "${WL_LOGICAL_LAYOUT:-0}" = 1 ]; then
  # mutter reads its experimental features from GSettings as it starts: a keyfile of its own.
  mkdir -p "$HOME/.config/glib-2.0/settings" &&
    printf "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n" \
      > "$HOME/.config/glib-2.0/settings/keyfile" || fail "cannot write mutter's settings"
  mutter_env=(GSETTINGS_BACKEND=keyfile)
fi
env "${mutter_env[@]}" mutter --headless --wayland "${monitor_args[@]}" -- sh -c \
  'printf "DISPLAY=%s\nWAYLAND_DISPLAY=%s\nXAUTHORITY=%s\nWAITER=%s\n" "$DISPLAY" "$WAYLAND_DISPLAY" "$XAUTHORITY" $$ \
     > "$0.tmp" && mv "$0.tmp" "$0" && exec sleep 100000' "$env_file" > "$logs/mutter.log" 2>&1 &
mutter_pid=$!
pids+=($mutter_pid)
mutter_up() {
  kill -0 "$mutter_pid" 2>/dev/null || return 2
  [ -s "$env_file" ] && on_bus org.gnome.Mutter.ScreenCast && on_bus org.gnome.Mutter.RemoteDesktop
}
wait_for 30 mutter_up || fail "mutter did not come up"
fi
while IFS='=' read -r name value; do
  case $name in
    DISPLAY|WAYLAND_DISPLAY|XAUTHORITY) export "$name=$value" ;;
    WAITER) pids+=("$value") ;;
  esac
done < "$env_file"

if [ "${WL_PORTAL:-test}" = gnome ]; then
  # The desktop's own backend, as on a GNOME desktop. The frontend and anything it activates
  # (the permission store) get the bus's activation environment, not ours: the dialog needs the
  # display there.
  export XDG_CURRENT_DESKTOP=GNOME
  dbus-update-activation-environment DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_CURRENT_DESKTOP \
    > "$logs/activation.log" 2>&1 || fail "cannot set the bus's activation environment"
  /usr/libexec/xdg-desktop-portal-gnome > "$logs/xdg-desktop-portal-gnome.log" 2>&1 &
  pids+=($!)
  wait_for 10 on_bus org.freedesktop.impl.portal.desktop.gnome || fail "xdg-desktop-portal-gnome did not come up"
  /usr/libexec/xdg-desktop-portal > "$logs/xdg-desktop-portal.log" 2>&1 &
  pids+=($!)
else
  # The backend first: the frontend reads the backends' properties once, as it starts.
  kde_args=()
  # Embedded pointers (2) crash kwin 5.27: its backend offers hidden and metadata unless told.
  [ "${WL_DESKTOP:-gnome}" = kde ] && kde_args=(--cursor-modes 5 --kde "$bin/vizor_kde_helper" --monitors "$(echo $WL_MONITORS | wc -w)")
  /usr/bin/python3 "$bin/portal_backend.py" "${kde_args[@]}" $WL_BACKEND_ARGS > "$logs/portal_backend.log" 2>&1 &
  pids+=($!)
  wait_for 10 on_bus org.freedesktop.impl.portal.desktop.vizortest || fail "the portal backend did not come up"
  XDG_CURRENT_DESKTOP=vizortest XDG_DESKTOP_PORTAL_DIR="$bin/portals" /usr/libexec/xdg-desktop-portal \
    > "$logs/xdg-desktop-portal.log" 2>&1 &
  pids+=($!)
fi
wait_for 10 on_bus org.freedesktop.portal.Desktop || fail "xdg-desktop-portal did not come up"
echo "session: ready after $(ms) ms: DISPLAY=$DISPLAY WAYLAND_DISPLAY=$WAYLAND_DISPLAY monitors $WL_MONITORS" >&2

"$@"
rc=$?
echo "$rc" > "$logs/command.rc"
t1=$(date +%s%N)
stop
echo "session: command exit $rc; stopped in $(( ($(date +%s%N) - t1) / 1000000 )) ms" >&2
exit "$rc"
