#!/usr/bin/env bash
# Installs what is missing, builds, and starts the screensaver (Escape ends
# it): on the Wayland desktop WAYLAND_DISPLAY names, else on the X display.
# With neither it runs on a virtual display for a moment instead and leaves
# a screenshot. FULMENO_BINARY=PATH runs that build instead of installing
# and building (the tests run it so, from a copy of this script).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${FULMENO_BINARY:-}" ]; then
  program=$(realpath "$FULMENO_BINARY")
else
  scripts/install-deps.sh
  scripts/build.sh
  program="$PWD/build/fulmeno"
fi

# A name relative to the runtime folder, or an absolute path.
wayland_socket() {
  case "$WAYLAND_DISPLAY" in
  /*) echo "$WAYLAND_DISPLAY" ;;
  *) echo "${XDG_RUNTIME_DIR:-/nonexistent}/$WAYLAND_DISPLAY" ;;
  esac
}

# Settings are kept in ~/.config/fulmeno/fulmeno.ini.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ -S "$(wayland_socket)" ]; then
  exec "$program" /s "$@"
fi
if [ -n "${DISPLAY:-}" ]; then
  # A stale WAYLAND_DISPLAY would only be tried and given up.
  exec env -u WAYLAND_DISPLAY "$program" /s "$@"
fi

echo "No display: running on a virtual one instead." >&2
unset WAYLAND_DISPLAY
workdir=$(mktemp -d)
Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset 9>"$workdir/display" 2>/dev/null &
xvfb=$!
saver=""
trap 'kill $saver "$xvfb" 2>/dev/null || true; rm -rf "$workdir"' EXIT
for _ in $(seq 300); do
  [ -s "$workdir/display" ] && break
  sleep 0.1
done
display_number=$(head -n1 "$workdir/display")
export DISPLAY=":$display_number"

# Its settings stay in the temporary folder, not in the user's.
(cd "$workdir" && XDG_CONFIG_HOME="$workdir" exec "$program" /s) &
saver=$!
mkdir -p build
screenshot="$PWD/build/screenshot.png"
# Hold A until bolts show (at most half a minute on a busy machine), then let
# them grow.
xdotool keydown a
for _ in $(seq 60); do
  import -window root "$screenshot"
  [ "$(convert "$screenshot" -format '%[fx:maxima.b > 0]' info:)" = 1 ] && break
  kill -0 "$saver" 2>/dev/null || break
  sleep 0.5
done
xdotool keyup a
sleep 1.5
import -window root "$screenshot"
# Escape held until it ends: a quick tap may fall between two frames.
xdotool keydown Escape
for _ in $(seq 300); do
  kill -0 "$saver" 2>/dev/null || break
  sleep 0.1
done
xdotool keyup Escape
status=0
wait "$saver" || status=$?
saver=""
echo "The screensaver ran and exited with code $status; screenshot: $screenshot"
exit "$status"
