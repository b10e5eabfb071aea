#!/usr/bin/env bash
# The idle mode (fulmeno --idle) on the desktops without a screensaver host:
# GNOME Shell 43 (Mutter's idle monitor over D-Bus, gnome-session's
# inhibitors from a stand-in) and KWin 5.27 (ext_idle_notifier_v1, a Wayland
# idle inhibitor, and stand-ins of Plasma's screen locker and policy agent
# for org.freedesktop.ScreenSaver's requests), each headless as the test user
# of scripts/wayland-hosts.sh. The stand-ins are python3-dbusmock templates.
# GNOME's idle source is also watched alone (gnome-idle-probe) in the same
# session. One compositor start per desktop: each costs seconds.
# Usage: test-idle-desktops.sh FULMENO GNOME-IDLE-PROBE HOLD-IDLE-INHIBITOR [TEST...]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 3 ] || { echo "usage: $0 FULMENO GNOME-IDLE-PROBE HOLD-IDLE-INHIBITOR [TEST...]" >&2; exit 2; }
fulmeno=$(realpath "$1")
probe=$(realpath "$2")
holder=$(realpath "$3")
shift 3
"$here/install-packages.sh" gnome-shell kwin-wayland plasma-wayland-protocols python3-gi gir1.2-glib-2.0 \
  imagemagick python3-pil python3-dbusmock libglib2.0-bin x11-utils xvfb >/dev/null
. "$here/wayland-hosts.sh"
check="$here/../tests/wayland/check-picture.py"
stand_ins="$here/../tests/idle"
# The wait, in seconds: long enough to see the desktop before the saver.
wait_seconds=4

# The saver covers the output: black but for bolts, every lit pixel a
# bolt's (not whether one has reached the bottom yet, which depends on luck).
covered() {
  local picture="$runtime/shot.ppm"
  screenshot "$(outputs | head -n1)" "$picture" && "$check" whole "$picture" >/dev/null 2>&1
}

uncovered() { ! covered; }

# The idle mode as the user, with the session's variables, as $idle_mode;
# its exit code in $runtime/idle-status.
start_idle_mode() {
  local copy
  copy=$(user_copy "$fulmeno")
  chown -R "$user:" "$XDG_CONFIG_HOME"
  as_user
  (
    set +e
    "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="${host_bus:-}" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" \
      XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" ${WAYLAND_DEBUG:+WAYLAND_DEBUG=$WAYLAND_DEBUG} \
      "$copy" --idle --idle-after "$wait_seconds" 2>"$runtime/idle-stderr" &
    echo $! >"$runtime/idle-pid"
    wait $!
    echo $? >"$runtime/idle-status"
  ) &
  wait_for test -s "$runtime/idle-pid"
  idle_mode=$(cat "$runtime/idle-pid")
  background+=("$idle_mode")
}

idle_mode_ended_with() {
  wait_for test -s "$runtime/idle-status" && [ "$(cat "$runtime/idle-status")" = "$1" ]
}

# Fulmeno processes of the test user other than the idle mode: its savers.
savers() { pgrep -u "$user" -x "$(basename "$fulmeno")" | grep -vx "$idle_mode" | tr "\n" " " || true; }
no_saver_left() { [ -z "$(savers)" ]; }

# Runs a command as the user on the compositor's session bus.
on_bus() {
  as_user
  "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" "$@"
}

# ---- GNOME

gnome_idle_ms() {
  on_bus gdbus call --session --dest org.gnome.Mutter.IdleMonitor --object-path /org/gnome/Mutter/IdleMonitor/Core \
    --method org.gnome.Mutter.IdleMonitor.GetIdletime | sed -E 's/.*uint64 ([0-9]+).*/\1/'
}
idle_at_least() { [ "$(gnome_idle_ms)" -ge "$1" ]; }

has_owner() {
  on_bus gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
}

# start_stand_in TEMPLATE NAME: the python3-dbusmock template of tests/idle
# as the user on the session's bus, once it owns NAME.
start_stand_in() {
  local copy
  copy=$(user_copy "$stand_ins/$1.py")
  as_user
  "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" /usr/bin/python3 -m dbusmock --template "$copy" \
    >"$runtime/$1.log" 2>&1 &
  background+=($!)
  wait_for has_owner "$2"
}

# The stand-in gnome-session, holding or releasing an idle inhibitor.
start_session_manager() { start_stand_in gnome_session org.gnome.SessionManager; }
inhibit_idle() {
  on_bus gdbus call --session --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager \
    --method org.gnome.SessionManager.Inhibit test-video 0 "a video plays" 8 | sed -E 's/.*uint32 ([0-9]+).*/\1/'
}
uninhibit_idle() {
  on_bus gdbus call --session --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager \
    --method org.gnome.SessionManager.Uninhibit "$1" >/dev/null
}

# GNOME's idle source alone, printing its events into $runtime/probe.log.
start_probe() {
  local copy
  copy=$(user_copy "$probe")
  as_user
  (
    set +e
    "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" "$copy" $((wait_seconds * 1000)) >"$runtime/probe.log" 2>&1 &
    echo $! >"$runtime/probe-pid"
    wait $!
    echo $? >"$runtime/probe-status"
  ) &
  wait_for test -s "$runtime/probe-pid"
  background+=("$(cat "$runtime/probe-pid")")
}
probe_said() { [ "$(grep -cx "$1" "$runtime/probe.log")" -ge "$2" ]; }

# Waits until both the source and the idle mode see the user idle: the
# probe's idle number N and the saver covering the screen, and checks that
# the monitor's idle time was past the wait when they did.
both_idle() {  # both_idle N WHAT
  local seen=yes
  wait_for probe_said idle "$1" || { fail "$2: the GNOME source reported no idle (#$1): $(tr '\n' ' ' <"$runtime/probe.log")"; seen=""; }
  idle_at_least $((wait_seconds * 1000)) ||
    fail "$2: the source reported idle before the wait was over (idle for $(gnome_idle_ms) ms)"
  wait_for covered || { fail "$2: the saver did not cover the screen"; seen=""; }
  idle_at_least $((wait_seconds * 1000)) ||
    fail "$2: the saver started before the wait was over (idle for $(gnome_idle_ms) ms)"
  [ -n "$seen" ]
}

both_back() {  # both_back N WHAT
  local seen=yes
  wait_for probe_said back "$1" || { fail "$2: the GNOME source reported no return (#$1)"; seen=""; }
  wait_for no_saver_left || { fail "$2: a saver still runs: $(savers)"; seen=""; }
  # The compositor may still animate the closing window.
  wait_for uncovered || { fail "$2: the saver still covers the screen"; seen=""; }
  [ -n "$seen" ]
}

test_gnome() {
  new_case
  start_gnome 1280x720 || { fail "GNOME Shell did not start"; return; }
  start_session_manager || { fail "the stand-in gnome-session did not start"; return; }
  printf 'xRes=0\nyRes=0\nbpp=0\nlaptopmode=0\n' >"$settings"
  key x  # the user at the keyboard: the idle time starts again
  start_probe
  start_idle_mode
  wait_for grep -qx "source org.gnome.Mutter.IdleMonitor" "$runtime/probe.log" ||
    fail "GNOME source: not opened: $(cat "$runtime/probe.log")"
  if covered; then fail "GNOME: the saver covers the screen before the wait"; fi
  both_idle 1 "GNOME, first idle" && pass "GNOME: the saver starts after the wait and covers the screen"
  key x
  both_back 1 "GNOME, a key" && pass "GNOME: a key ends the saver"
  both_idle 2 "GNOME, idle again" && pass "GNOME: the next idle period starts it again"
  # Taken before the next idle period starts.
  local cookie
  cookie=$(inhibit_idle)
  pointer_move 40 30
  both_back 2 "GNOME, the pointer" && pass "GNOME: pointer motion ends the saver"
  # Held past the wait, with a margin for the idle mode to act (the monitor's
  # own clock, not ours). The stand-in offers no InhibitedActions, so GNOME
  # Shell does not hold its own watches: the hold is the idle mode's.
  wait_for idle_at_least $(((wait_seconds + 3) * 1000)) || fail "GNOME: the idle time never passed the wait"
  wait_for probe_said idle 3 || fail "GNOME source: no idle while the stand-in held its inhibitor (GNOME Shell held it)"
  if ! no_saver_left || covered; then fail "GNOME: the saver started while an inhibitor was held"
  else pass "GNOME: no start while gnome-session holds an idle inhibitor"; fi
  # The user idle past the wait: it starts at once.
  uninhibit_idle "$cookie"
  both_idle 3 "GNOME, inhibitor released" && pass "GNOME: the saver starts once the inhibitor is released"

  # GNOME Shell ends; dbus-run-session then ends its bus.
  pkill -TERM -P "$compositor" -x gnome-shell || kill -TERM "$compositor"
  if wait_for grep -qx gone "$runtime/probe.log" && wait_for test -s "$runtime/probe-status" &&
    [ "$(cat "$runtime/probe-status")" = 0 ]; then
    pass "GNOME source: the session gone is reported"
  else fail "GNOME source: the session's end not reported: $(tr '\n' ' ' <"$runtime/probe.log")"; fi
  if idle_mode_ended_with 0 && wait_for no_saver_left; then pass "GNOME gone: the idle mode ends with 0, no saver left"
  else fail "GNOME gone: status $(cat "$runtime/idle-status" 2>/dev/null), savers: $(savers), stderr: $(cat "$runtime/idle-stderr")"; fi
}

# ---- KWin

now() { date +%s.%N; }
# At least the wait has passed since the time given.
waited_since() { awk -v from="$1" -v to="$(now)" -v wait="$wait_seconds" 'BEGIN { exit !(to - from >= wait) }'; }

# Waits for the saver to cover the screen, and checks it came no earlier
# than the wait after the user's last input at $last_input.
kwin_idle() {  # kwin_idle WHAT
  wait_for covered || { fail "$1: the saver did not cover the screen"; return 1; }
  waited_since "$last_input" || { fail "$1: the saver started before the wait was over"; return 1; }
}

kwin_back() {  # kwin_back WHAT
  wait_for no_saver_left || { fail "$1: a saver still runs: $(savers)"; return 1; }
  wait_for uncovered || { fail "$1: the saver still covers the screen"; return 1; }
}

# The window of hold-idle-inhibitor (grey) is on the screen.
shows_holder() {
  local picture="$runtime/shot.ppm"
  screenshot "$(outputs | head -n1)" "$picture" &&
    /usr/bin/python3 -c 'import sys; from PIL import Image
sys.exit((128, 128, 128) not in Image.open(sys.argv[1]).convert("RGB").getdata())' "$picture"
}

# The user, at the keyboard (no saver in the way), sees that window.
user_sees_holder() { kwin_key x && wait_for no_saver_left && shows_holder; }

# The user's input, with its time.
kwin_key() { key "$1"; last_input=$(now); }
kwin_motion() { pointer_move "$1" "$2"; last_input=$(now); }

# An application asking through org.freedesktop.ScreenSaver, as $caller.
start_caller() {
  local copy
  copy=$(user_copy "$stand_ins/inhibit-screensaver.py")
  as_user
  "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" /usr/bin/python3 "$copy" >"$runtime/caller.log" 2>&1 &
  caller=$!
  background+=("$caller")
  wait_for grep -q "^holding" "$runtime/caller.log" || fail "KWin: Inhibit failed: $(cat "$runtime/caller.log")"
}

kwin_screensaver_requests() {
  kwin_key x
  wait_for no_saver_left || fail "KWin: a saver runs after a key: $(savers)"
  start_caller
  sleep $((wait_seconds + 3))
  if ! no_saver_left || covered; then fail "KWin: the saver started while an application's Inhibit was held"
  else pass "KWin: no start while an application's Inhibit is held (policy agent)"; fi
  kill -USR1 "$caller"
  wait_for grep -qx released "$runtime/caller.log" || fail "KWin: UnInhibit failed: $(cat "$runtime/caller.log")"
  kwin_idle "KWin, UnInhibit" && pass "KWin: UnInhibit lets the saver start"
  kwin_key x
  wait_for no_saver_left || fail "KWin: a saver runs after a key: $(savers)"
  start_caller
  sleep $((wait_seconds + 3))
  no_saver_left || fail "KWin: the saver started while a second Inhibit was held"
  kill "$caller"
  kwin_idle "KWin, the caller gone" && pass "KWin: the application quitting without UnInhibit lets the saver start"
}

test_kwin() {
  new_case
  start_kwin 1280 720 || { fail "KWin did not start"; return; }
  printf 'xRes=0\nyRes=0\nbpp=0\nlaptopmode=0\n' >"$settings"
  kwin_key x
  # The protocol messages show which idle notice the idle mode asked for.
  WAYLAND_DEBUG=1 start_idle_mode
  if covered; then fail "KWin: the saver covers the screen before the wait"; fi
  kwin_idle "KWin, first idle" && pass "KWin: the saver starts after the wait and covers the screen"
  if grep -q "ext_idle_notifier_v1[@#][0-9]*\.get_idle_notification" "$runtime/idle-stderr" &&
    ! grep -q "org_kde_kwin_idle[@#][0-9]*\.get_idle_timeout" "$runtime/idle-stderr"; then
    pass "KWin: ext_idle_notifier_v1 chosen over org_kde_kwin_idle"
  else fail "KWin: the idle mode did not ask ext_idle_notifier_v1 alone: $(grep -o "[a-z_]*idle[a-z_]*[@#][0-9]*\.[a-z_]*" "$runtime/idle-stderr" | sort -u | tr '\n' ' ')"; fi
  kwin_key x
  kwin_back "KWin, a key" && pass "KWin: a key ends the saver"
  kwin_idle "KWin, idle again" && pass "KWin: the next idle period starts it again"

  kwin_motion 40 30
  kwin_back "KWin, the pointer" && pass "KWin: pointer motion ends the saver"

  # A video player's inhibitor. KWin honours the inhibitor of a window it
  # shows: once the window is seen, a key starts an idle period it holds back.
  local copy inhibitor
  copy=$(user_copy "$holder")
  as_user
  "${as_user[@]}" WAYLAND_DISPLAY="$WAYLAND_DISPLAY" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" "$copy" >"$runtime/holder.log" 2>&1 &
  inhibitor=$!
  background+=("$inhibitor")
  wait_for grep -qx holding "$runtime/holder.log" || fail "KWin: no idle inhibitor: $(cat "$runtime/holder.log")"
  wait_for user_sees_holder || fail "KWin: the inhibitor's window never showed"
  kwin_key x
  wait_for no_saver_left || fail "KWin: a saver runs after a key: $(savers)"
  # Held past the wait, with a margin for the idle mode to act.
  sleep $((wait_seconds + 3))
  if ! no_saver_left || covered; then fail "KWin: the saver started while an idle inhibitor was held"
  else pass "KWin: no start while a Wayland idle inhibitor is held"; fi
  kill "$inhibitor"
  last_input=$(now)  # KWin counts afresh when the inhibitor goes
  kwin_idle "KWin, inhibitor released" && pass "KWin: the saver starts once the inhibitor is released"

  # Plasma's screen locker passes org.freedesktop.ScreenSaver's requests to
  # the policy agent, which starts after the idle mode (as PowerDevil may).
  if start_stand_in plasma_policy_agent org.kde.Solid.PowerManagement.PolicyAgent &&
    start_stand_in plasma_screen_locker org.freedesktop.ScreenSaver; then
    kwin_screensaver_requests
  else fail "KWin: Plasma's stand-ins did not start: $(cat "$runtime"/plasma_*.log)"; fi

  pkill -TERM -P "$compositor" -x kwin_wayland || kill -TERM "$compositor"
  if idle_mode_ended_with 0 && wait_for no_saver_left; then pass "KWin gone: the idle mode ends with 0, no saver left"
  else fail "KWin gone: status $(cat "$runtime/idle-status" 2>/dev/null), savers: $(savers), stderr: $(grep -v '^\[' "$runtime/idle-stderr" | tail -3)"; fi
}

run_tests "$@"
echo "all idle checks on GNOME and KWin passed"
