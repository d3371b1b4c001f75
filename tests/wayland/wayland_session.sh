#!/bin/bash
# Runs a command inside a headless GNOME-on-Wayland session of its own: PipeWire, WirePlumber,
# mutter (headless, virtual monitors, XWayland), the tests' ScreenCast portal backend and the
# xdg-desktop-portal frontend, all on a private session bus.
#
#   wayland_session.sh [-t SECONDS] [-k] [-m WxH]... [-c FILE]... [-e NAME=VALUE]...
#                      [--cursor-modes N] [--answer approve|decline] [--portal test|gnome]
#                      [--desktop gnome|kde] [--logical-layout] [--scale N] -- CMD ARGS...
#
#   -t  watchdog: the whole session is ended after SECONDS (default 120); exit code 124
#   -k  keep the base folder (logs/, out/) even when the command passes
#   -m  a virtual monitor (default one of 1280x1024); several lie side by side
#   -c  a file the command needs (a binary, say), copied into $WL_BIN, where the user can read it
#   -e  a variable for the command
#   --cursor-modes, --answer  how the portal backend starts (portal_backend.py)
#   --portal  test: the tests' own backend, which approves at once (the default); gnome: the
#             desktop's real xdg-desktop-portal-gnome, whose dialog the test answers by clicks
#   --desktop  gnome: mutter (the default); kde: kwin_wayland 5.27 on its virtual backend (the
#             monitors all of one size), the tests' backend casting the pattern windows; needs
#             vizor_kde_helper among the -c files. Skipped (77) where kwin is missing or not 5.27.
#   --scale  kde: kwin's outputs at scale N, the -m sizes in its logical pixels (N times as many
#             device pixels); XWayland in device pixels, as KDE's display settings set it
#   --logical-layout  mutter lays monitors out in logical pixels (its scale-monitor-framebuffer
#             feature: fractional scales; XWayland in logical pixels, streams in device pixels)
#
# Compositors refuse root: as root, the session runs as the system user vizor-wayland (or
# $VIZOR_WAYLAND_USER; made when missing) in a fresh base folder; anyone else runs it as themselves. CMD is looked up in $WL_BIN
# first. It runs with DISPLAY (XWayland), WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS,
# XDG_RUNTIME_DIR, WL_BIN, WL_OUT (its working directory) and WL_LOGS set.
# Everything the session starts is one process group (setsid): it is ended by its PGID, and
# what left the group by PID (found by session id or by the tag every process of the session
# inherits). The base folder is removed after a passing run, kept with its logs otherwise.
# Exit code: CMD's; 124 on timeout; 90 when the session does not come up; 77 (skip) when it cannot
# be run here at all; 2 on a usage error.
set -u
here=$(cd "$(dirname "$0")" && pwd)
user=${VIZOR_WAYLAND_USER:-vizor-wayland}
timeout=120
keep=0
monitors=()
copies=()
extra=()
backend=()
portal=test
desktop=gnome
logical=0
scale=1
while [ $# -gt 0 ]; do
  case $1 in
    -t) timeout=$2; shift 2 ;;
    -k) keep=1; shift ;;
    -m) monitors+=("$2"); shift 2 ;;
    -c) copies+=("$2"); shift 2 ;;
    -e) extra+=("$2"); shift 2 ;;
    --cursor-modes|--answer) backend+=("$1" "$2"); shift 2 ;;
    --portal) portal=$2; shift 2 ;;
    --desktop) desktop=$2; shift 2 ;;
    --logical-layout) logical=1; shift ;;
    --scale) scale=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { sed -n '2,/^set -u/p' "$0" | sed '$d' >&2; exit 2; }
[ ${#monitors[@]} -gt 0 ] || monitors=(1280x1024)

case $desktop in
  gnome)
    compositor=mutter
    # mutter takes its scales from display_config.py once it runs.
    [ "$scale" = 1 ] || { echo "wayland_session: --scale is kde's; on gnome display_config.py sets scales" >&2; exit 2; } ;;
  kde)
    compositor=
    [ "$portal" = test ] || { echo "wayland_session: --desktop kde takes only --portal test" >&2; exit 2; }
    for monitor in "${monitors[@]}"; do
      [ "$monitor" = "${monitors[0]}" ] || { echo "wayland_session: kwin's virtual monitors are all of one size" >&2; exit 2; }
    done
    # Debian's kwin-wayland; the helper is built where plasma-wayland-protocols is installed.
    [ -x /usr/bin/kwin_wayland ] || {
      echo "wayland_session: SKIP: kwin_wayland is not installed (Debian: kwin-wayland)" >&2
      exit 77
    } ;;
  *) echo "wayland_session: --desktop gnome or kde" >&2; exit 2 ;;
esac
missing=()
for tool in $compositor Xwayland pipewire wireplumber pw-cli dbus-run-session dbus-send setsid /usr/bin/python3 \
            /usr/libexec/xdg-desktop-portal; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
/usr/bin/python3 -c "import dbus; from gi.repository import GLib" 2>/dev/null || missing+=(python3-dbus/python3-gi)
case $portal in
  test) ;;
  gnome)
    # The one thing a machine may truly lack: Debian has the package, other systems may not.
    [ -x /usr/libexec/xdg-desktop-portal-gnome ] || {
      echo "wayland_session: SKIP: /usr/libexec/xdg-desktop-portal-gnome is not installed (Debian: xdg-desktop-portal-gnome)" >&2
      exit 77
    }
    command -v dbus-update-activation-environment >/dev/null || missing+=(dbus-update-activation-environment) ;;
  *) echo "wayland_session: --portal test or gnome" >&2; exit 2 ;;
esac
if [ ${#missing[@]} -gt 0 ]; then
  echo "wayland_session: missing ${missing[*]}; scripts/install-deps.sh test installs them" >&2
  exit 1
fi

if [ "$(id -u)" = 0 ]; then
  if ! id -u "$user" >/dev/null 2>&1; then
    # Another test may be making it at the same moment: only a user still missing is a failure.
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" 2>/dev/null ||
      id -u "$user" >/dev/null 2>&1 || {
        echo "wayland_session: SKIP: running as root and cannot create the user $user for the compositor" >&2
        exit 77
      }
  fi
  command -v setpriv >/dev/null || { echo "wayland_session: setpriv (util-linux) is missing" >&2; exit 1; }
  as_user=(setpriv --reuid="$user" --regid="$user" --init-groups)
  owner=$user
else
  as_user=()
  owner=$(id -un)
fi

# XWayland's sockets go there; a fresh machine may not have it yet. mutter takes it when it is
# sticky and owned by root or by the user.
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix 2>/dev/null || [ -d /tmp/.X11-unix ] ||
  { echo "wayland_session: cannot make /tmp/.X11-unix" >&2; exit 1; }

base=$(mktemp -d "${TMPDIR:-/tmp}/vizor-wayland.XXXXXX") || exit 1
tag=VIZOR_WAYLAND_SESSION=$base  # in the environment of everything the session starts
chmod 755 "$base"
mkdir -p "$base/bin/portals"
cp "$here"/*.py "$here"/session_inside.sh "$base/bin/" && cp "$here"/vizortest.portal "$base/bin/portals/" ||
  { echo "wayland_session: cannot copy the tools" >&2; rm -rf "$base"; exit 1; }
for file in "${copies[@]}"; do
  cp "$file" "$base/bin/" || { echo "wayland_session: cannot copy $file" >&2; rm -rf "$base"; exit 2; }
done
kde_env=()
if [ "$desktop" = kde ]; then
  skip() { echo "wayland_session: SKIP: $*" >&2; rm -rf "$base"; exit 77; }
  [ -x "$base/bin/vizor_kde_helper" ] || skip "no vizor_kde_helper (built where plasma-wayland-protocols is installed)"
  # A copy: /usr/bin/kwin_wayland carries the file capability cap_sys_resource, which a
  # container without it refuses to exec; cp leaves it behind.
  cp /usr/bin/kwin_wayland "$here/kde_compositor.sh" "$base/bin/" || { echo "wayland_session: cannot copy kwin_wayland" >&2; rm -rf "$base"; exit 1; }
  # The helper talks to kwin through interfaces of 5.27 (and the backend works round its
  # virtual outputs); another version may differ in either.
  # (kwin_wayland --version needs a display: the version is read off the library it loads.)
  version=$(ldd /usr/bin/kwin_wayland 2>/dev/null | awk '$1 == "libkwin.so.5" { print $3 }')
  version=$(readlink -f "${version:-/nonexistent}" 2>/dev/null)
  version=${version##*/libkwin.so.}
  case $version in
    5.27.*) ;;
    *) skip "kwin_wayland ${version:-of unknown version}: the KDE session is written for 5.27" ;;
  esac
  # kwin grants its screencast, fake input and window management interfaces to a program whose
  # executable is the Exec of a desktop file naming them.
  mkdir -p "$base/share/applications"
  printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Vizor test helper' "Exec=$base/bin/vizor_kde_helper" \
    'NoDisplay=true' 'X-KDE-Wayland-Interfaces=zkde_screencast_unstable_v1,org_kde_kwin_fake_input,org_kde_plasma_window_management' \
    > "$base/share/applications/vizor-kde-helper.desktop"
  chmod -R a+rX "$base/share"
  kde_env=(WL_DESKTOP=kde WL_SCALE="$scale" XDG_DATA_DIRS="$base/share:/usr/local/share:/usr/share")
fi
chmod -R a+rX "$base/bin"
install -d -o "$owner" -m 700 "$base/run"  # XDG_RUNTIME_DIR: the user's alone
install -d -o "$owner" "$base/home" "$base/logs" "$base/out"

cmd=$1
shift
[[ $cmd != */* ]] && [ -f "$base/bin/$cmd" ] && cmd=$base/bin/$cmd

# NO_AT_BRIDGE: the accessibility bridge has tests of its own; here it would start an
# accessibility bus for nothing.
started=$(date +%s%N)
cd "$base/out" || exit 1
setsid "${as_user[@]}" env -i HOME="$base/home" USER="$owner" LOGNAME="$owner" LANG=C.UTF-8 \
    PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR="$base/run" GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 \
    "$tag" \
    WL_BIN="$base/bin" WL_OUT="$base/out" WL_LOGS="$base/logs" WL_MONITORS="${monitors[*]}" \
    WL_BACKEND_ARGS="${backend[*]}" WL_PORTAL="$portal" WL_LOGICAL_LAYOUT=$logical "${kde_env[@]}" "${extra[@]}" \
    dbus-run-session -- "$base/bin/session_inside.sh" "$cmd" "$@" &
group=$!  # setsid made it the leader of the group and of the session

# Processes of the session by PID: the group's, those that left the group for one of their own,
# and those that made a session of their own (they still carry the session's tag).
session_pids() {
  local stat pid line fields environ item
  for stat in /proc/[0-9]*/stat; do
    pid=${stat#/proc/}
    pid=${pid%/stat}
    read -r line 2>/dev/null < "$stat" || continue
    # The fields after the command's ") ": state ppid pgrp session ...
    fields=(${line##*) })
    if [ "${fields[3]:-}" = "$group" ]; then echo "$pid"; continue; fi
    mapfile -d '' environ 2>/dev/null < "/proc/$pid/environ" || continue
    for item in "${environ[@]}"; do [ "$item" = "$tag" ] && { echo "$pid"; break; }; done
  done
}

end_session() {
  local pids pid
  kill -TERM -- -"$group" 2>/dev/null
  for pid in $(session_pids); do kill -TERM "$pid" 2>/dev/null; done
  for _ in $(seq 25); do [ -z "$(session_pids)" ] && return; sleep 0.1; done
  pids=$(session_pids)
  echo "wayland_session: still running after TERM, killed:" $(for pid in $pids; do
    tr '\0' ' ' < /proc/$pid/cmdline 2>/dev/null | cut -c1-60; echo ";"; done) >&2
  kill -KILL -- -"$group" 2>/dev/null
  for pid in $pids; do kill -KILL "$pid" 2>/dev/null; done
}

watchdog=
trap 'kill "$watchdog" 2>/dev/null; end_session; exit 130' INT TERM
(
  trap 'kill $sleeper 2>/dev/null; exit 0' TERM
  sleep "$timeout" & sleeper=$!
  wait $sleeper
  echo "wayland_session: timeout after ${timeout}s" >&2
  touch "$base/logs/timeout"
  kill -TERM -- -"$group" 2>/dev/null
) &
watchdog=$!

wait "$group"
rc=$?
kill "$watchdog" 2>/dev/null
wait "$watchdog" 2>/dev/null
[ -n "$(session_pids)" ] && end_session
[ -f "$base/logs/command.rc" ] && rc=$(cat "$base/logs/command.rc")
[ -f "$base/logs/timeout" ] && rc=124
echo "wayland_session: exit $rc after $(( ($(date +%s%N) - started) / 1000000 )) ms" >&2
cd /
if [ "$rc" = 0 ] && [ "$keep" = 0 ]; then
  rm -rf "$base"
elif [ "$rc" != 0 ] && [ "$rc" != 77 ]; then
  for log in "$base"/logs/*.log; do
    [ -s "$log" ] || continue
    echo "---- last lines of $log" >&2
    tail -n 15 "$log" >&2
  done
  echo "wayland_session: logs kept in $base/logs" >&2
fi
exit "$rc"
