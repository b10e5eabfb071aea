#!/usr/bin/env bash
# Tests the Windows screensaver under wine on a private virtual display:
# builds build-windows/fulmeno.scr (or takes the .scr given as argument),
# checks the file, then runs it in a fresh wine prefix from a folder with a
# space in its name while wine is started elsewhere:
#   saver mode  bolts started by holding A fade from white to blue,
#   Escape      ends it at once with exit code 0,
#   settings    fulmeno.ini is written beside the .scr with the defaults,
#   /c          hands the settings path to the shell's "open" and returns,
#   /p HWND     (and /p:HWND) draws into a child control of a test host
#               window (preview-host.c) of the preview size and of 400x300,
#               and ends with exit code 0 when the host window closes,
#   /p errors   no number, 0, or no such window: exit code 1 and a message.
# Screenshots and logs are left in build-windows/wine-test/.
#
# With --measure-cpu it also prints the processor share of the 152x112
# preview and of the full-screen saver in laptop mode (10 s each).
#
# Usage: test-windows.sh [--measure-cpu] [FULMENO.SCR]
set -euo pipefail

REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$REPO_DIR/scripts/windows
ARTIFACTS=$REPO_DIR/build-windows/wine-test

# How long a step may take before it counts as hung, in seconds; typical
# runs take a fraction. Times are reported, never judged: a loaded machine
# only makes them longer.
WINDOW_WAIT=30    # from start until the 800x600 saver window is shown
ESCAPE_LIMIT=60   # from pressing Escape until the program has ended
QUICK_LIMIT=60    # a whole /c or /p run, wine's own start included
PREVIEW_WAIT=60   # from the preview's start until its bolts have grown
MEASURE_SECONDS=10
# The host window's colour around the control (preview-host.c).
HOST_COLOUR=600060

die() { echo "test-windows: $*" >&2; exit 1; }
log() { echo "test-windows: $*" >&2; }
# shellcheck source=scripts/windows/wine-lib.sh
source "$HERE/wine-lib.sh"

"$REPO_DIR/scripts/install-packages.sh" --no-recommends wine wine64 xvfb xdotool x11-utils imagemagick \
    python3 python3-pefile python3-pil gcc-mingw-w64-x86-64-posix

MEASURE_CPU=
if [ "${1:-}" = --measure-cpu ]; then
    MEASURE_CPU=yes
    shift
fi
# The compiler flavour the Windows build uses (mingw-w64-x86_64.cmake).
MINGW_CC=x86_64-w64-mingw32-gcc-posix
command -v "$MINGW_CC" >/dev/null || MINGW_CC=x86_64-w64-mingw32-gcc

SCR=$(scr_to_test "$@")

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
make_wine_env
SAVER_PID=
HOST_PID=
end_at_exit SAVER_PID HOST_PID
SAVER_DIR="$TMP/saver dir"
START_DIR=$TMP/start
mkdir -p "$SAVER_DIR" "$START_DIR"
cp "$SCR" "$SAVER_DIR/fulmeno.scr"
SAVER="$SAVER_DIR/fulmeno.scr"

start_xvfb 1024x768
make_wine_prefix
import_desktop_settings 1024x768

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
    (cd "$START_DIR" && exec timeout "$QUICK_LIMIT" wine "$SAVER" "$@") >"$ARTIFACTS/$log" 2>&1 || rc=$?
    elapsed=$(seconds_since "$t")
}

# After run_quick: true when the run ended with exit code 0 before its
# cap; a failure otherwise.
quick_run_ok() {
    local name=$1 log=$2
    if [ "$rc" -ne 0 ]; then
        fail "$name: exit code $rc, expected 0 (124: did not return): $(tail -n 5 "$ARTIFACTS/$log")"
        return 1
    fi
}

# Processes of this wine prefix whose command line matches the pattern.
prefix_pids() {
    local pid
    for pid in $(pgrep -f "$1" || true); do
        if grep -qzx "WINEPREFIX=$WINEPREFIX" "/proc/$pid/environ" 2>/dev/null; then echo "$pid"; fi
    done
}
saver_pids() { prefix_pids 'fulmeno\.scr( |$)'; }

# Processor time (user and system, in clock ticks) the processes used so far.
cpu_ticks() {
    local total=0 pid fields
    for pid in "$@"; do
        fields=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
        read -ra fields <<<"$fields"
        total=$((total + fields[11] + fields[12]))
    done
    echo "$total"
}

# Prints the share of one core that the screensaver, wineserver and Xvfb
# use over MEASURE_SECONDS while the screensaver runs.
measure_cpu() {
    local label=$1 saver server before after
    read -ra saver <<<"$2"
    read -ra server <<<"$(prefix_pids wineserver | tr '\n' ' ')"
    if [ ${#saver[@]} -eq 0 ]; then
        log "cpu: $label: no fulmeno.scr process found"
        return
    fi
    before="$(cpu_ticks "${saver[@]}") $(cpu_ticks "${server[@]}") $(cpu_ticks "$XVFB_PID")"
    sleep "$MEASURE_SECONDS"
    after="$(cpu_ticks "${saver[@]}") $(cpu_ticks "${server[@]}") $(cpu_ticks "$XVFB_PID")"
    echo "$before $after $(getconf CLK_TCK)" | awk -v label="$label" -v s="$MEASURE_SECONDS" '{
        t = $7 * s / 100
        printf "test-windows: cpu: %s: fulmeno.scr %.1f %%, wineserver %.1f %%, Xvfb %.1f %% of one core over %d s\n",
            label, ($4 - $1) / t, ($5 - $2) / t, ($6 - $3) / t, s }' >&2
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
        # A loaded machine grows the bolts slowly, not wrongly: screenshots
        # until they have grown enough to judge, A held again while none show.
        fade=0
        for _ in $(seq "$PREVIEW_WAIT"); do
            import -window root "$ARTIFACTS/saver.png"
            fade=0
            /usr/bin/python3 "$HERE/check-fade.py" "$ARTIFACTS/saver.png" "$wx" "$wy" "$ww" "$wh" 3 \
                >"$ARTIFACTS/saver-fade.txt" 2>&1 || fade=$?
            [ "$fade" -eq 3 ] || break
            if grep -q "nothing drawn" "$ARTIFACTS/saver-fade.txt"; then
                xdotool keydown a
                sleep 1.2
                xdotool keyup a
            fi
            sleep 1
        done
        cat "$ARTIFACTS/saver-fade.txt" >&2
        if [ "$fade" -eq 0 ]; then
            pass "saver mode draws bolts fading from white to blue"
        else
            fail "saver mode: the picture is wrong (see above; $ARTIFACTS/saver.png)"
        fi

        t=$(now)
        xdotool keydown Escape
        sleep 0.5
        xdotool keyup Escape
        for _ in $(seq $((ESCAPE_LIMIT * 10))); do
            kill -0 "$SAVER_PID" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$SAVER_PID" 2>/dev/null; then
            fail "Escape: the program still runs $ESCAPE_LIMIT s after Escape was pressed"
            kill "$SAVER_PID" 2>/dev/null || true
            wait "$SAVER_PID" 2>/dev/null || true
            SAVER_PID=
        else
            elapsed=$(seconds_since "$t")
            rc=0; wait "$SAVER_PID" || rc=$?
            SAVER_PID=
            if [ "$rc" -ne 0 ]; then
                fail "Escape: exit code $rc, expected 0: $(tail -n 5 "$ARTIFACTS/saver.log")"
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

# Preview: the host stands in for the Screen Saver Settings dialog and hands
# over a child control, as /p HWND and as /p:HWND.
HOST_EXE=$TMP/preview-host.exe
HOST_CLOSE_FILE=$WINEPREFIX/drive_c/close-preview-host
"$MINGW_CC" -O2 -Wall -Wextra -Werror "$HERE/preview-host.c" -o "$HOST_EXE" -lgdi32 \
    || die "building the preview host failed"

# Starts the host with a control of the given size and waits until it has
# started the screensaver; sets host_xid, host_margin, host_out.
start_preview_host() {
    local width=$1 height=$2 switch=$3 name=$4
    host_out=$ARTIFACTS/$name.out
    rm -f "$HOST_CLOSE_FILE"
    (cd "$START_DIR" && exec wine "$HOST_EXE" "$width" "$height" 'C:\close-preview-host' \
        "$(winepath -w "$SAVER")" "$switch") >"$host_out" 2>"$ARTIFACTS/$name.log" &
    HOST_PID=$!
    for _ in $(seq $((WINDOW_WAIT * 10))); do
        grep -q '^control ' "$host_out" && break
        kill -0 "$HOST_PID" 2>/dev/null || break
        sleep 0.1
    done
    # The host's C runtime ends its lines with CR LF.
    read -r _ host_xid host_margin < <(grep '^host ' "$host_out" | tr -d '\r' || true)
    grep -q '^control ' "$host_out" && [ -n "${host_margin:-}" ]
}

# Closes the host window as the dialog does and waits for the host, which
# reports how the screensaver ended; sets rc.
close_preview_host() {
    touch "$HOST_CLOSE_FILE"
    rc=0
    wait "$HOST_PID" || rc=$?
    HOST_PID=
}

# Screenshots until the bolts have grown enough to judge (or PREVIEW_WAIT
# seconds passed), then judges the last one; the control must show the fade,
# the rest of the host window its own colour.
check_preview_picture() {
    local name=$1 width=$2 height=$3 X Y wx wy result
    # xdotool counts the offset of a window inside wine's desktop twice.
    X=$(xwininfo -id "$host_xid" 2>/dev/null | sed -n 's/^ *Absolute upper-left X: *\(-\?[0-9]\+\)$/\1/p')
    Y=$(xwininfo -id "$host_xid" 2>/dev/null | sed -n 's/^ *Absolute upper-left Y: *\(-\?[0-9]\+\)$/\1/p')
    if [ -z "$X" ] || [ -z "$Y" ]; then
        echo "no X window $host_xid for the host window" >&2
        return 1
    fi
    wx=$((X + host_margin)) wy=$((Y + host_margin))
    for _ in $(seq "$PREVIEW_WAIT"); do
        sleep 1
        import -window root "$ARTIFACTS/$name.png"
        result=0
        /usr/bin/python3 "$HERE/check-fade.py" "$ARTIFACTS/$name.png" "$wx" "$wy" "$width" "$height" 1 \
            --around "$X" "$Y" $((width + 2 * host_margin)) $((height + 2 * host_margin)) "$HOST_COLOUR" \
            >"$TMP/fade.out" 2>&1 || result=$?
        [ "$result" -eq 3 ] || break
    done
    cat "$TMP/fade.out" >&2
    return "$result"
}

for preview in "152 112 /p" "400 300 /p:"; do
    read -r width height switch <<<"$preview"
    name=preview-${width}x$height
    what="preview ($switch) in a ${width}x$height control"
    if ! start_preview_host "$width" "$height" "$switch" "$name"; then
        fail "$what: the host did not start the screensaver: $(cat "$host_out" "$ARTIFACTS/$name.log" | tail -n 5)"
        kill "$HOST_PID" 2>/dev/null || true
        wait "$HOST_PID" 2>/dev/null || true
        HOST_PID=
        continue
    fi
    if [ -n "$MEASURE_CPU" ] && [ "$width" = 152 ]; then
        measure_cpu "preview ${width}x$height" "$(saver_pids | tr '\n' ' ')"
    fi
    if check_preview_picture "$name" "$width" "$height"; then
        pass "$what draws bolts fading from white to blue inside the control only"
    else
        fail "$what: the picture is wrong (see above; $ARTIFACTS/$name.png)"
    fi
    close_preview_host
    ended=$(grep -E '^(exit|still|ended)' "$host_out" | tr -d '\r' || true)
    if [ "$rc" -ne 0 ] || ! [[ $ended =~ ^exit\ 0\ after\ ([0-9]+)\ ms$ ]]; then
        fail "$what: closing the host window: ${ended:-no report} (host exit code $rc)"
    else
        pass "$what ends with exit code 0, ${BASH_REMATCH[1]} ms after the host window closed"
    fi
done

# A preview without a window to draw into is an error the caller must see.
while IFS='|' read -r switches message; do
    read -ra args <<<"$switches"
    run_quick preview-error.log "${args[@]}"
    windows=$(xdotool search --classname '^fulmeno\.scr$' 2>/dev/null || true)
    if [ "$rc" -ne 1 ]; then
        fail "$switches: exit code $rc, expected 1: $(tail -n 3 "$ARTIFACTS/preview-error.log")"
    elif ! grep -qF "$message" "$ARTIFACTS/preview-error.log"; then
        fail "$switches: no message \"$message\": $(tail -n 3 "$ARTIFACTS/preview-error.log")"
    elif [ -n "$windows" ]; then
        fail "$switches: a fulmeno.scr window was left behind"
    else
        pass "$switches ends with exit code 1: $message"
    fi
done <<'CASES'
/p|needs the handle of the window
/p 0|handle 0 names no window
/p 3735928559|no window with handle 3735928559
/p:abc|"abc" is not a decimal number
CASES

# For comparison: the full-screen saver, in laptop mode and without.
if [ -n "$MEASURE_CPU" ]; then
    for laptop in 1 0; do
        mkdir -p "$TMP/laptop$laptop"
        cp "$SCR" "$TMP/laptop$laptop/fulmeno.scr"
        sed "s/^laptopmode=0/laptopmode=$laptop/" "$TMP/expected.ini" >"$TMP/laptop$laptop/fulmeno.ini"
        (cd "$START_DIR" && exec wine "$TMP/laptop$laptop/fulmeno.scr" /s) >"$ARTIFACTS/laptop$laptop.log" 2>&1 &
        SAVER_PID=$!
        for _ in $(seq $((WINDOW_WAIT * 10))); do
            saver_window >/dev/null && break
            sleep 0.1
        done
        measure_cpu "full screen 800x600, laptopmode=$laptop" "$(saver_pids | tr '\n' ' ')"
        xdotool keydown Escape
        sleep 0.5
        xdotool keyup Escape
        for _ in $(seq $((ESCAPE_LIMIT * 10))); do
            kill -0 "$SAVER_PID" 2>/dev/null || break
            sleep 0.1
        done
        kill "$SAVER_PID" 2>/dev/null || true
        wait "$SAVER_PID" 2>/dev/null || true
        SAVER_PID=
    done
fi

echo "test-windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
