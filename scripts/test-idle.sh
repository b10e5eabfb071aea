#!/usr/bin/env bash
# The idle mode (fulmeno --idle) against real sessions: headless sway 1.7
# (org_kde_kwin_idle), run as an unprivileged user, and Xvfb (the X server's
# IDLETIME); keys from wtype and xdotool, screenshots from grim and import.
# Also --idle --enable and --disable on real files, and a real xscreensaver
# daemon that already hosts Fulmeno.
# Usage: test-idle.sh [--measure-idle] PATH-OF-FULMENO [TEST...]
# --measure-idle prints instead what the idle mode costs over 60 s of waiting
# on sway: processor time and wake-ups (context switches).
#
# Functions other idle tests may call (after new_case and a session start):
#   start_idle ARGS...   fulmeno --idle ARGS in the background: $idler, its
#                        exit code read by idle_ended_with CODE
#   saver_pid            the saver the idle mode runs now (none: fails)
#   saver_started, no_saver, saver_shows_everywhere, idle_key, idle_motion
set -euo pipefail

measure=""
[ "${1:-}" = --measure-idle ] && { measure=yes; shift; }
fulmeno=$(realpath "${1:?usage: $0 [--measure-idle] PATH-OF-FULMENO [TEST...]}")
here=$(cd "$(dirname "$0")" && pwd)
"$here/install-packages.sh" sway weston grim wtype xvfb xdotool imagemagick python3-pil \
  desktop-file-utils xscreensaver >/dev/null
check="$here/../tests/wayland/check-picture.py"
# Tests run side by side by hand may each name a user of their own.
user=${FULMENO_WAYLAND_USER:-fulmeno-wayland}
# Long enough for a sanitizer build on a loaded machine; each wait ends as
# soon as its condition holds.
patience=${FULMENO_WAYLAND_PATIENCE:-60}

[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root, to run the compositors as $user" >&2; exit 1; }
id "$user" >/dev/null 2>&1 ||
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"

work=$(mktemp -d)
chmod 755 "$work"
failures=0
background=()
stop_background() {
  local i
  for ((i = ${#background[@]} - 1; i >= 0; i--)); do
    kill "${background[i]}" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  background=()
}
cleanup() {
  stop_background
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Runs the command until it succeeds, at most $patience seconds.
wait_for() {
  local deadline=$((SECONDS + patience))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# True while the command holds, for the whole of SECONDS.
holds_for() {
  local deadline=$((SECONDS + $1))
  while [ "$SECONDS" -lt "$deadline" ]; do
    "${@:2}" >/dev/null 2>&1 || return 1
    sleep 0.1
  done
}

# A fresh runtime folder, settings folder and session for each case.
case_number=0
new_case() {
  case_number=$((case_number + 1))
  runtime="$work/runtime-$case_number"
  mkdir -m 0700 "$runtime"
  chown "$user:" "$runtime"
  export XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$work/config-$case_number"
  mkdir -p "$XDG_CONFIG_HOME/fulmeno"
  settings="$XDG_CONFIG_HOME/fulmeno/fulmeno.ini"
  printf 'xRes=0\nyRes=0\nbpp=0\nlaptopmode=0\n' >"$settings"
  unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
  session=""
}

as_user() { as_user=(setpriv --reuid "$user" --regid "$user" --init-groups env HOME="$runtime"); }

# A copy of the program the test user can run, wherever the checkout sits.
user_copy() {
  [ -x "$work/fulmeno" ] || install -m 755 "$fulmeno" "$work/fulmeno"
  echo "$work/fulmeno"
}

# sway with the outputs given as "WxH+X" (HEADLESS-1, -2, ...).
start_sway() {
  local config="$runtime/sway.conf" n=0 output
  echo "xwayland disable" >"$config"
  for output in "$@"; do
    n=$((n + 1))
    echo "output HEADLESS-$n mode ${output%+*} position ${output#*+} 0" >>"$config"
  done
  as_user
  WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
    "${as_user[@]}" sway -c "$config" >"$runtime/sway.log" 2>&1 &
  compositor=$!
  background+=("$compositor")
  wait_for compgen -G "$runtime/sway-ipc.*.sock" || { cat "$runtime/sway.log" >&2; return 1; }
  SWAYSOCK=$(compgen -G "$runtime/sway-ipc.*.sock")
  export SWAYSOCK WAYLAND_DISPLAY=$(basename "$(compgen -G "$runtime/wayland-[0-9]" | head -n1)")
  for ((n = 2; n <= $#; n++)); do swaymsg create_output >/dev/null; done
  wait_for test "$(swaymsg -t get_outputs | grep -c '"name": "HEADLESS')" -eq $#
  # wtype's first key can race its own keymap: one keyboard held first.
  wtype -s 600000 -P F24 -s 600000 -p F24 2>/dev/null &
  background+=($!)
  session=sway
}

start_xvfb() {
  local pipe="$runtime/displayfd"
  mkfifo "$pipe"
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$1" 3>"$pipe" >"$runtime/xvfb.log" 2>&1 &
  compositor=$!
  background+=("$compositor")
  export DISPLAY=":$(head -n1 "$pipe")"
  session=x11
}

# fulmeno --idle in the background as $idler, its exit code in $runtime/idle-status.
start_idle() {
  rm -f "$runtime/idle-pid" "$runtime/idle-status"
  (
    set +e
    "$fulmeno" --idle "$@" 2>"$runtime/idle-stderr" &
    echo $! >"$runtime/idle-pid"
    wait $!
    echo $? >"$runtime/idle-status"
  ) &
  background+=($!)
  wait_for test -s "$runtime/idle-pid"
  idler=$(cat "$runtime/idle-pid")
}

idle_ended_with() {
  wait_for test -s "$runtime/idle-status" && [ "$(cat "$runtime/idle-status")" = "$1" ]
}

idle_status() { echo "status $(cat "$runtime/idle-status" 2>/dev/null || echo none), stderr: $(cat "$runtime/idle-stderr")"; }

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
  case "$session" in
    sway) grim -o "$1" -t ppm "$picture" ;;
    x11) import -display "$DISPLAY" -window root "ppm:$picture" ;;
  esac && "$check" lit "$picture"
}

outputs() {
  case "$session" in
    sway) swaymsg -t get_outputs | sed -n 's/.*"name": "\(HEADLESS-[0-9]*\)".*/\1/p' ;;
    x11) echo screen ;;
  esac
}

saver_shows_everywhere() {
  local output
  for output in $(outputs); do wait_for shows_lit "$output" || return 1; done
}

idle_key() {
  case "$session" in
    sway) wtype -k x ;;
    x11) xdotool key x ;;
  esac
}

idle_motion() {
  case "$session" in
    sway) swaymsg seat - cursor move 7 5 >/dev/null ;;
    x11) xdotool mousemove_relative 7 5 ;;
  esac
}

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
  holds_for $((wait / 2)) no_saver || fail "$session: the saver started before the wait"
  wait_for saver_started || { fail "$session: no saver after the wait ($(idle_status))"; return; }
  saver_shows_everywhere && pass "$session: the saver starts after the wait and covers every output" ||
    fail "$session: the saver does not show on every output"
  started=$(date +%s.%N)
  if wait_for ended_by idle_key; then
    ended=$(date +%s.%N)
    pass "$session: a key ends the saver ($(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }') s)"
  else fail "$session: the saver still runs after a key"; fi
  wait_for saver_started && pass "$session: the next idle period starts it again" ||
    fail "$session: no saver in the next idle period ($(idle_status))"
  wait_for ended_by idle_motion && pass "$session: pointer motion ends the saver" || fail "$session: the saver runs on after motion"
  wait_for saver_started || fail "$session: no saver in the third idle period"
  local saver
  saver=$(saver_pid) || true
  kill -TERM "$idler"
  if idle_ended_with 0 && [ -n "$saver" ] && wait_for gone "$saver" && [ ! -s "$runtime/idle-stderr" ]; then
    pass "$session: SIGTERM ends the idle mode and its saver, exit 0"
  else fail "$session: SIGTERM: $(idle_status)"; fi
}

test_sway_idle_cycle() {
  new_case
  start_sway 1280x720+0 1024x768+1280
  check_idle_cycle
}

test_x11_idle_cycle() {
  new_case
  start_xvfb 1024x768x24
  check_idle_cycle
}

# sway holds the idle notice back while a window asks it to.
test_sway_inhibitor_holds_the_saver_back() {
  new_case
  start_sway 1024x768+0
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
  new_case
  start_sway 1024x768+0
  start_idle --idle-after 60
  local first=$idler
  wait_for test -n "$(ls "$runtime"/fulmeno-idle-*.lock 2>/dev/null)"
  start_idle --idle-after 60
  if idle_ended_with 1 && grep -q "already runs" "$runtime/idle-stderr" &&
    [ "$(wc -l <"$runtime/idle-stderr")" -eq 1 ]; then pass "a second idle mode in the session is refused: $(cat "$runtime/idle-stderr")"
  else fail "second idle mode: $(idle_status)"; fi
  gone "$first" && fail "the first idle mode ended"
  local wayland=$WAYLAND_DISPLAY
  unset WAYLAND_DISPLAY
  start_xvfb 800x600x24
  start_idle --idle-after 60
  if ! holds_for 2 test ! -s "$runtime/idle-status"; then fail "the idle mode of another display was refused: $(idle_status)"
  else pass "an idle mode of another session (display) runs beside it"; fi
  kill "$idler" "$first"
  export WAYLAND_DISPLAY=$wayland
}

test_signals_end_both() {
  local signal
  for signal in TERM INT HUP; do
    new_case
    start_sway 1024x768+0
    start_idle --idle-after 1
    wait_for saver_started || { fail "SIG$signal: no saver ($(idle_status))"; continue; }
    local saver
    saver=$(saver_pid)
    kill "-$signal" "$idler"
    if idle_ended_with 0 && wait_for gone "$saver"; then pass "SIG$signal ends the idle mode and the saver, exit 0"
    else fail "SIG$signal: $(idle_status)"; fi
    stop_background
  done
}

test_session_gone_ends_quietly() {
  local kind
  for kind in sway x11; do
    new_case
    if [ "$kind" = sway ]; then start_sway 1024x768+0; else start_xvfb 800x600x24; fi
    start_idle --idle-after 1
    wait_for saver_started || { fail "$kind gone: no saver ($(idle_status))"; continue; }
    local saver
    saver=$(saver_pid)
    kill -TERM "$compositor"
    # The saver may say that it lost the session; the idle mode says nothing.
    if idle_ended_with 0 && wait_for gone "$saver" && ! grep -q "^fulmeno:" "$runtime/idle-stderr"; then
      pass "$kind gone: the idle mode ends quietly with 0, no saver left"
    else fail "$kind gone: $(idle_status)"; fi
    stop_background
  done
}

test_no_source_names_what_is_missing() {
  new_case
  env -u DBUS_SESSION_BUS_ADDRESS "$fulmeno" --idle 2>"$runtime/err" && fail "no session: exit 0" || {
    local code=$?
    [ "$code" -eq 1 ] && [ "$(wc -l <"$runtime/err")" -eq 1 ] && grep -q "no idle source" "$runtime/err" &&
      pass "no session: $(cat "$runtime/err")" || fail "no session: exit $code, $(cat "$runtime/err")"
  }
}

# A saver that fails is not started again before the user comes back.
test_failing_saver_is_not_restarted_in_a_loop() {
  new_case
  start_xvfb 800x600x24
  # A size with no video mode: the saver ends with exit code 1 at once.
  printf 'xRes=-5\nyRes=-5\nbpp=0\nlaptopmode=0\n' >"$settings"
  start_idle --idle-after 1
  wait_for grep -q "exit code 1" "$runtime/idle-stderr" || { fail "failing saver: $(idle_status)"; return; }
  if holds_for 4 test "$(grep -c "exit code" "$runtime/idle-stderr")" -eq 1; then
    pass "a failing saver is started once an idle period: $(head -n1 "$runtime/idle-stderr")"
  else fail "a failing saver was started again without the user back: $(cat "$runtime/idle-stderr")"; fi
  # The first motion after such a saver is taken for its start (X): the
  # user moves on now and then, as a user does.
  tried_again() {
    xdotool mousemove_relative 3 3
    sleep 1
    test "$(grep -c "exit code" "$runtime/idle-stderr")" -eq 2
  }
  wait_for tried_again &&
    pass "after the user was back and idle again it is tried again" || fail "failing saver: not tried after a new idle period"
}

test_enable_and_disable_autostart() {
  new_case
  local folder="$XDG_CONFIG_HOME/autostart" entry
  entry="$folder/fulmeno-idle.desktop"
  mkdir -p "$folder"
  printf '[Desktop Entry]\nType=Application\nName=Other\nExec=other\n' >"$folder/other.desktop"
  cp "$folder/other.desktop" "$runtime/other.before"
  local said
  said=$("$fulmeno" --idle --enable) || fail "--enable: exit $?"
  if desktop-file-validate "$entry" && grep -qx "Exec=$fulmeno --idle" "$entry" && [ "$(wc -l <<<"$said")" -eq 1 ]; then
    pass "--enable writes a valid entry: $said"
  else fail "--enable: $said; $(cat "$entry" 2>&1); $(desktop-file-validate "$entry" 2>&1)"; fi
  said=$("$fulmeno" --idle --disable) || fail "--disable: exit $?"
  if [ ! -e "$entry" ] && cmp -s "$folder/other.desktop" "$runtime/other.before" &&
    [ "$(ls "$folder")" = other.desktop ]; then pass "--disable removes only its entry: $said"
  else fail "--disable: $said; $(ls "$folder")"; fi
  said=$("$fulmeno" --idle --disable) && pass "--disable again: $said" || fail "--disable again: exit $?"
  # A program path that needs quoting in Exec.
  mkdir -p "$work/a dir"
  cp "$fulmeno" "$work/a dir/fulmeno"
  if "$work/a dir/fulmeno" --idle --enable >/dev/null && desktop-file-validate "$entry" &&
    grep -qx "Exec=\"$work/a dir/fulmeno\" --idle" "$entry"; then pass "--enable quotes a path with a space"
  else fail "--enable with a space: $(grep Exec "$entry")"; fi
  rm -rf "$work/a dir"
}

# xscreensaver running with Fulmeno in its list: --enable says so and
# writes nothing.
test_enable_refused_where_xscreensaver_hosts_fulmeno() {
  new_case
  start_xvfb 800x600x24
  local home="$runtime/home" program
  program=$(user_copy)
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
  if "${as_user[@]}" HOME="$home" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" "$program" --idle --enable >/dev/null; then
    pass "xscreensaver without Fulmeno: --enable writes the entry"
  else fail "xscreensaver without Fulmeno: --enable refused"; fi
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
switches() { awk '/^voluntary_ctxt_switches|^nonvoluntary_ctxt_switches/ { n += $2 } END { print n }' "/proc/$1/status"; }

measure_idle() {
  new_case
  start_sway 1920x1080+0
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

# Names of test functions after the binary run only those.
tests=("${@:2}")
[ ${#tests[@]} -gt 0 ] || mapfile -t tests < <(compgen -A function test_)
for test in "${tests[@]}"; do
  "$test" || fail "$test stopped"
  stop_background
done
[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
echo "all idle mode checks passed"
