#!/usr/bin/env bash
# Runs a Windows build under wine on a private Xvfb, takes a screenshot,
# holds Escape and reports how the program ended. For trying out .scr/.exe
# builds by hand; not part of CI.
#
# Usage: wine-smoke.sh PROGRAM.exe [SECONDS [SCREENSHOT.png [ARGS...]]]
#   SECONDS     how long it runs before the screenshot and Escape (default 5)
#   SCREENSHOT  default ./wine-smoke.png
# Exits with the program's exit code, or 1 if it died early or ignored Escape.
set -euo pipefail

die() { echo "wine-smoke: $*" >&2; exit 1; }
log() { echo "wine-smoke: $*" >&2; }

[ $# -ge 1 ] || die "usage: wine-smoke.sh PROGRAM.exe [SECONDS [SCREENSHOT.png [ARGS...]]]"
PROG=$(realpath "$1") || die "no such program: $1"
[ -f "$PROG" ] || die "no such program: $1"
RUN_SECONDS=${2:-5}
SHOT=$(realpath -m "${3:-wine-smoke.png}")
shift $(($# < 3 ? $# : 3))

"$(dirname "$0")/install-packages.sh" --no-recommends wine wine64 xvfb xdotool imagemagick

TMP=$(mktemp -d)
export WINEPREFIX=$TMP/prefix WINEDEBUG=-all
# Keeps wineboot from asking to download Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
XVFB_PID=
PROG_PID=
# shellcheck disable=SC2317  # called from the trap
cleanup() {
    if [ -n "$PROG_PID" ]; then kill "$PROG_PID" 2>/dev/null || true; fi
    wineserver -k 2>/dev/null || true
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    rm -rf "$TMP"
}
trap cleanup EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

d=90
while [ -e /tmp/.X$d-lock ] || [ -e /tmp/.X11-unix/X$d ]; do d=$((d + 1)); done
export DISPLAY=:$d
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done
xdotool getmouselocation >/dev/null 2>&1 || die "Xvfb did not start on $DISPLAY: $(cat "$TMP/xvfb.log")"

t=$(now)
wineboot -i >"$TMP/wineboot.log" 2>&1 || die "wineboot failed: $(tail -n 5 "$TMP/wineboot.log")"
wineserver -w
log "wine prefix ready in $(since "$t")"

# Wine cannot change the mode of Xvfb's single screen, so programs run in a
# virtual desktop. Made the default through the registry rather than with
# "explorer /desktop=...", whose exit code is explorer's, not the program's.
# With no crash debugger a crash ends the program instead of a dialog that
# waits forever.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
wineserver -w

t=$(now)
cd "$(dirname "$PROG")"
wine "$PROG" "$@" >"$TMP/prog.log" 2>&1 &
PROG_PID=$!
sleep "$RUN_SECONDS"
if ! kill -0 "$PROG_PID" 2>/dev/null; then
    rc=0; wait "$PROG_PID" || rc=$?
    PROG_PID=
    import -window root "$SHOT" 2>/dev/null || true
    die "program ended by itself after $(since "$t") with exit code $rc: $(tail -n 5 "$TMP/prog.log")"
fi
import -window root "$SHOT" || die "screenshot failed"
log "screenshot after $(since "$t"): $SHOT"

t=$(now)
xdotool keydown Escape
sleep 0.5
xdotool keyup Escape
for _ in $(seq 100); do kill -0 "$PROG_PID" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$PROG_PID" 2>/dev/null; then
    die "program still running 10 s after Escape"
fi
rc=0; wait "$PROG_PID" || rc=$?
PROG_PID=
log "ended $(since "$t") after Escape was pressed, exit code $rc"
exit "$rc"
