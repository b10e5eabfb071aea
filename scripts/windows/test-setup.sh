#!/usr/bin/env bash
# Tests the setup program under wine, in a fresh wine prefix on a private
# virtual display: builds build-windows/fulmeno-setup.exe (or takes the
# setup program given as argument, with the fulmeno.scr beside it), checks
# its version record and icon, then
#   /S          installs fulmeno.scr into %LOCALAPPDATA%\Programs\Fulmeno,
#               makes it the user's screensaver (Control Panel\Desktop) and
#               registers the uninstaller, with no window shown;
#   the saver   /c writes fulmeno.ini beside the installed .scr and hands
#               it to the shell; the path in SCRNSAVE.EXE starts the saver
#               (/s), which Escape ends with exit code 0; setup /S while it
#               runs cannot replace it and ends with exit code 2;
#   again       a second /S keeps the user's changed fulmeno.ini;
#   uninstall   QuietUninstallString removes the files, the folder and the
#               key, and the screensaver setting only while it names
#               Fulmeno; also for a folder with spaces in its name, where
#               SCRNSAVE.EXE holds the short form that starts the saver;
#               a file of the user's in the folder stays, and so does the
#               folder;
#   not silent  the first page names the folder, has Install and Cancel
#               and Fulmeno's picture; Cancel installs nothing; Install
#               installs, and Finish on the last page (Fulmeno's picture
#               again) opens the Screen Saver Settings (control.exe
#               desk.cpl); the uninstaller's window carries Fulmeno's
#               branding line and picture.
# Logs are left in build-windows/setup-test/.
#
# Usage: test-setup.sh [FULMENO-SETUP.EXE]
set -euo pipefail

REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$REPO_DIR/scripts/windows
ARTIFACTS=$REPO_DIR/build-windows/setup-test

# How long each step may take, in seconds; typical runs take a fraction.
SETUP_LIMIT=60      # a whole install, wine's own start included
UNINSTALL_LIMIT=60  # from starting the uninstaller until its work is done
WINDOW_WAIT=30      # from start until the saver's window is shown
ESCAPE_LIMIT=10     # from pressing Escape until the saver has ended
QUICK_LIMIT=20      # a whole /c run

die() { echo "test-setup: $*" >&2; exit 1; }
log() { echo "test-setup: $(date +%T) $*" >&2; }
# shellcheck source=scripts/windows/wine-lib.sh
source "$HERE/wine-lib.sh"

"$REPO_DIR/scripts/install-packages.sh" --no-recommends wine wine64 xvfb xdotool x11-utils \
    python3 python3-pefile gcc-mingw-w64-x86-64-posix imagemagick
# The compiler flavour the Windows build uses (mingw-w64-x86_64.cmake).
MINGW_CC=x86_64-w64-mingw32-gcc-posix
command -v "$MINGW_CC" >/dev/null || MINGW_CC=x86_64-w64-mingw32-gcc

if [ $# -ge 1 ]; then
    SETUP=$(realpath "$1") || die "no such file: $1"
else
    SCR=$("$HERE/build-windows.sh" | tail -n 1) || die "building fulmeno.scr and its setup failed"
    SETUP=$(dirname "$SCR")/fulmeno-setup.exe
fi
[ -f "$SETUP" ] || die "no such file: $SETUP"
SCR=$(dirname "$SETUP")/fulmeno.scr
[ -f "$SCR" ] || die "no fulmeno.scr beside $SETUP"

passed=0
failed=0
pass() { log "ok: $*"; passed=$((passed + 1)); }
fail() { echo "test-setup: FAILED: $*" >&2; failed=$((failed + 1)); }

if /usr/bin/python3 "$HERE/check-scr.py" --setup "$SETUP" >&2; then
    pass "icon, version record and manifest of $SETUP"
else
    fail "$SETUP: icon, version record or manifest (see above)"
fi

rm -rf "$ARTIFACTS"
mkdir -p "$ARTIFACTS"
make_wine_env
SAVER_PID=
SETUP_PID=
end_at_exit SAVER_PID SETUP_PID
start_xvfb 1024x768
make_wine_prefix
import_desktop_settings 1024x768
# Many short wine runs follow (reg, the setup, the uninstaller): a server
# that stays saves starting it and wine's services anew for each.
wineserver -p

DESKTOP_KEY='HKCU\Control Panel\Desktop'
UNINSTALL_KEY='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Fulmeno'
LOCALAPPDATA_WIN=$(wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
DEFAULT_DIR_WIN="$LOCALAPPDATA_WIN\\Programs\\Fulmeno"
DEFAULT_DIR=$(winepath -u "$DEFAULT_DIR_WIN" 2>/dev/null)
DEFAULT_DIR=${DEFAULT_DIR%/}
[ -d "$(dirname "$(dirname "$DEFAULT_DIR")")" ] || die "no folder for %LOCALAPPDATA% ($LOCALAPPDATA_WIN)"

# Prints the values of a registry key as "NAME<TAB>TYPE<TAB>DATA" lines;
# nothing when the key does not exist.
reg_values() {
    wine reg query "$1" 2>/dev/null | tr -d '\r' \
        | awk -F '    ' 'NF >= 3 && $1 == "" { printf "%s\t%s\t%s\n", $2, $3, $4 }' || true
}
# From reg_values' output on stdin: "TYPE<TAB>DATA" of the named value.
value_of() { awk -F '\t' -v name="$1" '$1 == name { print $2 "\t" $3; found = 1 } END { exit !found }'; }

# Runs the setup program silently with the given extra arguments; sets rc.
run_setup() {
    local t
    t=$(now)
    rc=0
    timeout "$SETUP_LIMIT" wine "$SETUP" /S "$@" >>"$ARTIFACTS/setup.log" 2>&1 || rc=$?
    log "setup /S${*:+ $*} ended after $(seconds_since "$t") s with exit code $rc"
}

# Checks what a silent install into the folder (Unix path; Windows path)
# left: files, the screensaver setting and the uninstall key.
check_installed() {
    local dir=$1 dir_win=$2 what=$3 desktop uninstall value size_kb low high
    local ok=yes
    if ! cmp -s "$dir/fulmeno.scr" "$SCR"; then
        fail "$what: $dir/fulmeno.scr is missing or not the built one"; ok=
    fi
    if [ ! -f "$dir/uninstall.exe" ]; then
        fail "$what: no $dir/uninstall.exe"; ok=
    fi
    desktop=$(reg_values "$DESKTOP_KEY")
    value=$(value_of SCRNSAVE.EXE <<<"$desktop") || value=
    if ! [[ $value =~ ^REG_SZ$'\t'(.+)$ ]]; then
        fail "$what: SCRNSAVE.EXE is '$value', expected a REG_SZ path"; ok=
    else
        value=${BASH_REMATCH[1]}
        # The form Windows starts without quoting: no spaces, and it names
        # the installed file.
        if [[ $value == *' '* ]]; then
            fail "$what: SCRNSAVE.EXE '$value' has a space in it, not the short form"; ok=
        elif [ "$(realpath -m "$(winepath -u "$value" 2>/dev/null)")" != "$(realpath "$dir/fulmeno.scr")" ]; then
            fail "$what: SCRNSAVE.EXE '$value' does not name $dir_win\\fulmeno.scr"; ok=
        fi
    fi
    value=$(value_of ScreenSaveActive <<<"$desktop") || value=
    if [ "$value" != $'REG_SZ\t1' ]; then
        fail "$what: ScreenSaveActive is '$value', expected REG_SZ 1"; ok=
    fi

    reg_values "$UNINSTALL_KEY" >"$ARTIFACTS/uninstall-key.txt"
    uninstall=$(cat "$ARTIFACTS/uninstall-key.txt")
    while IFS='|' read -r name want; do
        want=${want//@DIR@/"$dir_win"}
        value=$(value_of "$name" <<<"$uninstall") || value='(missing)'
        if [ "$value" != "$want" ]; then
            fail "$what: uninstall key value $name is '$value', expected '$want'"; ok=
        fi
    done <<CASES
DisplayName|REG_SZ	Fulmeno screensaver
DisplayVersion|REG_SZ	0.9.1.1
DisplayIcon|REG_SZ	@DIR@\\fulmeno.scr,0
InstallLocation|REG_SZ	@DIR@
UninstallString|REG_SZ	"@DIR@\\uninstall.exe"
QuietUninstallString|REG_SZ	"@DIR@\\uninstall.exe" /S
NoModify|REG_DWORD	0x1
NoRepair|REG_DWORD	0x1
CASES
    # Apps shows the size in KB: at least the program, at most the folder.
    value=$(value_of EstimatedSize <<<"$uninstall") || value=
    low=$(( $(stat -c %s "$SCR") / 1024 ))
    high=$(( $(du -s --apparent-size -k "$dir" | cut -f 1) + 4 ))
    if ! [[ $value =~ ^REG_DWORD$'\t'(0x[0-9a-f]+)$ ]]; then
        fail "$what: EstimatedSize is '$value', expected a REG_DWORD"; ok=
    else
        size_kb=$((BASH_REMATCH[1]))
        if [ "$size_kb" -lt "$low" ] || [ "$size_kb" -gt "$high" ]; then
            fail "$what: EstimatedSize is $size_kb KB, expected $low to $high"; ok=
        fi
    fi
    [ -n "$ok" ]
}

# Prints the saver window's id once it is shown at its full size.
saver_window() {
    local w WIDTH HEIGHT
    for w in $(xdotool search --classname '^fulmeno\.scr$' 2>/dev/null); do
        WIDTH='' HEIGHT=''
        eval "$(xdotool getwindowgeometry --shell "$w" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=[0-9]+$')"
        if [ "${WIDTH:-0}" -ge 800 ] && [ "${HEIGHT:-0}" -ge 600 ]; then
            echo "$w"
            return 0
        fi
    done
    return 1
}

# Starts the screensaver as the system does, from the path in SCRNSAVE.EXE
# with /s, and waits for its window; true when it is shown. Sets saver_path.
start_saver_from_setting() {
    local what=$1 window geometry x y rc
    saver_path=$(reg_values "$DESKTOP_KEY" | value_of SCRNSAVE.EXE | cut -f 2) || saver_path=
    [ -n "$saver_path" ] || { fail "$what: no SCRNSAVE.EXE to start"; return 1; }
    (cd "$TMP" && exec wine "$saver_path" /s) >"$ARTIFACTS/saver.log" 2>&1 &
    SAVER_PID=$!
    window=
    for _ in $(seq $((WINDOW_WAIT * 10))); do
        window=$(saver_window) && break
        kill -0 "$SAVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        rc=0
        kill "$SAVER_PID" 2>/dev/null || true
        wait "$SAVER_PID" || rc=$?
        SAVER_PID=
        fail "$what: $saver_path /s showed no window within $WINDOW_WAIT s (exit code $rc): $(tail -n 5 "$ARTIFACTS/saver.log")"
        return 1
    fi
    geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)
    x=$(sed -n 's/^X=//p' <<<"$geometry") y=$(sed -n 's/^Y=//p' <<<"$geometry")
    xdotool mousemove $((x + 400)) $((y + 300))
    # With no window manager the X focus follows the pointer only until the
    # first focused window is gone (the setup's own desktop went with it):
    # wine's desktop window gets it, and passes keys on to the saver.
    xdotool search --name '^Default - Wine desktop$' windowfocus 2>/dev/null || true
}

# Ends the saver start_saver_from_setting started with Escape, held while
# the pointer rests on it.
end_saver_with_escape() {
    local what=$1 t rc
    # Its keyboard may come a moment after its window: Escape is pressed
    # until it ends.
    t=$(now)
    for _ in $(seq $((ESCAPE_LIMIT * 2))); do
        xdotool keydown Escape
        sleep 0.3
        xdotool keyup Escape
        sleep 0.2
        kill -0 "$SAVER_PID" 2>/dev/null || break
    done
    if kill -0 "$SAVER_PID" 2>/dev/null; then
        # The saver is wine's child, not the shell's.
        wineserver -k 2>/dev/null || true
        wait "$SAVER_PID" 2>/dev/null || true
        SAVER_PID=
        fail "$what: the saver started from SCRNSAVE.EXE still ran after $ESCAPE_LIMIT s of pressing Escape"
        return
    fi
    rc=0
    wait "$SAVER_PID" || rc=$?
    SAVER_PID=
    if [ "$rc" -ne 0 ]; then
        fail "$what: the saver started from SCRNSAVE.EXE ended with exit code $rc: $(tail -n 5 "$ARTIFACTS/saver.log")"
    else
        pass "$what: $saver_path /s runs and ends on Escape after $(seconds_since "$t") s with exit code 0"
    fi
}

# True when the folder is gone, or holds nothing but the user's own file
# (its name, or empty for none).
only_users_left() {
    local dir=$1 mine=$2
    [ ! -e "$dir" ] || { [ -n "$mine" ] && [ "$(ls -A "$dir")" = "$mine" ]; }
}

# Runs the uninstaller as Apps does, from QuietUninstallString. It copies
# itself elsewhere and returns at once, so its work is waited for: the
# folder gone (or left with only the user's file), then the key it removes
# last. Sets done_after (empty when it did not finish).
run_uninstaller() {
    local dir=$1 mine=${2:-} command t
    command=$(reg_values "$UNINSTALL_KEY" | value_of QuietUninstallString | cut -f 2) || command=
    done_after=
    if ! [[ $command =~ ^\"([^\"]+)\"\ (.*)$ ]]; then
        fail "uninstall: QuietUninstallString is '$command', not a quoted program and its switches"
        return
    fi
    t=$(now)
    # shellcheck disable=SC2086  # the switches are separate words
    wine "${BASH_REMATCH[1]}" ${BASH_REMATCH[2]} >>"$ARTIFACTS/uninstall.log" 2>&1 \
        || { fail "uninstall: the uninstaller failed to start"; return; }
    for _ in $(seq $((UNINSTALL_LIMIT * 10))); do
        only_users_left "$dir" "$mine" && break
        sleep 0.1
    done
    while only_users_left "$dir" "$mine" && within "$(seconds_since "$t")" "$UNINSTALL_LIMIT"; do
        if [ -z "$(reg_values "$UNINSTALL_KEY")" ]; then
            done_after=$(seconds_since "$t")
            break
        fi
        sleep 0.5
    done
}

# Install into the default folder.
run_setup
if [ "$rc" -ne 0 ]; then
    fail "setup /S: exit code $rc: $(tail -n 5 "$ARTIFACTS/setup.log")"
elif check_installed "$DEFAULT_DIR" "$DEFAULT_DIR_WIN" "setup /S"; then
    pass "setup /S installed into $DEFAULT_DIR_WIN, set the screensaver and registered the uninstaller"
fi
[ ! -e "$DEFAULT_DIR/fulmeno.ini" ] || fail "setup /S installed a fulmeno.ini"

# The installed saver: its settings file can be written beside it.
rm -f "$OPENED"
t=$(now)
rc=0
(cd "$TMP" && exec timeout "$QUICK_LIMIT" wine "$DEFAULT_DIR/fulmeno.scr" /c) >"$ARTIFACTS/config.log" 2>&1 || rc=$?
for _ in $(seq 150); do
    [ -s "$OPENED" ] && break
    sleep 0.1
done
opened=$(tr -d '\r\n' <"$OPENED" 2>/dev/null || true)
if [ "$rc" -ne 0 ]; then
    fail "/c of the installed saver: exit code $rc: $(tail -n 5 "$ARTIFACTS/config.log")"
elif ! grep -q '^nr_of_thunders=' "$DEFAULT_DIR/fulmeno.ini" 2>/dev/null; then
    fail "/c of the installed saver wrote no fulmeno.ini with the defaults beside it"
elif [ "$opened" != "$DEFAULT_DIR_WIN\\fulmeno.ini" ]; then
    fail "/c of the installed saver: the shell was asked to open '$opened', expected '$DEFAULT_DIR_WIN\\fulmeno.ini'"
else
    pass "/c of the installed saver wrote fulmeno.ini beside it and opened it in $(seconds_since "$t") s"
fi
# While it runs, the program cannot be replaced: setup says so (exit code
# 2) instead of reporting success with the old program in place.
what="installed in $DEFAULT_DIR_WIN"
if start_saver_from_setting "$what"; then
    run_setup
    if [ "$rc" -ne 2 ]; then
        fail "setup /S while the installed saver runs: exit code $rc, expected 2"
    elif ! cmp -s "$DEFAULT_DIR/fulmeno.scr" "$SCR"; then
        fail "setup /S while the installed saver runs: the running fulmeno.scr is gone or changed"
    else
        pass "setup /S while the installed saver runs ends with exit code 2 and leaves it alone"
    fi
    end_saver_with_escape "$what"
fi

# Setup over an installed copy keeps the user's settings.
printf '# mine\r\nbpp=0\r\nchance_of_new_thunder=50\r\ndoClearEveryFrame=1\r\nlaptopmode=1\r\nnr_of_thunders=3\r\nxRes=800\r\nyRes=600\r\n' \
    >"$DEFAULT_DIR/fulmeno.ini"
cp "$DEFAULT_DIR/fulmeno.ini" "$TMP/mine.ini"
run_setup
if [ "$rc" -ne 0 ]; then
    fail "setup /S over an installed copy: exit code $rc: $(tail -n 5 "$ARTIFACTS/setup.log")"
elif ! cmp -s "$DEFAULT_DIR/fulmeno.ini" "$TMP/mine.ini"; then
    fail "setup /S over an installed copy changed fulmeno.ini: $(cat -A "$DEFAULT_DIR/fulmeno.ini" 2>&1)"
elif check_installed "$DEFAULT_DIR" "$DEFAULT_DIR_WIN" "setup /S over an installed copy"; then
    pass "setup /S over an installed copy keeps the user's fulmeno.ini"
fi

# Uninstall: where it was installed, what SCRNSAVE.EXE says by then ("setup":
# as setup left it; "long": the long path, as a dialog may store it),
# whether the uninstaller must leave that alone, a file the user put in
# the folder, which must stay, and a half-written settings file a crash of
# the saver left there, which must go ("-" for none). The first row
# uninstalls the copy tested above; the others install first.
SPACED_DIR_WIN='C:\Fulmeno test\Screen saver'
SPACED_DIR=$(winepath -u "$SPACED_DIR_WIN" 2>/dev/null)
SPACED_DIR=${SPACED_DIR%/}
first=yes
while IFS='|' read -r where setting kept mine crashed; do
    [ "$mine" != - ] || mine=
    [ "$crashed" != - ] || crashed=
    if [ "$where" = default ]; then
        dir=$DEFAULT_DIR dir_win=$DEFAULT_DIR_WIN
    else
        dir=$SPACED_DIR dir_win=$SPACED_DIR_WIN
    fi
    what="uninstall from $dir_win with SCRNSAVE.EXE $setting"
    [ -z "$mine" ] || what="$what and $mine of the user in the folder"
    [ -z "$crashed" ] || what="$what and a crash's $crashed"
    if [ -z "$first" ]; then
        # /D= must come last and unquoted: wine joins the words with spaces.
        read -ra words <<<"/D=$dir_win"
        run_setup "${words[@]}"
        if [ "$rc" -ne 0 ] || ! check_installed "$dir" "$dir_win" "setup /S /D=$dir_win"; then
            fail "$what: setup failed (see above): $(tail -n 5 "$ARTIFACTS/setup.log")"
            continue
        fi
        if [ "$where" = spaced ] && [ "$setting" = setup ]; then
            start_saver_from_setting "installed in $dir_win" && end_saver_with_escape "installed in $dir_win"
        fi
    fi
    first=
    case $setting in
        setup) ;;
        long) wine reg add "$DESKTOP_KEY" /v SCRNSAVE.EXE /t REG_SZ /d "$dir_win\\fulmeno.scr" /f >/dev/null 2>&1 ;;
        *) wine reg add "$DESKTOP_KEY" /v SCRNSAVE.EXE /t REG_SZ /d "$setting" /f >/dev/null 2>&1 ;;
    esac
    before=$(reg_values "$DESKTOP_KEY" | value_of SCRNSAVE.EXE | cut -f 2) || before=
    [ -z "$mine" ] || printf 'my own notes\r\n' >"$dir/$mine"
    [ -z "$crashed" ] || printf 'xRes=800\r\nyRes=6' >"$dir/$crashed"
    run_uninstaller "$dir" "$mine"
    after=$(reg_values "$DESKTOP_KEY" | value_of SCRNSAVE.EXE | cut -f 2) || after='(none)'
    if [ -z "$done_after" ]; then
        left=$(find "$dir" 2>/dev/null | sed "s|^$dir|.|" | tr '\n' ' ')
        fail "$what: after $UNINSTALL_LIMIT s left the folder (${left:-gone}) or the key ($(reg_values "$UNINSTALL_KEY" | cut -f 1 | tr '\n' ' '))"
    elif [ "$kept" = kept ] && [ "$after" != "$before" ]; then
        fail "$what: SCRNSAVE.EXE '$before' became '$after', expected it left alone"
    elif [ "$kept" = removed ] && [ "$after" != '(none)' ]; then
        fail "$what: SCRNSAVE.EXE still '$after', expected none"
    elif [ -n "$mine" ] && [ "$(cat "$dir/$mine" 2>/dev/null)" != $'my own notes\r' ]; then
        fail "$what: the user's $mine in the folder is gone or changed"
    elif [ -n "$mine" ]; then
        pass "$what: files and key gone after $done_after s, the user's $mine and the folder kept"
    else
        pass "$what: files, folder and key gone after $done_after s, SCRNSAVE.EXE $kept"
    fi
    if [ -n "$mine" ]; then
        rm -f "$dir/$mine"
        rmdir "$dir" 2>/dev/null || true
    fi
done <<'CASES'
default|setup|removed|-|-
default|C:\windows\system32\other.scr|kept|-|-
default|setup|removed|notes.txt|fulmeno.ini.new-4242-0
spaced|setup|removed|-|-
spaced|long|removed|-|fulmeno.ini.new-77-1
CASES

# Not silent. A helper reads the setup's windows as a user sees them and
# clicks their buttons; pictures are compared with the wizard picture the
# build drew, scaled to the size shown.
"$MINGW_CC" -O2 -Wall -Wextra -Werror -municode "$HERE/window-controls.c" -lgdi32 \
    -o "$WINEPREFIX/drive_c/window-controls.exe" || die "building the window helper failed"
# Prints the window's controls (see window-controls.c); false when it or the
# button to click did not appear.
window_controls() {
    wine 'C:\window-controls.exe' "$@" 2>>"$ARTIFACTS/window-controls.log" | tr -d '\r'
    return "${PIPESTATUS[0]}"
}
# Normalised RMSE of the captured picture (C:\NAME.bmp) against Fulmeno's
# wizard picture scaled to its size; 1 when there is none.
picture_difference() {
    local captured="$WINEPREFIX/drive_c/$1.bmp" size rmse
    size=$(identify -format '%wx%h' "$captured" 2>/dev/null) || { echo 1; return; }
    rmse=$(compare -metric RMSE "$captured" \( "$WIZARD" -resize "$size!" \) null: 2>&1 | sed -n 's/.*(\(.*\))$/\1/p')
    echo "${rmse:-1}"
}
# Reads the page of the window titled $1 that has the button $3 into
# $ARTIFACTS/$2.txt, and captures its picture into $ARTIFACTS/$2.bmp; false
# when the page does not come. A window is shown before it is painted, so
# it looks again until the picture is Fulmeno's, for 10 s at most; sets
# page_picture to yes when it is.
look_at_page() {
    local title=$1 name=$2 button=$3 difference=1 status
    page_picture=
    for _ in $(seq 20); do
        # The button may show while the page before is still being replaced,
        # with no picture yet: that is a page not painted yet, looked at again.
        status=0
        window_controls "$title" --wait "$button" --capture "C:\\$name.bmp" >"$ARTIFACTS/$name.txt" || status=$?
        grep -q "^control|Button|[0-9]*|&\\?$button\$" "$ARTIFACTS/$name.txt" || return 1
        if [ "$status" -ne 0 ]; then
            sleep 0.5
            continue
        fi
        difference=$(picture_difference "$name")
        if awk -v d="$difference" 'BEGIN { exit !(d < 0.05) }'; then
            page_picture=yes
            break
        fi
        sleep 0.5
    done
    cp "$WINEPREFIX/drive_c/$name.bmp" "$ARTIFACTS/" 2>/dev/null || true
    log "$title, $name: the picture differs from Fulmeno's by $difference (RMSE)"
}
# Starts the setup with its window; sets SETUP_PID.
start_setup_window() {
    (cd "$TMP" && RECORD_COMMAND_FILE='C:\control-command.txt' WINEDLLOVERRIDES="$WINEDLLOVERRIDES;control.exe=n" \
        exec timeout "$SETUP_LIMIT" wine "$SETUP") >>"$ARTIFACTS/setup-window.log" 2>&1 &
    SETUP_PID=$!
}
# Waits for the setup started with its window to end; sets rc ("still" when
# it had to be killed).
wait_setup_window() {
    rc=0
    for _ in $(seq $((SETUP_LIMIT * 2))); do
        kill -0 "$SETUP_PID" 2>/dev/null || break
        sleep 0.5
    done
    if kill -0 "$SETUP_PID" 2>/dev/null; then
        wineserver -k 2>/dev/null || true
        rc=still
    fi
    wait "$SETUP_PID" || { [ "$rc" = still ] || rc=$?; }
    SETUP_PID=
}
# Nothing of Fulmeno: no folder, no uninstall key, the screensaver setting
# as it was ($1).
installed_nothing() {
    [ ! -e "$DEFAULT_DIR" ] && [ -z "$(reg_values "$UNINSTALL_KEY")" ] &&
        [ "$(reg_values "$DESKTOP_KEY" | value_of SCRNSAVE.EXE | cut -f 2)" = "$1" ]
}
WIZARD=$(dirname "$SETUP")/fulmeno-wizard.bmp
[ -f "$WIZARD" ] || die "no fulmeno-wizard.bmp beside $SETUP"

# The first page says what and where, with Install and Cancel; Cancel
# leaves everything as it was.
saver_before=$(reg_values "$DESKTOP_KEY" | value_of SCRNSAVE.EXE | cut -f 2) || saver_before=
start_setup_window
what="setup with its window, first page"
if ! look_at_page "Fulmeno Setup" first-page Install; then
    fail "$what: no window with Install within 30 s: $(tail -n 5 "$ARTIFACTS/setup-window.log")"
else
    page=$(cat "$ARTIFACTS/first-page.txt")
    if ! grep -qx 'control|Button|1|&Install' <<<"$page" || ! grep -qx 'control|Button|2|Cancel' <<<"$page"; then
        fail "$what: no Install and Cancel buttons: $(grep '|Button|' <<<"$page" | tr '\n' ' ')"
    elif ! grep -F "$DEFAULT_DIR_WIN" <<<"$page" | grep -q 'for you alone, without administrator rights'; then
        fail "$what: no text naming $DEFAULT_DIR_WIN, for this user, without administrator rights (see $ARTIFACTS/first-page.txt)"
    elif [ -z "$page_picture" ]; then
        fail "$what: the picture is not Fulmeno's (see $ARTIFACTS/first-page.bmp)"
    elif ! installed_nothing "$saver_before"; then
        fail "$what: installed before Install was clicked"
    else
        pass "$what: says what it installs into $DEFAULT_DIR_WIN, with Fulmeno's picture, Install and Cancel"
    fi
    window_controls "Fulmeno Setup" --click Cancel >/dev/null || fail "$what: no Cancel button to click"
fi
wait_setup_window
if [ "$rc" != 1 ]; then
    fail "setup cancelled on its first page: exit code $rc, expected 1"
elif ! installed_nothing "$saver_before"; then
    fail "setup cancelled on its first page: something was installed or the screensaver setting changed"
else
    pass "setup cancelled on its first page ends with exit code 1 and installs nothing"
fi

# Install goes on; the last page's option (on by default) opens the Screen
# Saver Settings. A stand-in for control.exe writes down how it was started;
# wine would run its own control.exe instead unless told otherwise.
RECORDED="$WINEPREFIX/drive_c/control-command.txt"
"$MINGW_CC" -O2 -Wall -Wextra -Werror "$HERE/record-command.c" \
    -o "$WINEPREFIX/drive_c/windows/system32/control.exe" || die "building the control.exe stand-in failed"
start_setup_window
t=$(now)
what="setup with its window"
if ! window_controls "Fulmeno Setup" --click Install >/dev/null; then
    fail "$what: no Install button within 30 s: $(tail -n 5 "$ARTIFACTS/setup-window.log")"
elif ! look_at_page "Fulmeno Setup" last-page Finish; then
    fail "$what: no last page with Finish within 30 s of Install: $(tail -n 5 "$ARTIFACTS/setup-window.log")"
else
    [ -n "$page_picture" ] || fail "$what: the last page's picture is not Fulmeno's (see $ARTIFACTS/last-page.bmp)"
    window_controls "Fulmeno Setup" --click Finish >/dev/null || fail "$what: no Finish button to click"
    for _ in $(seq 40); do
        [ -s "$RECORDED" ] && break
        sleep 0.5
    done
    wait_setup_window
    command=$(tr -d '\r\n' <"$RECORDED" 2>/dev/null || true)
    if [ "$rc" != 0 ]; then
        fail "$what: Finish on its last page did not end it (exit code $rc)"
    elif ! check_installed "$DEFAULT_DIR" "$DEFAULT_DIR_WIN" "$what"; then
        :
    elif ! [[ ${command,,} =~ ^\"?c:\\windows\\system32\\control\.exe\"?\ +desk\.cpl,,@screensaver$ ]]; then
        fail "$what: the last page started '${command:-nothing}', expected control.exe desk.cpl,,@screensaver"
    else
        pass "$what: Install installed, Finish opened the Screen Saver Settings ($command) after $(seconds_since "$t") s"
    fi
fi
[ -z "$SETUP_PID" ] || wait_setup_window

# The uninstaller with its window, as Apps starts it: Fulmeno's name in the
# branding line, its picture on the last page.
what="uninstaller with its window"
if [ -f "$DEFAULT_DIR/uninstall.exe" ]; then
    t=$(now)
    wine "$DEFAULT_DIR_WIN\\uninstall.exe" >>"$ARTIFACTS/uninstall.log" 2>&1 || fail "$what: did not start"
    if ! window_controls "Fulmeno Uninstall" --wait Uninstall >"$ARTIFACTS/uninstall-page.txt"; then
        fail "$what: no window with Uninstall within 30 s"
    elif ! grep -qx 'control|Static|1028|Fulmeno 0.9.1.1' "$ARTIFACTS/uninstall-page.txt" ||
         grep -q 'Nullsoft' "$ARTIFACTS/uninstall-page.txt"; then
        fail "$what: the branding line is not 'Fulmeno 0.9.1.1': $(grep '|1028|' "$ARTIFACTS/uninstall-page.txt")"
    elif ! window_controls "Fulmeno Uninstall" --click Uninstall >/dev/null ||
         ! look_at_page "Fulmeno Uninstall" uninstall-last-page Finish; then
        fail "$what: no last page with Finish within 30 s of Uninstall"
    elif [ -z "$page_picture" ]; then
        fail "$what: the last page's picture is not Fulmeno's (see $ARTIFACTS/uninstall-last-page.bmp)"
    else
        window_controls "Fulmeno Uninstall" --click Finish >/dev/null || fail "$what: no Finish button to click"
        for _ in $(seq $((UNINSTALL_LIMIT * 2))); do
            [ -e "$DEFAULT_DIR" ] || [ -n "$(reg_values "$UNINSTALL_KEY")" ] || break
            sleep 0.5
        done
        if [ -e "$DEFAULT_DIR" ] || [ -n "$(reg_values "$UNINSTALL_KEY")" ]; then
            fail "$what: the folder or the key is still there"
        else
            pass "$what: Fulmeno's branding and picture, removed after $(seconds_since "$t") s"
        fi
    fi
fi

echo "test-setup: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
