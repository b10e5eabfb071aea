#!/usr/bin/env bash
# The README's first command as a newcomer meets it, on a copy of the
# checkout: scripts/run.sh with the package installer replaced by one that
# only records what it is asked for, a real build, no DISPLAY and a Wayland
# socket that no compositor answers (one killed with SIGKILL leaves it). It
# asks for no package that only the tests use, builds the program without
# the tests, runs the demo on a virtual display and leaves its screenshot;
# the user's own settings are neither read nor written, and no virtual
# display it started is left.
# Usage: test-run.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(dirname "$here")
check="$checkout/tests/wayland/check-picture.py"

# Packages that only the tests, the CI's other steps or the Windows build use.
test_only=(libgtest-dev googletest gdb xserver-xephyr x11-xserver-utils sway xwayland weston swayidle grim wtype
  kwin-wayland gnome-shell dbus python3-gi python3-pil python3-xlib python3-dbusmock strace desktop-file-utils
  xscreensaver mate-screensaver xsecurelock lintian wine wine64 nsis mingw-w64 clang)

work=$(mktemp -d)
session=""
cleanup() {
  [ -z "$session" ] || pkill -s "$session" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

copy="$work/checkout"
mkdir "$copy"
tar -C "$checkout" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$copy" -xf -
asked="$work/asked"
: >"$asked"
cat >"$copy/scripts/install-packages.sh" <<EOF
#!/bin/sh
echo "\$@" >>"$asked"
EOF

mkdir -p "$work/runtime" "$work/config/fulmeno"
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/runtime/wayland-1"
# A size the demo's screen cannot take: read, it would end the demo.
mine=$'# mine\nxRes=40000\nyRes=40000\nbpp=0\nlaptopmode=0\n'
printf '%s' "$mine" >"$work/mine.ini"
cp "$work/mine.ini" "$work/config/fulmeno/fulmeno.ini"

# In a session of its own, which tells what it leaves running.
started=$SECONDS
status=0
env -u DISPLAY XDG_RUNTIME_DIR="$work/runtime" WAYLAND_DISPLAY=wayland-1 XDG_CONFIG_HOME="$work/config" \
  setsid --wait bash -c 'echo $$ >"$0"; exec "$1"' "$work/session" "$copy/scripts/run.sh" >"$work/run.log" 2>&1 || status=$?
session=$(cat "$work/session")
echo "run.sh took $((SECONDS - started)) s"

read -r -a packages <<<"$(sed 's/--[a-z-]*//g' "$asked" | tr '\n' ' ')"
unwanted=()
for package in "${packages[@]}"; do
  [[ " ${test_only[*]} " == *" $package "* ]] && unwanted+=("$package")
done
if [ ${#packages[@]} -eq 0 ]; then fail "run.sh asked the installer for nothing"
elif [ ${#unwanted[@]} -gt 0 ]; then fail "run.sh asked for packages only the tests use: ${unwanted[*]}"
else pass "run.sh asks for ${#packages[@]} packages, none only the tests use"; fi

tests_built=$(find "$copy/build-run" -name '*_test' -type f 2>/dev/null | head -n3 | paste -sd ' ')
if [ ! -x "$copy/build-run/fulmeno" ]; then fail "run.sh built no build-run/fulmeno: $(tail -n5 "$work/run.log")"
elif [ -n "$tests_built" ] || [ -d "$copy/build-run/tests" ]; then fail "run.sh built the tests too: $tests_built"
else pass "run.sh builds the program alone, into build-run/"; fi

if [ "$status" -eq 0 ] && "$check" lit "$copy/build-run/screenshot.png" >/dev/null; then
  pass "a stale Wayland socket and no DISPLAY: the demo runs and leaves a screenshot of bolts"
else fail "no display, stale socket: status $status, $(tail -n5 "$work/run.log")"; fi

if cmp -s "$work/mine.ini" "$work/config/fulmeno/fulmeno.ini" &&
  [ "$(find "$work/config" -type f | wc -l)" -eq 1 ]; then pass "the demo leaves the user's settings as they were"
else fail "the user's settings changed: $(find "$work/config" -type f) $(cat "$work/config/fulmeno/fulmeno.ini")"; fi

if left=$(pgrep -a -s "$session"); then fail "left running after run.sh: $left"
else pass "no virtual display or saver left after the demo"; fi

[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "all run.sh checks passed"
