# shellcheck shell=bash
# Sourced by the wine tests (test-windows.sh, test-setup.sh,
# test-monitors.sh): a fresh wine prefix in a temporary folder, private X
# servers, the registry settings the tests share, and a cleanup at exit that
# ends them all. The caller defines die and log.

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# True when the seconds measured (a decimal) are at most the limit.
within() { awk -v s="$1" -v l="$2" 'BEGIN { exit !(s <= l) }'; }

# Prints the path of the .scr to test: the one given, else the one
# build-windows.sh builds.
scr_to_test() {
    local scr
    if [ $# -ge 1 ]; then
        scr=$(realpath "$1") || die "no such file: $1"
    else
        scr=$("$HERE/build-windows.sh" | tail -n 1) || die "building fulmeno.scr failed"
    fi
    [ -f "$scr" ] || die "no such file: $scr"
    echo "$scr"
}

# Names of the variables that hold the caller's own background processes:
# whatever pid each holds at exit is ended.
EXIT_PID_VARS=()
end_at_exit() { EXIT_PID_VARS+=("$@"); }

# shellcheck disable=SC2317  # called from the trap
cleanup() {
    local name pid_file
    for name in "${EXIT_PID_VARS[@]}"; do
        if [ -n "${!name:-}" ]; then kill "${!name}" 2>/dev/null || true; fi
    done
    wineserver -k 2>/dev/null || true
    # The X servers after wine, their client.
    for pid_file in "$TMP"/*.pid; do
        if [ -s "$pid_file" ]; then kill "$(cat "$pid_file")" 2>/dev/null || true; fi
    done
    rm -rf "$TMP"
}

# Makes the temporary folder TMP, with the wine prefix in it, and cleans up
# at exit.
make_wine_env() {
    TMP=$(mktemp -d)
    export WINEPREFIX=$TMP/prefix WINEDEBUG=-all
    # Keeps wineboot from asking to download Mono and Gecko.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    trap cleanup EXIT
}

# Starts an X server (a command and its arguments) that reports its display
# number on descriptor 9, with NAME's pid in $TMP/NAME.pid; prints the
# display's name. Other tests run X servers at the same time.
start_x_server() {
    local name=$1
    shift
    rm -f "$TMP/$name.display"
    # Its output must not hold the caller's $(...) open.
    "$@" -displayfd 9 -nolisten tcp -noreset 9>"$TMP/$name.display" >"$TMP/$name.log" 2>&1 &
    echo $! >"$TMP/$name.pid"
    for _ in $(seq 100); do
        [ -s "$TMP/$name.display" ] && break
        sleep 0.1
    done
    [ -s "$TMP/$name.display" ] || die "$1 did not start: $(tail -n 3 "$TMP/$name.log")"
    echo ":$(head -n 1 "$TMP/$name.display")"
}

# Starts Xvfb with one screen of the given size (WIDTHxHEIGHT) and exports
# its DISPLAY; sets XVFB_PID.
start_xvfb() {
    DISPLAY=$(start_x_server xvfb Xvfb -screen 0 "${1}x24")
    export DISPLAY
    # shellcheck disable=SC2034  # for the caller
    XVFB_PID=$(cat "$TMP/xvfb.pid")
}

# Fills the new prefix; its log goes to $ARTIFACTS/wineboot.log.
make_wine_prefix() {
    local t
    t=$(now)
    wineboot -i >"$ARTIFACTS/wineboot.log" 2>&1 || die "wineboot failed: $(tail -n 5 "$ARTIFACTS/wineboot.log")"
    wineserver -w
    log "wine prefix ready in $(seconds_since "$t") s"
}

# Imports the registry sections given in REGEDIT4 form on stdin. Without a
# crash debugger a crash ends the program instead of opening a dialog that
# waits forever, so that is always set.
import_registry() {
    {
        printf 'REGEDIT4\n\n'
        printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\n'
        printf '"Debugger"=""\n\n'
        cat
    } >"$TMP/setup.reg"
    wine regedit /S "$(winepath -w "$TMP/setup.reg")" >/dev/null 2>&1 || die "importing the registry settings failed"
    wineserver -w
}

# Dies unless the registry value (KEY NAME) matches the grep pattern.
require_registry_value() {
    wine reg query "$1" /v "$2" 2>/dev/null | grep -q "$3" \
        || die "the setting $1\\$2 did not reach the registry"
    wineserver -w
}

# Wine cannot change the mode of Xvfb's screen, so programs run in a virtual
# desktop of the given size, made the default here rather than with
# "explorer /desktop=...", whose exit code is explorer's, not the program's.
# The shell's "open" of .ini files runs a batch file that writes what it was
# asked to open into the file OPENED.
import_desktop_settings() {
    local size=$1
    # shellcheck disable=SC2034  # for the caller
    OPENED="$WINEPREFIX/drive_c/fulmeno-opened.txt"
    printf '@echo off\r\necho %%~1> C:\\fulmeno-opened.txt\r\n' >"$WINEPREFIX/drive_c/fulmeno-open.bat"
    {
        printf '[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"Default"="%s"\n\n' "$size"
        cat <<'REG'
[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CLASSES_ROOT\.ini]
@="inifile"

[HKEY_CLASSES_ROOT\inifile\shell\open\command]
@="C:\\windows\\system32\\cmd.exe /c C:\\fulmeno-open.bat \"%1\""
REG
    } | import_registry
    require_registry_value 'HKCU\Software\Wine\Explorer\Desktops' Default "$size"
}
