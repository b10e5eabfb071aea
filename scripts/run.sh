#!/usr/bin/env bash
# Installs what is missing, builds, and starts the screensaver (Escape ends
# it). Without a display it runs on a virtual one for a few seconds instead
# and leaves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
program="$PWD/build/fulmeno"

if [ -n "${DISPLAY:-}" ]; then
  # Settings are kept in ~/.config/fulmeno/fulmeno.ini.
  exec "$program" /s "$@"
fi

echo "No DISPLAY: running on a virtual display instead." >&2
workdir=$(mktemp -d)
Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp -noreset 9>"$workdir/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$workdir"' EXIT
for _ in $(seq 100); do
  [ -s "$workdir/display" ] && break
  sleep 0.1
done
display_number=$(head -n1 "$workdir/display")
export DISPLAY=":$display_number"

# Its settings stay in the temporary folder, not in the user's.
(cd "$workdir" && XDG_CONFIG_HOME="$workdir" "$program" /s) &
saver=$!
sleep 1
# Hold A to start bolts, then let them grow.
xdotool keydown a; sleep 0.5; xdotool keyup a
sleep 1.5
screenshot="$PWD/build/screenshot.png"
import -window root "$screenshot"
xdotool keydown Escape; sleep 0.3; xdotool keyup Escape
status=0
wait "$saver" || status=$?
echo "The screensaver ran and exited with code $status; screenshot: $screenshot"
exit "$status"
