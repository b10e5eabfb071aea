#!/usr/bin/env bash
# Tests the Windows screensaver under wine on a private virtual display:
# builds build-windows/fulmeno.scr (or takes the .scr given as argument),
# checks the file, then runs it in a fresh wine prefix from a folder with a
# space in its name while wine is started elsewhere:
#   saver mode  bolts started by holding A fade from white to blue,
#   Escape      ends it at once with exit code 0,
#   settings    fulmeno.ini is written beside the .scr with the defaults,
#   /c          hands the settings path to the shell's "open" and returns,
#   /p HANDLE   returns at once with exit code 0.
# Screenshot and logs are left in build-windows/wine-test/.
#
# Usage: test-windows.sh [FULMENO.SCR]
set -euo pipefail

REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$REPO_DIR/scripts/windows
ARTIFACTS=$REPO_DIR/build-windows/wine-test

# How long each step may take, in seconds; typical runs take a fraction.
WINDOW_WAIT=30    # from start until the 800x600 saver window is shown
ESCAPE_LIMIT=5    # from pressing Escape until the program has ended
QUICK_LIMIT=10    # a whole /c or /p run, wine's own start included

die() { echo "test-windows: $*" >&2; exit 1; }
log() { echo "test-windows: $*" >&2; }

"$REPO_DIR/scripts/install-packages.sh" --no-recommends wine wine64 xvfb xdotool imagemagick python3 python3-pefile python3-pil

if [ $# -ge 1 ]; then
    SCR=$(realpath "$1") || die "no such file: $1"
else
    SCR=$("$HERE/build-windows.sh" | tail -n 1) || die "building fulmeno.scr failed"
fi
[ -f "$SCR" ] || die "no such file: $SCR"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# True when the seconds measured (a decimal) are at most the limit.
within() { awk -v s="$1" -v l="$2" 'BEGIN { exit !(s <= l) }'; }

passed=0
failed=0
pass() { log "ok: $*"; passed=$((passed + 1)); }
fail() { echo "test-windows: FAILED: $*" >&2; failed=$((failed + 1)); }

if /usr/bin/python3 "$HERE/check-scr.py" "$SCR" >&2; then
    pass "icon, version record and imports of $SCR"
else
    fail "$SCR: icon, version record or imports (see above)"
fi

rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"
TMP=$(mktemp -d)
SAVER_DIR="$TMP/saver dir"
START_DIR=$TMP/start
mkdir -p "$SAVER_DIR" "$START_DIR"
cp "$SCR" "$SAVER_DIR/fulmeno.scr"
SAVER="$SAVER_DIR/fulmeno.scr"

export WINEPREFIX=$TMP/prefix WINEDEBUG=-all
# Keeps wineboot from asking to download Mono and Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
XVFB_PID=
SAVER_PID=
# shellcheck disable=SC2317  # called from the trap
cleanup() {
    if [ -n "$SAVER_PID" ]; then kill "$SAVER_PID" 2>/dev/null || true; fi
    wineserver -k 2>/dev/null || true
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
    rm -rf "$TMP"
}
trap cleanup EXIT

Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9>"$TMP/display" 2>"$TMP/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 100); do
    [ -s "$TMP/display" ] && break
    sleep 0.1
done
[ -s "$TMP/display" ] || die "Xvfb did not start: $(cat "$TMP/xvfb.log")"
DISPLAY=":$(head -n 1 "$TMP/display")"
export DISPLAY

t=$(now)
wineboot -i >"$ARTIFACTS/wineboot.log" 2>&1 || die "wineboot failed: $(tail -n 5 "$ARTIFACTS/wineboot.log")"
wineserver -w
log "wine prefix ready in $(seconds_since "$t") s"

# Wine cannot change the mode of Xvfb's screen, so programs run in a virtual
# desktop, made the default here rather than with "explorer /desktop=...",
# whose exit code is explorer's, not the program's. Without a crash debugger
# a crash ends the program instead of opening a dialog that waits forever.
# The shell's "open" of .ini files runs a batch file that writes down what
# it was asked to open.
OPENED="$WINEPREFIX/drive_c/fulmeno-opened.txt"
printf '@echo off\r\necho %%~1> C:\\fulmeno-opened.txt\r\n' >"$WINEPREFIX/drive_c/fulmeno-open.bat"
cat >"$TMP/setup.reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\AeDebug]
"Debugger"=""

[HKEY_CLASSES_ROOT\.ini]
@="inifile"

[HKEY_CLASSES_ROOT\inifile\shell\open\command]
@="C:\\windows\\system32\\cmd.exe /c C:\\fulmeno-open.bat \"%1\""
REG
wine regedit /S "$(winepath -w "$TMP/setup.reg")" >/dev/null 2>&1 || die "importing the registry settings failed"
wineserver -w
wine reg query 'HKCU\Software\Wine\Explorer\Desktops' /v Default 2>/dev/null | grep -q 1024x768 \
    || die "the virtual desktop setting did not reach the registry"
wineserver -w

# Prints the saver window's geometry as "X Y WIDTH HEIGHT" once it is
# 800x600 (it starts as a small window and grows when the mode is set).
saver_window() {
    local w X Y WIDTH HEIGHT
    for w in $(xdotool search --classname '^fulmeno\.scr$' 2>/dev/null); do
        X='' Y='' WIDTH='' HEIGHT=''
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9-]+$')"
        if [ "${WIDTH:-}" = 800 ] && [ "${HEIGHT:-}" = 600 ]; then
            echo "$X $Y $WIDTH $HEIGHT"
            return 0
        fi
    done
    return 1
}

# Runs the program with the given switches from START_DIR, with a time limit;
# sets rc and elapsed.
run_quick() {
    local t log=$1
    shift
    t=$(now)
    rc=0
    (cd "$START_DIR" && exec timeout "$((QUICK_LIMIT * 2))" wine "$SAVER" "$@") >"$ARTIFACTS/$log" 2>&1 || rc=$?
    elapsed=$(seconds_since "$t")
}

# After run_quick: true when the run ended with exit code 0 in time; a
# failure otherwise.
quick_run_ok() {
    local name=$1 log=$2
    if [ "$rc" -ne 0 ]; then
        fail "$name: exit code $rc, expected 0 (124: did not return): $(tail -n 5 "$ARTIFACTS/$log")"
        return 1
    fi
    if ! within "$elapsed" "$QUICK_LIMIT"; then
        fail "$name: took $elapsed s, more than $QUICK_LIMIT s"
        return 1
    fi
}

# Saver mode, with no fulmeno.ini beside the program yet.
[ ! -e "$SAVER_DIR/fulmeno.ini" ] || die "fulmeno.ini exists before the first run"
(cd "$START_DIR" && exec wine "$SAVER" /s) >"$ARTIFACTS/saver.log" 2>&1 &
SAVER_PID=$!
geometry=
for _ in $(seq $((WINDOW_WAIT * 10))); do
    geometry=$(saver_window) && break
    kill -0 "$SAVER_PID" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$geometry" ]; then
    rc=0
    if kill -0 "$SAVER_PID" 2>/dev/null; then kill "$SAVER_PID" 2>/dev/null || true; fi
    wait "$SAVER_PID" || rc=$?
    SAVER_PID=
    import -window root "$ARTIFACTS/saver.png" 2>/dev/null || true
    fail "saver mode: no 800x600 window within $WINDOW_WAIT s (exit code $rc): $(tail -n 5 "$ARTIFACTS/saver.log")"
else
    read -r wx wy ww wh <<<"$geometry"
    log "saver window ${ww}x${wh} at $wx,$wy"
    sleep 1
    xdotool mousemove $((wx + ww / 2)) $((wy + wh / 2))
    # Each frame with A held starts a bolt; once let go they grow a row per frame.
    xdotool keydown a
    sleep 1.2
    xdotool keyup a
    sleep 3
    if ! kill -0 "$SAVER_PID" 2>/dev/null; then
        rc=0; wait "$SAVER_PID" || rc=$?
        SAVER_PID=
        fail "saver mode: the program ended by itself with exit code $rc: $(tail -n 5 "$ARTIFACTS/saver.log")"
    else
        import -window root "$ARTIFACTS/saver.png"
        if /usr/bin/python3 "$HERE/check-fade.py" "$ARTIFACTS/saver.png" "$wx" "$wy" "$ww" "$wh" 3 >&2; then
            pass "saver mode draws bolts fading from white to blue"
        else
            fail "saver mode: the picture is wrong (see above; $ARTIFACTS/saver.png)"
        fi

        t=$(now)
        xdotool keydown Escape
        sleep 0.5
        xdotool keyup Escape
        for _ in $(seq $((ESCAPE_LIMIT * 20))); do
            kill -0 "$SAVER_PID" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$SAVER_PID" 2>/dev/null; then
            fail "Escape: the program still runs $((ESCAPE_LIMIT * 2)) s after Escape was pressed"
            kill "$SAVER_PID" 2>/dev/null || true
            wait "$SAVER_PID" 2>/dev/null || true
            SAVER_PID=
        else
            elapsed=$(seconds_since "$t")
            rc=0; wait "$SAVER_PID" || rc=$?
            SAVER_PID=
            if [ "$rc" -ne 0 ]; then
                fail "Escape: exit code $rc, expected 0: $(tail -n 5 "$ARTIFACTS/saver.log")"
            elif ! within "$elapsed" "$ESCAPE_LIMIT"; then
                fail "Escape: the program took $elapsed s to end, more than $ESCAPE_LIMIT s"
            else
                pass "Escape ends saver mode after $elapsed s with exit code 0"
            fi
        fi
    fi
fi
wineserver -w

# The defaults were filled in, so the file was written beside the program,
# which only a path built with backslashes from argv[0] finds: wine's current
# directory was START_DIR. Windows text files end their lines with CR LF.
printf '%s\r\n' bpp=0 chance_of_new_thunder=2 doClearEveryFrame=0 laptopmode=0 \
    nr_of_thunders=6 xRes=800 yRes=600 >"$TMP/expected.ini"
if [ -e "$START_DIR/fulmeno.ini" ]; then
    fail "settings: fulmeno.ini was written into wine's current directory, not beside the .scr"
elif [ ! -f "$SAVER_DIR/fulmeno.ini" ]; then
    fail "settings: no fulmeno.ini beside the .scr after saver mode"
elif ! cmp -s "$SAVER_DIR/fulmeno.ini" "$TMP/expected.ini"; then
    cp "$SAVER_DIR/fulmeno.ini" "$ARTIFACTS/fulmeno.ini"
    fail "settings: fulmeno.ini holds (cat -A)"$'\n'"$(cat -A "$SAVER_DIR/fulmeno.ini")"$'\n'"expected"$'\n'"$(cat -A "$TMP/expected.ini")"
else
    pass "fulmeno.ini written beside the .scr with the seven defaults"
fi

# Configuration mode: the shell's "open" gets the settings path; the program
# does not wait for the editor.
rm -f "$OPENED"
run_quick config.log /c
want_path=$(winepath -w "$SAVER_DIR/fulmeno.ini")
if quick_run_ok /c config.log; then
    for _ in $(seq 150); do
        [ -s "$OPENED" ] && break
        sleep 0.1
    done
    got_path=$(tr -d '\r\n' <"$OPENED" 2>/dev/null || true)
    if [ "$got_path" = "$want_path" ]; then
        pass "/c returned after $elapsed s and the shell opened $got_path"
    elif [ -z "$got_path" ]; then
        fail "/c: the shell's open handler was not started for the settings file"
    else
        fail "/c: the shell was asked to open '$got_path', expected '$want_path'"
    fi
fi

run_quick preview.log /p 1234
if quick_run_ok "/p 1234" preview.log; then
    pass "/p 1234 returned after $elapsed s with exit code 0"
fi

echo "test-windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
