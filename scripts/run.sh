#!/usr/bin/env bash
# Installs what building and running need (only what is missing), builds the
# program alone into build-run/, and starts the screensaver (Escape ends
# it): on the Wayland desktop WAYLAND_DISPLAY names when a compositor
# answers there, else on the X display. With neither it runs on a virtual
# display for a moment instead and leaves a screenshot in
# build-run/screenshot.png. Options (--count 3 ...) go to the saver.
# FULMENO_BINARY=PATH runs that build instead of installing and building
# (the tests run it so, from a copy of this script).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${FULMENO_BINARY:-}" ]; then
  program=$(realpath "$FULMENO_BINARY")
else
  scripts/install-deps.sh --run
  scripts/build.sh --program
  program="$PWD/build-run/fulmeno"
fi

# A socket that a killed compositor left behind answers nobody.
wayland_answers() {
  [ -n "${WAYLAND_DISPLAY:-}" ] || return 1
  local socket=$WAYLAND_DISPLAY
  [[ $socket == /* ]] || socket="${XDG_RUNTIME_DIR:-/nonexistent}/$socket"
  perl -MIO::Socket::UNIX -e 'exit !IO::Socket::UNIX->new(Peer => $ARGV[0])' "$socket" 2>/dev/null
}

# Settings are kept in ~/.config/fulmeno/fulmeno.ini. The program takes
# the compositor where one answers, else X.
if wayland_answers || [ -n "${DISPLAY:-}" ]; then
  exec "$program" /s "$@"
fi

echo "No display: running on a virtual one instead." >&2
unset WAYLAND_DISPLAY
workdir=$(mktemp -d)
Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset 9>"$workdir/display" 2>/dev/null &
xvfb=$!
saver=""
# Whatever ends the script, the virtual display goes with it.
end_demo() {
  kill $saver "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  rm -rf "$workdir"
}
trap end_demo EXIT
for _ in $(seq 300); do
  [ -s "$workdir/display" ] && break
  sleep 0.1
done
display_number=$(head -n1 "$workdir/display")
export DISPLAY=":$display_number"

# Its settings stay in the temporary folder: the user's own are neither
# read nor written.
(cd "$workdir" && XDG_CONFIG_HOME="$workdir" exec "$program" /s "$@") &
saver=$!
mkdir -p build-run
screenshot="$PWD/build-run/screenshot.png"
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
