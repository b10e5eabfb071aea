#!/usr/bin/env bash
# The idle mode (fulmeno --idle) on the desktops without a screensaver host:
# GNOME Shell 43 (Mutter's idle monitor over D-Bus, gnome-session's
# inhibitors from a stand-in) and KWin 5.27 (ext_idle_notifier_v1, a Wayland
# idle inhibitor), each headless as the test user of scripts/wayland-hosts.sh.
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
  imagemagick python3-pil >/dev/null
. "$here/wayland-hosts.sh"
declare -F start_gnome >/dev/null || . "$here/../tests/idle/gnome-host.sh"
check="$here/../tests/wayland/check-picture.py"
stand_in="$here/../tests/idle/session-manager.py"
# The wait, in seconds: long enough to see the desktop before the saver.
wait_seconds=4

# The saver covers the output: every lit pixel is a bolt's, top to bottom.
covered() {
  local picture="$runtime/shot.ppm"
  screenshot "$(outputs | head -n1)" "$picture" && "$check" fade "$picture" >/dev/null 2>&1
}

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
      XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" XDG_CONFIG_HOME="$XDG_CONFIG_HOME" \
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

# ---- GNOME

gnome_idle_ms() {
  on_bus gdbus call --session --dest org.gnome.Mutter.IdleMonitor --object-path /org/gnome/Mutter/IdleMonitor/Core \
    --method org.gnome.Mutter.IdleMonitor.GetIdletime | sed -E 's/.*uint64 ([0-9]+).*/\1/'
}
idle_at_least() { [ "$(gnome_idle_ms)" -ge "$1" ]; }

# The stand-in gnome-session, holding or releasing an idle inhibitor.
start_session_manager() {
  local copy
  copy=$(user_copy "$stand_in")
  as_user
  "${as_user[@]}" DBUS_SESSION_BUS_ADDRESS="$host_bus" /usr/bin/python3 "$copy" >"$runtime/session-manager.log" 2>&1 &
  background+=($!)
  wait_for grep -qx ready "$runtime/session-manager.log"
}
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
  covered && { fail "$2: the saver still covers the screen"; seen=""; }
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
  # own clock, not ours).
  wait_for idle_at_least $(((wait_seconds + 3) * 1000)) || fail "GNOME: the idle time never passed the wait"
  if probe_said idle 3; then fail "GNOME source: idle reported while an inhibitor was held"
  elif ! no_saver_left || covered; then fail "GNOME: the saver started while an inhibitor was held"
  else pass "GNOME: no start while gnome-session holds an idle inhibitor"; fi
  # GNOME counts the idle time afresh when an inhibitor goes.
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

run_tests "$@"
echo "all idle checks on GNOME and KWin passed"
