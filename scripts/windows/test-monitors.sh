#!/usr/bin/env bash
# Tests the Windows screensaver on two monitors under wine, each case in a
# fresh run of fulmeno.scr /s with the pointer resting on its window (with
# no window manager, keys reach it only then):
#   side by side    Xephyr with 1024x768 and 800x600 heads, xRes=0 yRes=0:
#                   bolts fading by each monitor's own rows on both, and
#                   Escape ends it with exit code 0;
#   second left     the 800x600 head left of the primary (wine puts it at
#                   -800,0): the same, with bolts across the primary's whole
#                   width;
#   explicit size   xRes=1024 yRes=768, the primary's own mode: bolts on the
#                   primary, the second monitor black over a coloured root;
#   split Xvfb      one 1824x768 screen split into the two monitors with
#                   xrandr --setmonitor: nothing below the smaller one's
#                   bottom row (Xephyr has no real pixels there).
# Wine reads the monitors from Xinerama (UseXRandR=N): with RandR it sees
# only Xephyr's first head. Screenshots and logs are left in
# build-windows/wine-monitors/.
#
# Usage: test-monitors.sh [FULMENO.SCR]
set -euo pipefail

REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$REPO_DIR/scripts/windows
ARTIFACTS=$REPO_DIR/build-windows/wine-monitors

# How long each step may take, in seconds; typical runs take a fraction.
WINDOW_WAIT=40    # from start until the saver's window has its full size
BOLTS_WAIT=90     # from the picture's last change until the bolts have grown on every monitor
BOLTS_LIMIT=300   # from holding A, however long the picture keeps changing
ESCAPE_LIMIT=10   # from pressing Escape until the program has ended
ROOT_COLOUR=336699

die() { echo "test-monitors: $*" >&2; exit 1; }
log() { echo "test-monitors: $*" >&2; }
# shellcheck source=scripts/windows/wine-lib.sh
source "$HERE/wine-lib.sh"

"$REPO_DIR/scripts/install-packages.sh" --no-recommends wine wine64 xvfb xserver-xephyr x11-xserver-utils \
    xdotool x11-utils imagemagick python3 python3-pil

SCR=$(scr_to_test "$@")

passed=0
failed=0
pass() { log "ok: $*"; passed=$((passed + 1)); }
fail() { echo "test-monitors: FAILED: $*" >&2; failed=$((failed + 1)); }

rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"
make_wine_env
SAVER_PID=
end_at_exit SAVER_PID
SAVER_DIR=$TMP/saver
mkdir -p "$SAVER_DIR"
cp "$SCR" "$SAVER_DIR/fulmeno.scr"

start_xvfb 1824x768
HOST_DISPLAY=$DISPLAY

# Wine keeps its display until wineserver ends.
use_display() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    export DISPLAY=$1
}

make_wine_prefix
# No virtual desktop: it would be one monitor.
import_registry <<'REG'
[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"UseXRandR"="N"
REG
require_registry_value 'HKCU\Software\Wine\X11 Driver' UseXRandR 'REG_SZ *N'

XEPHYR_PID=
start_xephyr() {
    if [ -n "$XEPHYR_PID" ]; then
        kill "$XEPHYR_PID" 2>/dev/null || true
        wait "$XEPHYR_PID" 2>/dev/null || true
    fi
    XEPHYR_DISPLAY=$(DISPLAY=$HOST_DISPLAY start_x_server xephyr Xephyr +xinerama "$@")
    XEPHYR_PID=$(cat "$TMP/xephyr.pid")
}

# Waits for the saver's window of the given size; prints "X Y".
saver_window() {
    local size=$1 w X Y WIDTH HEIGHT
    for _ in $(seq $((WINDOW_WAIT * 5))); do
        for w in $(xdotool search --classname '^fulmeno\.scr$' 2>/dev/null); do
            X='' Y='' WIDTH='' HEIGHT=''
            eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9-]+$')"
            if [ "${WIDTH:-}x${HEIGHT:-}" = "$size" ]; then
                echo "$X $Y"
                return 0
            fi
        done
        kill -0 "$SAVER_PID" 2>/dev/null || return 1
        sleep 0.2
    done
    return 1
}

# Escape with the pointer on the window, held until a frame has seen it;
# true when the program ended in time with exit code 0.
escape_ends() {
    local name=$1 rc=0
    for _ in $(seq "$ESCAPE_LIMIT"); do
        xdotool keydown Escape
        sleep 0.5
        xdotool keyup Escape
        for _ in $(seq 5); do
            kill -0 "$SAVER_PID" 2>/dev/null || break 2
            sleep 0.1
        done
    done
    if kill -0 "$SAVER_PID" 2>/dev/null; then
        fail "$name: still running $ESCAPE_LIMIT s after Escape"
        kill "$SAVER_PID" 2>/dev/null || true
        wait "$SAVER_PID" 2>/dev/null || true
        SAVER_PID=
        return 1
    fi
    wait "$SAVER_PID" || rc=$?
    SAVER_PID=
    if [ "$rc" -ne 0 ]; then
        fail "$name: exit code $rc after Escape, expected 0: $(tail -n 3 "$ARTIFACTS/$name.log")"
        return 1
    fi
}

# One case: runs the saver at the given settings, holds A, and takes
# screenshots until the bolts have grown and every check passes on one (each
# check a check-fade.py argument list: a monitor's rectangle, the bolts it
# must show, and what must stay black around it), then ends it with Escape.
# Laptop mode copies only what changed: copying the whole virtual screen
# every frame makes wine's GDI show a frame or two a second on a loaded
# machine, too slow to judge.
run_case() {
    local name=$1 xres=$2 yres=$3 window=$4 pointer=$5
    shift 5
    local checks=("$@") result check deadline limit started=$SECONDS picture shown=
    : >"$TMP/fade.out"
    printf 'xRes=%s\r\nyRes=%s\r\nbpp=0\r\nlaptopmode=1\r\nchance_of_new_thunder=-1\r\n' "$xres" "$yres" \
        >"$SAVER_DIR/fulmeno.ini"
    (cd "$SAVER_DIR" && exec wine "$SAVER_DIR/fulmeno.scr" /s) >"$ARTIFACTS/$name.log" 2>&1 &
    SAVER_PID=$!
    if ! saver_window "$window" >/dev/null; then
        xwininfo -root -tree >"$ARTIFACTS/$name.windows" 2>&1 || true
        fail "$name: no $window window within $WINDOW_WAIT s: $(tail -n 3 "$ARTIFACTS/$name.log")"
        kill "$SAVER_PID" 2>/dev/null || true
        wait "$SAVER_PID" 2>/dev/null || true
        SAVER_PID=
        return
    fi
    # shellcheck disable=SC2086  # "X Y"
    xdotool mousemove $pointer
    deadline=$((SECONDS + BOLTS_WAIT))
    limit=$((SECONDS + BOLTS_LIMIT))
    result=3
    local held=0 wrong=0
    while [ "$result" -ne 0 ] && [ $SECONDS -lt $deadline ]; do
        if [ "$result" -eq 1 ]; then
            wrong=$((wrong + 1))
            cp "$ARTIFACTS/$name.png" "$ARTIFACTS/$name-wrong-$wrong.png"
            xdotool mousemove $pointer
        fi
        # Each frame with A held starts a bolt on every monitor; again while
        # none show (keys count only once the keyboard is installed), or too
        # few among bolts grown deep enough. Bolts still short are only slow
        # (a loaded machine): A again would put new bolts in their place.
        if [ "$held" -eq 0 ] || grep -q "nothing drawn" "$TMP/fade.out" \
            || { grep -q "bolts cross row" "$TMP/fade.out" && ! grep -q "bolts reach only row" "$TMP/fade.out"; }; then
            xdotool keydown a
            sleep 1
            xdotool keyup a
            held=1
        fi
        sleep 2
        import -window root "$ARTIFACTS/$name.png"
        # A loaded machine grows the bolts slowly, not wrongly: the wait
        # goes on while the picture changes.
        picture=$(convert "$ARTIFACTS/$name.png" rgb:- | md5sum)
        if [ "$picture" != "$shown" ]; then
            shown=$picture
            deadline=$((SECONDS + BOLTS_WAIT < limit ? SECONDS + BOLTS_WAIT : limit))
        fi
        result=0
        : >"$TMP/fade.out"
        for check in "${checks[@]}"; do
            # shellcheck disable=SC2086  # an argument list
            /usr/bin/python3 "$HERE/check-fade.py" "$ARTIFACTS/$name.png" $check >>"$TMP/fade.out" 2>&1 || {
                local rc=$?
                [ "$result" -eq 1 ] || result=$rc
            }
        done
    done
    cat "$TMP/fade.out" >&2
    # Under load wine's full-screen window sometimes vanishes from a
    # screenshot for a moment (no window manager keeps it in front); such
    # screenshots are kept and counted, and the picture must come right.
    if [ "$wrong" -gt 0 ]; then
        log "$name: $wrong screenshots were wrong before (kept as $name-wrong-*.png)"
    fi
    if [ "$result" -eq 0 ]; then
        pass "$name: the picture is right on every monitor ($((SECONDS - started)) s from the start)"
    else
        fail "$name: the picture is wrong (see above; $ARTIFACTS/$name.png)"
    fi
    if escape_ends "$name"; then
        pass "$name: Escape ends it with exit code 0"
    fi
}

# Xinerama's heads side by side: the virtual screen is 1824x768.
start_xephyr -screen 1024x768 -screen 800x600
use_display "$XEPHYR_DISPLAY"
run_case side-by-side 0 0 1824x768 "500 400" "0 0 1024 768 3" "1024 0 800 600 3"

# An explicit size equal to the primary's: no mode to switch; the second
# monitor is covered black over the coloured root.
xsetroot -solid "#$ROOT_COLOUR"
run_case explicit-size 1024 768 1024x768 "500 400" "0 0 1024 768 3 --around 0 0 1824 600 000000"

# The second monitor left of the primary: wine puts it at -800,0, the
# saver's window starts there, the primary at 800,0 of the X screen.
start_xephyr -origin 800,0 -screen 1024x768 -origin 0,0 -screen 800x600
use_display "$XEPHYR_DISPLAY"
run_case second-left 0 0 1824x768 "1300 400" "800 0 1024 768 3 --both-halves" "0 0 800 600 3"

# One screen split into the two monitors: below the smaller one's bottom
# row everything stays black.
use_display "$HOST_DISPLAY"
xrandr --delmonitor screen >/dev/null 2>&1 || true
xrandr --setmonitor left 1024/270x768/203+0+0 screen >/dev/null
xrandr --setmonitor right 800/211x600/159+1024+0 none >/dev/null
run_case split-screen 0 0 1824x768 "500 400" "0 0 1024 768 3" "1024 0 800 600 3 --around 1024 0 800 768 000000"

echo "test-monitors: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
