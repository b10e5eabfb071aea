#!/usr/bin/env bash
# Installs the packages that building, running and testing Fulmeno need,
# asking apt only when one of them is missing. With --run, only what
# building and running the program need (scripts/run.sh), without the
# packages' recommendations: no compositor, test framework or debugger.
# Usage: install-deps.sh [--run]
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config
  liballegro4-dev          # the game library
  libx11-dev libxext-dev   # Xlib and MIT-SHM: window mode and what Allegro leaves to us
  libxrandr-dev libxinerama-dev libxxf86vm-dev  # the X server's monitors and its video mode
  libwayland-dev wayland-protocols libxkbcommon-dev  # full screen on Wayland
  plasma-wayland-protocols libxcb-sync-dev libxcb-screensaver0-dev  # the idle mode: KDE's idle protocol, the X server's idle time and screensaver timer
  libsystemd-dev           # sd-bus: GNOME's idle monitor and the stay-awake requests on the session bus
  xvfb xdotool imagemagick # with no display: a virtual one, the A key held, its screenshot
)
test_packages=(
  libgtest-dev             # unit tests
  libxss-dev               # tests: applications stopping the X server's screensaver
  x11-xserver-utils xserver-xephyr  # xrandr and a two-head server: tests on two monitors
  gdb                      # stacks of a test that hangs
  xdg-utils shared-mime-info file  # opening the settings file in configuration mode
  desktop-file-utils       # the idle mode's login entry checked
  sway xwayland weston swayidle grim wtype python3-pil  # Wayland and Xwayland tests: compositors, idle launcher, screenshots, keys
  kwin-wayland gnome-shell dbus python3-gi  # Wayland tests on KWin and GNOME Shell, driven over D-Bus
  python3-dbusmock         # stand-ins of desktop services in the idle tests
)
install="$(dirname "$0")/install-packages.sh"
case "${1:-}" in
  --run) exec "$install" --no-recommends "${run_packages[@]}" ;;
  "") exec "$install" "${run_packages[@]}" "${test_packages[@]}" ;;
  *) echo "usage: $0 [--run]" >&2; exit 1 ;;
esac
