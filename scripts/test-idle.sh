#!/usr/bin/env bash
# The idle mode (fulmeno --idle) against real sessions: headless sway 1.7
# (org_kde_kwin_idle), run as an unprivileged user, and Xvfb (the X server's
# IDLETIME); keys from wtype and xdotool, screenshots from grim and import.
# Also --idle --enable and --disable on real files, and a real xscreensaver
# daemon that already hosts Fulmeno. Stay-awake requests on a session bus of
# the case: org.freedesktop.ScreenSaver answered by the idle mode, and
# GNOME's idle monitor and gnome-session as python3-dbusmock stand-ins (the
# saver then shows on Xvfb). On Xvfb, the requests applications make to keep
# the X server's screensaver away (XScreenSaverSuspend from a small client
# built here, xdg-screensaver, xset s reset) hold the saver back.
# Usage: test-idle.sh [--measure-idle] PATH-OF-FULMENO [TEST...]
# --measure-idle prints instead what the idle mode costs over 60 s of waiting
# on sway with a session bus: processor time and wake-ups (context switches).
#
# Functions other idle tests may call (after idle_case and a start_sway or
# start_xvfb of scripts/wayland-hosts.sh):
#   start_idle ARGS...   fulmeno --idle ARGS in the background: $idler, its
#                        exit code read by ended_with CODE
#   saver_pid            the saver the idle mode runs now (none: fails)
#   saver_started, no_saver, saver_shows_everywhere, idle_key, idle_motion
set -euo pipefail

measure=""
[ "${1:-}" = --measure-idle ] && { measure=yes; shift; }
fulmeno=$(realpath "${1:?usage: $0 [--measure-idle] PATH-OF-FULMENO [TEST...]}")
shift
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-packages.sh" sway weston grim wtype xvfb xdotool imagemagick python3-pil \
  desktop-file-utils xscreensaver dbus libglib2.0-bin python3-gi python3-dbusmock \
  xdg-utils x11-xserver-utils libxss-dev python3-xlib >/dev/null
. "$here/wayland-hosts.sh"
check="$here/../tests/wayland/check-picture.py"
idle_tests="$here/../tests/idle"

# True while the command holds, for the whole of SECONDS.
holds_for() {
  local deadline=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$deadline" ]; do
    "${@:2}" >/dev/null 2>&1 || return 1
    sleep 0.1
  done
}

# A case with the default settings, and no session bus but its own.
idle_case() {
  new_case
  unset -v DBUS_SESSION_BUS_ADDRESS
  printf 'xRes=0\nyRes=0\nbpp=0\nlaptopmode=0\n' >"$settings"
}

# fulmeno --idle in the background as $idler, its exit code read by
# ended_with CODE, its stderr in $runtime/stderr.
start_idle() {
  start_fulmeno --idle "$@"
  idler=$saver
}

idle_status() { echo "status $(cat "$runtime/status" 2>/dev/null || echo none), stderr: $(cat "$runtime/stderr")"; }

# The idle mode's child, not yet ended (a zombie is not a saver).
saver_pid() {
  local pid
  for pid in $(pgrep -P "$idler"); do
    ps -o stat= -p "$pid" | grep -qv Z && { echo "$pid"; return 0; }
  done
  return 1
}
saver_started() { saver_pid >/dev/null; }
no_saver() { ! saver_pid >/dev/null; }
gone() { ! ps -o stat= -p "$1" | grep -qv Z; }

shows_lit() {
  local picture="$runtime/shot.ppm"
  screenshot "$1" "$picture" && "$check" lit "$picture"
}

saver_shows_everywhere() {
  local output
  for output in $(outputs); do wait_for shows_lit "$output" || return 1; done
}

idle_key() { key x; }
idle_motion() { pointer_move 7 5; }

# On X the saver's own start resets the idle time, so a key in its first
# seconds is taken for that: a user keeps typing or moving, and so does this.
ended_by() {
  "$@"
  holds_for 1 saver_started && return 1
  no_saver
}

# Each way back ends the saver; the next idle period starts it again.
# The time a key takes to end it is printed, not judged: a loaded machine
# may take longer.
check_idle_cycle() {
  local wait=4 started ended
  start_idle --idle-after "$wait" --count 8
  # Nothing may start before the wait is over: watched for half of it.
  holds_for $((wait / 2)) no_saver || fail "$host: the saver started before the wait"
  wait_for saver_started || { fail "$host: no saver after the wait ($(idle_status))"; return; }
  saver_shows_everywhere && pass "$host: the saver starts after the wait and covers every output" ||
    fail "$host: the saver does not show on every output"
  # What ps, pgrep -x and the README's pkill -x see, with the options given.
  local named
  named=$(pgrep -x "$(basename "$fulmeno")" -P "$idler" -a) || true
  if [ -n "$named" ] && grep -q -- " /s --count 8$" <<<"$named"; then pass "$host: the saver is named as the program and runs with the options given: $named"
  else fail "$host: the saver's name or options: $(ps -o comm=,args= --ppid "$idler")"; fi
  started=$(date +%s.%N)
  if wait_for ended_by idle_key; then
    ended=$(date +%s.%N)
    pass "$host: a key ends the saver ($(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }') s)"
  else fail "$host: the saver still runs after a key"; fi
  wait_for saver_started && pass "$host: the next idle period starts it again" ||
    fail "$host: no saver in the next idle period ($(idle_status))"
  wait_for ended_by idle_motion && pass "$host: pointer motion ends the saver" || fail "$host: the saver runs on after motion"
  wait_for saver_started || fail "$host: no saver in the third idle period"
  local saver
  saver=$(saver_pid) || true
  kill -TERM "$idler"
  if ended_with 0 && [ -n "$saver" ] && wait_for gone "$saver" && [ ! -s "$runtime/stderr" ]; then
    pass "$host: SIGTERM ends the idle mode and its saver, exit 0"
  else fail "$host: SIGTERM: $(idle_status)"; fi
}

test_sway_idle_cycle() {
  idle_case
  start_sway 1280x720+0 1024x768+1280
  check_idle_cycle
}

test_x11_idle_cycle() {
  idle_case
  start_xvfb 1024x768x24
  check_idle_cycle
}

# sway holds the idle notice back while a window asks it to. The session
# also has an X server (as with Xwayland) whose idle time runs on: the
# Wayland notice is the one followed.
test_sway_inhibitor_holds_the_saver_back() {
  idle_case
  start_sway 1024x768+0
  run_xvfb 640x480x24
  export DISPLAY=$x_display
  as_user
  "${as_user[@]}" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_RUNTIME_DIR="$runtime" weston-flower \
    >"$runtime/client.log" 2>&1 &
  local client=$!
  background+=("$client")
  wait_for swaymsg "[pid=$client]" inhibit_idle open || { fail "inhibitor: no window to inhibit with: $(tail -n3 "$runtime/client.log")"; return; }
  start_idle --idle-after 2
  # Four times the wait: the saver would have started twice over.
  if holds_for 8 no_saver; then pass "sway: no saver while an idle inhibitor is held"
  else fail "sway: the saver started under an idle inhibitor"; fi
  swaymsg "[pid=$client]" inhibit_idle none >/dev/null
  wait_for saver_started && pass "sway: the saver starts once the inhibitor is released" ||
    fail "sway: no saver after the inhibitor was released ($(idle_status))"
}

# One idle mode per session: a second one in it is refused, while one in
# another session (another display) runs.
test_second_idle_mode_refused_in_its_session_only() {
  idle_case
  start_sway 1024x768+0
  start_idle --idle-after 60
  local first=$idler
  wait_for test -n "$(ls "$runtime"/fulmeno-idle-*.lock 2>/dev/null)"
  start_idle --idle-after 60
  if ended_with 1 && grep -q "already runs" "$runtime/stderr" &&
    [ "$(wc -l <"$runtime/stderr")" -eq 1 ]; then pass "a second idle mode in the session is refused: $(cat "$runtime/stderr")"
  else fail "second idle mode: $(idle_status)"; fi
  gone "$first" && fail "the first idle mode ended"
  local wayland=$WAYLAND_DISPLAY
  unset WAYLAND_DISPLAY
  start_xvfb 800x600x24
  start_idle --idle-after 60
  if ! holds_for 2 test ! -s "$runtime/status"; then fail "the idle mode of another display was refused: $(idle_status)"
  else pass "an idle mode of another session (display) runs beside it"; fi
  kill "$idler" "$first"
  export WAYLAND_DISPLAY=$wayland
}

# The saver ends at once through its own SIGTERM handling, as on Escape:
# it then writes the settings it filled in (a SIGKILL would not). KILL: the
# idle mode has no say, the kernel tells the saver.
test_signals_end_both() {
  local signal status
  for signal in TERM:0 INT:0 HUP:0 KILL:137; do
    status=${signal#*:} signal=${signal%:*}
    idle_case
    printf 'nr_of_thunders=3\n' >"$settings"
    start_sway 1024x768+0
    start_idle --idle-after 1
    wait_for saver_started || { fail "SIG$signal: no saver ($(idle_status))"; continue; }
    local saver
    saver=$(saver_pid)
    kill "-$signal" "$idler"
    # Ten seconds is when a saver that does not end would be killed.
    if ended_with "$status" && patience=5 wait_for gone "$saver" && grep -q "^xRes=" "$settings"; then
      pass "SIG$signal to the idle mode ends it (exit $status) and its saver cleanly within seconds"
    else fail "SIG$signal: $(idle_status), saver $(gone "$saver" && echo gone || echo running), settings: $(tr '\n' ' ' <"$settings")"; fi
    end_case
  done
}

# A saver that does not end on SIGTERM (stopped here) is killed after a
# grace: SIGTERM to the idle mode still ends both.
test_saver_deaf_to_sigterm_is_killed() {
  idle_case
  start_sway 1024x768+0
  start_idle --idle-after 1
  wait_for saver_started || { fail "deaf saver: no saver ($(idle_status))"; return; }
  local saver
  saver=$(saver_pid)
  kill -STOP "$saver"
  kill -TERM "$idler"
  if patience=20 ended_with 0 && patience=5 wait_for gone "$saver"; then
    pass "a saver deaf to SIGTERM: SIGTERM to the idle mode still ends both"
  else
    fail "deaf saver: $(idle_status), saver $(gone "$saver" && echo gone || echo running)"
    kill -KILL "$idler" "$saver"
  fi
}

# WAYLAND_DISPLAY as the socket's full path: the same session, one idle mode.
test_display_as_full_path() {
  idle_case
  start_sway 1024x768+0
  export WAYLAND_DISPLAY="$runtime/$WAYLAND_DISPLAY"
  start_idle --idle-after 1
  local first=$idler
  wait_for saver_started && pass "WAYLAND_DISPLAY as a full path: the saver starts" ||
    fail "WAYLAND_DISPLAY as a full path: no saver ($(idle_status))"
  start_idle --idle-after 1
  if ended_with 1 && grep -q "already runs" "$runtime/stderr"; then pass "WAYLAND_DISPLAY as a full path: a second idle mode is refused"
  else fail "full path, second idle mode: $(idle_status)"; fi
  kill "$first"
}

# The wait the idle mode asks of the compositor, read in its protocol trace:
# the settings' idle_minutes, unless --idle-after gives one.
test_wait_from_settings_or_option() {
  local row setting option wanted
  for row in "idle_minutes=1||60000" "idle_minutes=1|--idle-after 2|2000" "||240000"; do
    IFS='|' read -r setting option wanted <<<"$row"
    idle_case
    [ -z "$setting" ] || echo "$setting" >>"$settings"
    start_sway 1024x768+0
    # shellcheck disable=SC2086
    WAYLAND_DEBUG=client start_idle $option
    if wait_for grep -qE "get_idle_(timeout|notification)\(.*[ ,(]$wanted\)" "$runtime/stderr"; then
      pass "wait with '${setting:-no setting}' and '${option:-no option}': $wanted ms asked"
    else fail "wait with '$setting' and '$option': $(grep -E "get_idle_" "$runtime/stderr" || idle_status)"; fi
    end_case
  done
}

test_session_gone_ends_quietly() {
  local kind
  for kind in sway x11; do
    idle_case
    if [ "$kind" = sway ]; then start_sway 1024x768+0; else start_xvfb 800x600x24; fi
    start_idle --idle-after 1
    wait_for saver_started || { fail "$kind gone: no saver ($(idle_status))"; continue; }
    local saver
    saver=$(saver_pid)
    kill -TERM "$compositor"
    # Neither the idle mode nor its saver tells the session's end as an error.
    if ended_with 0 && patience=5 wait_for gone "$saver" && [ ! -s "$runtime/stderr" ]; then
      pass "$kind gone: the idle mode ends quietly with 0, no saver left"
    else fail "$kind gone: $(idle_status)"; fi
    end_case
  done
}

# The X server's own screensaver timer, which applications stop or reset to
# stay awake: each request holds the saver back past its wait, and its end
# lets the saver start within the wait, without input.
x_client() {
  local tool="$work/hold-x-screensaver"
  [ -x "$tool" ] || cc -o "$tool" "$idle_tests/hold-x-screensaver.c" -lX11 -lXss >&2
  "$tool" "$@"
}
hold_suspend() {
  coproc holder { x_client suspend; }
  background+=($!)
  read -r -t "$patience" answer <&"${holder[0]}" && [ "$answer" = held ]
}
release_suspend() { echo release >&"${holder[1]}" && read -r -t "$patience" answer <&"${holder[0]}"; }
hold_xdg() {
  coproc holder { x_client window; }
  background+=($!)
  read -r -t "$patience" window <&"${holder[0]}" && xdg-screensaver suspend "$window"
}
release_xdg() { xdg-screensaver resume "$window"; }
hold_heartbeat() {
  (while sleep 0.5; do xset s reset; done) &
  heartbeat=$!
  background+=("$heartbeat")
}
release_heartbeat() { kill "$heartbeat"; }

test_x11_stay_awake_requests() {
  local request
  for request in suspend xdg heartbeat; do
    idle_case
    start_xvfb 800x600x24
    xset s 600 s blank
    local before
    before=$(xset q | grep -A2 "^Screen Saver")
    start_idle --idle-after 2
    "hold_$request" || { fail "$request: could not ask to stay awake"; continue; }
    if holds_for 8 no_saver; then pass "X11 $request: no saver while it is held"
    else fail "X11 $request: the saver started while held"; fi
    "release_$request"
    wait_for saver_started && pass "X11 $request: the saver starts once it is released" ||
      fail "X11 $request: no saver after the release ($(idle_status))"
    kill -TERM "$idler"
    if ended_with 0 && [ "$(xset q | grep -A2 "^Screen Saver")" = "$before" ]; then
      pass "X11 $request: the user's own xset s settings are back after the idle mode"
    else fail "X11 $request: settings after the idle mode: $(xset q | grep -A2 "^Screen Saver")"; fi
    end_case
  done
}

# A session idle for longer than the wait when the idle mode starts, the
# X server's own screensaver on already or not: the saver comes within the
# wait, without input.
test_x11_already_idle() {
  local timer
  for timer in 600 1; do
    idle_case
    start_xvfb 800x600x24
    xset s "$timer"
    sleep 3
    start_idle --idle-after 2
    wait_for saver_started && pass "X11 idle before the idle mode (xset s $timer): the saver starts without input" ||
      fail "X11 idle before the idle mode (xset s $timer): no saver ($(idle_status))"
    end_case
  done
}

# A stop signal while the start waits on the X server (a window manager's
# grab here): the idle mode ends as it would later, with 0.
test_x11_sigterm_while_starting() {
  idle_case
  start_xvfb 800x600x24
  coproc grabber { /usr/bin/python3 -c 'import sys, Xlib.display
d = Xlib.display.Display(); d.grab_server(); d.sync(); print("grabbed", flush=True); sys.stdin.read()'; }
  background+=($!)
  read -r -t "$patience" answer <&"${grabber[0]}" && [ "$answer" = grabbed ] || { fail "no grab of the X server"; return; }
  start_idle --idle-after 60
  # The lock is taken before the X server is asked anything.
  wait_for test -n "$(ls "$runtime"/fulmeno-idle-*.lock 2>/dev/null)"
  kill -TERM "$idler"
  if ended_with 0; then pass "SIGTERM while the start waits on a grabbed X server: exit 0"
  else fail "SIGTERM while starting: $(idle_status)"; fi
}

test_no_source_names_what_is_missing() {
  idle_case
  env -u DBUS_SESSION_BUS_ADDRESS "$fulmeno" --idle 2>"$runtime/err" && fail "no session: exit 0" || {
    local code=$?
    [ "$code" -eq 1 ] && [ "$(wc -l <"$runtime/err")" -eq 1 ] && grep -q "no idle source" "$runtime/err" &&
      pass "no session: $(cat "$runtime/err")" || fail "no session: exit $code, $(cat "$runtime/err")"
  }
}

# A saver that fails is not started again before the user comes back.
test_failing_saver_is_not_restarted_in_a_loop() {
  idle_case
  start_xvfb 800x600x24
  # A size with no video mode: the saver ends with exit code 1 at once.
  printf 'xRes=-5\nyRes=-5\nbpp=0\nlaptopmode=0\n' >"$settings"
  start_idle --idle-after 1
  wait_for grep -q "exit code 1" "$runtime/stderr" || { fail "failing saver: $(idle_status)"; return; }
  if holds_for 4 test "$(grep -c "exit code" "$runtime/stderr")" -eq 1; then
    pass "a failing saver is started once an idle period: $(head -n1 "$runtime/stderr")"
  else fail "a failing saver was started again without the user back: $(cat "$runtime/stderr")"; fi
  # The first motion after such a saver is taken for its start (X): the
  # user moves on now and then, as a user does.
  tried_again() {
    pointer_move 3 3
    sleep 1
    test "$(grep -c "exit code" "$runtime/stderr")" -eq 2
  }
  wait_for tried_again &&
    pass "after the user was back and idle again it is tried again" || fail "failing saver: not tried after a new idle period"
}

test_enable_and_disable_autostart() {
  idle_case
  local folder="$XDG_CONFIG_HOME/autostart" entry
  entry="$folder/fulmeno-idle.desktop"
  mkdir -p "$folder"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$folder/other.desktop"
  cp "$folder/other.desktop" "$runtime/other.before"
  local said
  said=$("$fulmeno" --idle --enable 2>"$runtime/err") || fail "--enable: exit $?"
  if desktop-file-validate "$entry" && grep -qx "Exec=$fulmeno --idle" "$entry" && [ "$(wc -l <<<"$said")" -eq 1 ] &&
    [ "$("$idle_tests/autostart-entry.py" "$entry")" = "$fulmeno" ]; then
    pass "--enable writes a valid entry that sessions start: $said"
  else fail "--enable: $said; $(cat "$entry" 2>&1); $(desktop-file-validate "$entry" 2>&1); $("$idle_tests/autostart-entry.py" "$entry" 2>&1)"; fi
  # A program outside PATH (a build folder): said, as the entry holds only
  # while it stays there; none of that for one on PATH.
  if grep -q "is not on PATH" "$runtime/err" && [ "$(wc -l <"$runtime/err")" -eq 1 ]; then
    pass "--enable of a program not on PATH says so: $(cat "$runtime/err")"
  else fail "--enable of a program not on PATH: stderr: $(cat "$runtime/err")"; fi
  PATH="$(dirname "$fulmeno"):$PATH" "$fulmeno" --idle --enable >/dev/null 2>"$runtime/err" && [ ! -s "$runtime/err" ] &&
    pass "--enable of a program on PATH says nothing more" || fail "--enable on PATH: stderr: $(cat "$runtime/err")"
  said=$("$fulmeno" --idle --disable) || fail "--disable: exit $?"
  if [ ! -e "$entry" ] && cmp -s "$folder/other.desktop" "$runtime/other.before" &&
    [ "$(ls "$folder")" = other.desktop ]; then pass "--disable removes only its entry: $said"
  else fail "--disable: $said; $(ls "$folder")"; fi
  said=$("$fulmeno" --idle --disable) && pass "--disable again: $said" || fail "--disable again: exit $?"
  # Program paths that need quoting in Exec: read back by the desktop entry
  # rules, Exec gives the path again.
  local folder program
  for folder in "a dir" 'odd %"$`\ dir'; do
    mkdir -p "$work/$folder"
    program="$work/$folder/fulmeno"
    cp "$fulmeno" "$program"
    if "$program" --idle --enable >/dev/null 2>&1 && desktop-file-validate "$entry" &&
      [ "$("$idle_tests/autostart-entry.py" "$entry")" = "$program" ]; then pass "--enable quotes the path $program"
    else fail "--enable from $program: $(grep Exec "$entry"), read back: $("$idle_tests/autostart-entry.py" "$entry" 2>&1)"; fi
    rm -rf "$work/${folder:?}"
  done
}

# xscreensaver running with Fulmeno in its list: --enable says so and
# writes nothing.
test_enable_refused_where_xscreensaver_hosts_fulmeno() {
  idle_case
  start_xvfb 800x600x24
  local home="$runtime/home" program
  program=$(user_copy "$fulmeno")
  mkdir -p "$home"
  printf 'mode: one\nselected: 0\nprograms: \\\n  fulmeno --root \\n\\\n  -  greynetic -root \\n\n' >"$home/.xscreensaver"
  chown -R "$user:" "$home" "$XDG_CONFIG_HOME"
  as_user
  "${as_user[@]}" HOME="$home" DISPLAY="$DISPLAY" xscreensaver -no-splash >"$runtime/xscreensaver.log" 2>&1 &
  background+=($!)
  wait_for pgrep -u "$user" -x xscreensaver || { fail "xscreensaver did not start"; return; }
  local code=0 said
  said=$("${as_user[@]}" HOME="$home" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" "$program" --idle --enable 2>&1) || code=$?
  if [ "$code" -eq 2 ] && grep -q xscreensaver <<<"$said" && [ ! -e "$XDG_CONFIG_HOME/autostart" ]; then
    pass "xscreensaver hosting Fulmeno: --enable says so, exit 2: $said"
  else fail "xscreensaver hosting Fulmeno: exit $code, $said"; fi
  # Fulmeno turned off in its list: the idle mode may be turned on.
  sed -i 's/^  fulmeno/- fulmeno/' "$home/.xscreensaver"
  if "${as_user[@]}" HOME="$home" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" "$program" --idle --enable >/dev/null 2>&1; then
    pass "xscreensaver without Fulmeno: --enable writes the entry"
  else fail "xscreensaver without Fulmeno: --enable refused"; fi
}

# ---- Stay-awake requests over D-Bus

# The case's session bus as $session_bus, where sd-bus and GLib look for it
# ($XDG_RUNTIME_DIR/bus); run as root, as the idle mode is here.
start_session_bus() {
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$runtime/bus" --print-address=3 \
    3>"$runtime/bus-address" 2>"$runtime/dbus.log" &
  session_bus=$!
  background+=("$session_bus")
  wait_for test -s "$runtime/bus-address" || { fail "no session bus: $(cat "$runtime/dbus.log")"; return 1; }
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$runtime/bus-address")
}

bus_daemon() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method "org.freedesktop.DBus.$1" "${@:2}"
}
owner_of() { bus_daemon GetNameOwner "$1" 2>/dev/null | sed -nE "s/^\('(.*)',\)$/\1/p"; }
has_owner() { [ -n "$(owner_of "$1")" ]; }
owner_pid() { bus_daemon GetConnectionUnixProcessID "$1" 2>/dev/null | sed -nE 's/.*uint32 ([0-9]+).*/\1/p'; }

# start_stand_in TEMPLATE NAME: the python3-dbusmock template of
# tests/idle, once it owns NAME, as $stand_in.
start_stand_in() {
  /usr/bin/python3 -m dbusmock --template "$idle_tests/$1.py" >"$runtime/$1.log" 2>&1 &
  stand_in=$!
  background+=("$stand_in")
  wait_for has_owner "$2" || { fail "the stand-in $1 did not start: $(cat "$runtime/$1.log")"; return 1; }
}

# An application holding a request through org.freedesktop.ScreenSaver (on
# the object path given), as $caller.
start_caller() {
  /usr/bin/python3 "$idle_tests/inhibit-screensaver.py" "$@" >"$runtime/caller.log" 2>&1 &
  caller=$!
  background+=("$caller")
  wait_for grep -q "^holding" "$runtime/caller.log" || { fail "Inhibit failed: $(cat "$runtime/caller.log")"; return 1; }
}
release_caller() { kill -USR1 "$caller" && wait_for grep -qx released "$runtime/caller.log"; }

owned_by_idle_mode() { [ "$(owner_pid org.freedesktop.ScreenSaver)" = "$idler" ]; }

# Where nobody owns org.freedesktop.ScreenSaver the idle mode answers it.
# At the end (check_screensaver_name end|locker): the idle mode ends, or a
# desktop's locker asks for the name.
check_screensaver_name() {
  local wait=2
  start_session_bus || return
  idle_key  # the user at the keyboard as the idle mode starts
  start_idle --idle-after "$wait"
  if wait_for owned_by_idle_mode; then
    pass "$host: the idle mode owns org.freedesktop.ScreenSaver"
  else fail "$host: org.freedesktop.ScreenSaver is owned by '$(owner_of org.freedesktop.ScreenSaver)' ($(idle_status))"; return; fi
  start_caller || return
  # Three times the wait: the saver would have started twice over.
  holds_for $((wait * 3)) no_saver && pass "$host: Inhibit holds the saver back" ||
    fail "$host: the saver started while Inhibit was held"
  release_caller
  wait_for saver_started && pass "$host: UnInhibit lets it start at once, the user idle past the wait" ||
    fail "$host: no saver after UnInhibit ($(idle_status))"
  start_caller /ScreenSaver || return
  wait_for no_saver && pass "$host: an Inhibit on /ScreenSaver while the saver runs ends it" ||
    fail "$host: the saver runs on over a new Inhibit"
  holds_for $((wait * 2)) no_saver || fail "$host: the saver started again while Inhibit was held"
  kill "$caller"
  # And it stays: its own start is not taken for the user's return.
  wait_for saver_started && holds_for $((wait + 1)) saver_started &&
    pass "$host: the caller quitting without UnInhibit lets it start, and it runs on" ||
    fail "$host: no saver running after the caller quit ($(idle_status))"
  "name_at_$1"
}

# A desktop's own locker that asks for the name gets it; the idle mode runs on.
name_at_locker() {
  /usr/bin/python3 -c 'from gi.repository import Gio, GLib
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.ScreenSaver", Gio.BusNameOwnerFlags.REPLACE,
                 None, lambda *_: print("owner", flush=True), lambda *_: print("refused", flush=True))
GLib.MainLoop().run()' >"$runtime/locker.log" 2>&1 &
  local locker=$!
  background+=("$locker")
  if wait_for grep -qx owner "$runtime/locker.log" && [ "$(owner_pid org.freedesktop.ScreenSaver)" = "$locker" ] &&
    [ ! -s "$runtime/status" ]; then pass "$host: a locker asking for org.freedesktop.ScreenSaver gets it"
  else fail "$host: a locker asking for the name: $(cat "$runtime/locker.log"), $(idle_status)"; fi
}

name_at_end() {
  kill -TERM "$idler"
  if ended_with 0 && wait_for eval '! has_owner org.freedesktop.ScreenSaver'; then
    pass "$host: the idle mode lets the name go at its end"
  else fail "$host: at the end: owner '$(owner_of org.freedesktop.ScreenSaver)', $(idle_status)"; fi
}

test_sway_screensaver_name() {
  idle_case
  start_sway 1024x768+0
  check_screensaver_name end
}

test_x11_screensaver_name() {
  idle_case
  start_xvfb 800x600x24
  check_screensaver_name locker
}

# A session where another program owns the name: it keeps it, and the idle
# mode still works.
test_screensaver_name_of_another_left_alone() {
  idle_case
  start_xvfb 800x600x24
  start_session_bus || return
  /usr/bin/python3 -m dbusmock org.freedesktop.ScreenSaver /ScreenSaver org.freedesktop.ScreenSaver \
    >"$runtime/other.log" 2>&1 &
  background+=($!)
  wait_for has_owner org.freedesktop.ScreenSaver || { fail "the other owner did not start"; return; }
  local other
  other=$(owner_of org.freedesktop.ScreenSaver)
  idle_motion
  start_idle --idle-after 2
  if wait_for saver_started && [ "$(owner_of org.freedesktop.ScreenSaver)" = "$other" ] && [ ! -s "$runtime/stderr" ]; then
    pass "another owner of org.freedesktop.ScreenSaver keeps it; the idle mode starts the saver"
  else fail "another owner: now '$(owner_of org.freedesktop.ScreenSaver)' (was $other), saver $(saver_pid), $(idle_status)"; fi
}

# GNOME's route without GNOME Shell: stand-ins of its idle monitor, which
# fires its watch while gnome-session holds an inhibitor and keeps counting
# when it goes (as GNOME Shell 43 does not), and of gnome-session.
monitor() {
  gdbus call --session --dest org.gnome.Mutter.IdleMonitor --object-path /org/gnome/Mutter/IdleMonitor/Core \
    --method "org.gnome.Mutter.IdleMonitor.$1"
}
idle_at_least() { [ "$(monitor GetIdletime | sed -nE 's/.*uint64 ([0-9]+).*/\1/p')" -ge "$1" ]; }
inhibit_idle() {
  gdbus call --session --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager \
    --method org.gnome.SessionManager.Inhibit test-video 0 "a video plays" 8 | sed -nE 's/.*uint32 ([0-9]+).*/\1/p'
}
uninhibit_idle() {
  gdbus call --session --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager \
    --method org.gnome.SessionManager.Uninhibit "$1" >/dev/null
}

test_gnome_route_against_stand_ins() {
  local wait=3 cookie
  idle_case
  start_xvfb 800x600x24
  start_session_bus || return
  start_stand_in gnome_idle_monitor org.gnome.Mutter.IdleMonitor || return
  local first_monitor=$stand_in
  start_stand_in gnome_session org.gnome.SessionManager || return
  start_idle --idle-after "$wait"
  wait_for grep -q AddIdleWatch "$runtime/gnome_idle_monitor.log" ||
    { fail "GNOME stand-ins: the idle mode did not take GNOME's monitor ($(idle_status))"; return; }
  # GNOME's own services answer org.freedesktop.ScreenSaver (or will).
  has_owner org.freedesktop.ScreenSaver && fail "GNOME stand-ins: the idle mode took org.freedesktop.ScreenSaver"
  monitor Activity >/dev/null
  cookie=$(inhibit_idle)
  # Past the wait, with a margin for the idle mode to act: the watch fired.
  wait_for idle_at_least $(((wait + 2) * 1000))
  no_saver && pass "GNOME stand-ins: no start while gnome-session's inhibitor is held" ||
    fail "GNOME stand-ins: the saver started under an inhibitor"
  uninhibit_idle "$cookie"
  wait_for saver_started && pass "GNOME stand-ins: released after the wait, a start at once" ||
    fail "GNOME stand-ins: no saver after the inhibitor was released past the wait ($(idle_status))"
  monitor Activity >/dev/null
  wait_for no_saver || fail "GNOME stand-ins: the user's return did not end the saver"
  cookie=$(inhibit_idle)
  uninhibit_idle "$cookie"
  if ! wait_for saver_started; then fail "GNOME stand-ins: no saver after a release before the wait ($(idle_status))"
  elif ! idle_at_least $((wait * 1000)); then fail "GNOME stand-ins: released before the wait, the saver started at once"
  else pass "GNOME stand-ins: released before the wait, a start when the wait is over"; fi
  # GNOME Shell replaced while the bus stays: the old monitor goes, a new one comes.
  kill "$first_monitor"
  wait_for no_saver && pass "GNOME stand-ins: the monitor gone, the saver ends" ||
    fail "GNOME stand-ins: the saver runs on without a monitor"
  start_stand_in gnome_idle_monitor org.gnome.Mutter.IdleMonitor || return
  if ! wait_for saver_started; then fail "GNOME stand-ins: the new monitor was not followed ($(idle_status))"
  elif ! idle_at_least $((wait * 1000)); then fail "GNOME stand-ins: the new monitor's wait was not kept"
  else pass "GNOME stand-ins: a new monitor is followed, the saver starts after its wait"; fi
  kill "$session_bus"
  if ended_with 0 && wait_for no_saver; then pass "GNOME stand-ins: the session bus gone, the idle mode ends with 0"
  else fail "GNOME stand-ins: the bus gone: $(idle_status)"; fi
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() { awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/status"; }

measure_idle() {
  idle_case
  start_sway 1920x1080+0
  # With a session bus: the stay-awake routes are waited on too.
  start_session_bus
  start_idle --idle-after 3600
  wait_for test -n "$(ls "$runtime"/fulmeno-idle-*.lock 2>/dev/null)"
  sleep 1
  local seconds=60 ticks wakes
  ticks=$(cpu_ticks "$idler")
  wakes=$(switches "$idler")
  sleep "$seconds"
  ticks=$(($(cpu_ticks "$idler") - ticks))
  wakes=$(($(switches "$idler") - wakes))
  awk -v t="$ticks" -v w="$wakes" -v hz="$(getconf CLK_TCK)" -v s="$seconds" 'BEGIN {
    printf "idle mode waiting on sway for %d s: %.3f %% of one core (%d ticks), %d wake-ups\n",
      s, 100 * t / hz / s, t, w }'
}
[ -z "$measure" ] || { measure_idle; exit 0; }

run_tests "$@"
echo "all idle mode checks passed"
