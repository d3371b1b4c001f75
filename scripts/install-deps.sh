#!/usr/bin/env bash
# Installs the Debian packages Vizor needs, skipping those already installed.
# Usage: scripts/install-deps.sh [build|test|wayland|bench|demo]   (test and bench include build
# and wayland; wayland is the headless GNOME and KDE sessions of tests/wayland; demo is what the headless
# demo of make run needs)
set -euo pipefail

build=(g++ cmake make pkg-config libx11-dev libxrender-dev libxft-dev libxpm-dev libxrandr-dev
       libxext-dev libxi-dev libxdamage-dev libxfixes-dev libxtst-dev libx11-xcb-dev libxcb-shm0-dev
       libglib2.0-dev libpipewire-0.3-dev
       fonts-dejavu-core fonts-urw-base35 libatk1.0-dev libatk-bridge2.0-dev)
# xclip pastes what Vizor copies; csd-clipboard (cinnamon-settings-daemon) is a clipboard manager
# that really takes the text over at Vizor's end. xsettingsd (a real XSETTINGS manager) and xrdb
# (x11-xserver-utils) publish the desktop's resolution for the scale tests.
test=(libgtest-dev xvfb openbox xdotool x11-apps x11-utils imagemagick
      libxres-dev xcompmgr xclip cinnamon-settings-daemon xsettingsd x11-xserver-utils
      dbus at-spi2-core python3-pyatspi python3-dbus python3-gi
      desktop-file-utils appstream man-db groff-base dpkg-dev file)
# xdg-desktop-portal-gnome: the desktop's real sharing dialog, for the tests of the share
# remembered between starts (dbus-update-activation-environment is in dbus-bin).
# kwin-wayland and plasma-wayland-protocols: the KDE Plasma session (kwin 5.27) and its helper's
# protocols.
wayland=(mutter xwayland pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-gnome
         dbus-daemon dbus-bin python3-dbus python3-gi gir1.2-glib-2.0 libpipewire-0.3-dev libwayland-dev
         wayland-protocols libwayland-bin util-linux passwd kwin-wayland plasma-wayland-protocols)
bench=(xzoom)
demo=(xvfb openbox xdotool x11-apps x11-xserver-utils imagemagick)

want=("${build[@]}")
case "${1:-build}" in
  build) ;;
  test) want+=("${test[@]}" "${wayland[@]}") ;;
  wayland) want+=("${wayland[@]}") ;;
  bench) want+=("${test[@]}" "${wayland[@]}" "${bench[@]}") ;;
  demo) want=("${demo[@]}") ;;
  *) echo "usage: $0 [build|test|wayland|bench|demo]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
