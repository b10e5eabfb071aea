#!/usr/bin/env bash
# Fulmeno as xsecurelock's saver, from the installed package, exactly as the
# README says. Bolts must cover the screen and keep running behind the
# password prompt; when the prompt closes, xsecurelock's reset (SIGUSR1)
# must clear the window and leave Fulmeno running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-packages.sh dpkg-dev xsecurelock xdotool imagemagick python3
scripts/build.sh
source scripts/hosts-lib.sh

# Tall, so that a bolt takes a while to cross it.
height=1200
install_package
start_display "640x$height"
mkdir -p "$home/.config/fulmeno"
# Six bolts at most, started a few times a second: the pool seldom fills,
# so bolts live long enough to cross the tall screen.
printf 'xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\nnr_of_thunders=6\nchance_of_new_thunder=2\n' \
  >"$home/.config/fulmeno/fulmeno.ini"
chown -R "$host_user:" "$home"

as_user XSECURELOCK_SAVER=/usr/bin/fulmeno XSECURELOCK_SAVER_RESET_ON_AUTH_CLOSE=1 xsecurelock \
  >"$work/locker.log" 2>&1 &
background+=($!)
wait_for 30 fulmeno_running && pass "xsecurelock started Fulmeno: $(pgrep -a -u "$host_user" -x fulmeno)" \
  || { fail "xsecurelock did not start Fulmeno:"$'\n'"$(cat "$work/locker.log")"; finish; exit 1; }
sleep 1.5
expect_bolts_cover_screen xsecurelock

# The reset is judged on a frozen saver: stopped (SIGSTOP) while its
# screen shows bolts that will take a while to finish, signalled, then let
# run in short pulses, stopped again for each screenshot. Bolts grow with
# the time that passes, one row a millisecond, plus a few rows of catch-up
# after each stop. A screen with no bolt deeper than the rows grown since
# the signal shows only new bolts: before the saver has run long enough to
# grow its deepest bolt to the bottom (or new ones down to where it was),
# only the reset gets there. A full pool drops its oldest bolt for a new
# one, never all the others with it. A pulse that a loaded machine
# stretches past that means another try, never a verdict.
pulse_catch_up=17

# The pulses are short: only shell builtins between the continue and the
# stop, no process started.
mkfifo "$work/never"
exec 9<>"$work/never"
pause() { read -r -t "$1" -u 9 _ || true; }
now_ms() { now=$((${EPOCHREALTIME/./} / 1000)); }
is_stopped() {
  local state=""
  read -r _ _ state _ <"/proc/$1/stat" 2>/dev/null
  [ "$state" = T ]
}
# SIGUSR1 waiting to be taken, sent to the process or one of its threads.
usr1_pending() {
  local mask
  for mask in $(awk '/^(SigPnd|ShdPnd):/ {print $2}' "/proc/$1/status"); do
    (((16#$mask >> 9) & 1)) && return 0
  done
  return 1
}
freeze() {
  local i
  kill -STOP "$1"
  for ((i = 0; i < 10000; i++)); do
    is_stopped "$1" && break
    pause 0.001
  done
  is_stopped "$1" || fail "Fulmeno ($1) did not stop"
  now_ms
  frozen_at=$now
}
thaw() { kill -CONT "$1"; }
# Lit pixels and the lowest lit row of the frozen saver's screen; requests
# it sent before it stopped reach the server first.
measure_frozen() {
  sleep 0.1
  read -r lit lowest < <(measure_screen)
}

# Stops the saver at a screen whose deepest bolt has a good way to go, and
# not far to come from the top: sets lit and lowest (the deepest row).
freeze_with_bolts_halfway() {
  for _ in $(seq 200); do
    freeze "$1"
    measure_frozen
    [ "$lit" -ge 300 ] && [ "$lowest" -ge $((height / 3)) ] && [ "$lowest" -le $((height * 2 / 3)) ] && return 0
    thaw "$1"
    sleep 0.05
  done
  return 1
}

# Lets the frozen saver run in pulses until a screenshot no longer shows
# its deepest bolt, or until it has run long enough for that to happen
# without a reset. Sets cleared (empty when it did not) and budget.
run_in_pulses() {
  local pid=$1 deepest=$2 limit=$3 started
  budget=0
  cleared=""
  while [ "$budget" -lt "$limit" ]; do
    # A stop of 100 ms or more counts as a stall: the catch-up is a few rows.
    while now_ms && [ $((now - frozen_at)) -lt 150 ]; do sleep 0.05; done
    now_ms
    started=$now
    thaw "$pid"
    pause 0.01
    freeze "$pid"
    budget=$((budget + frozen_at - started + pulse_catch_up))
    [ "$budget" -lt "$limit" ] || return 0
    measure_frozen
    # Only new bolts left: none deeper than the rows grown since the signal.
    if [ "$lowest" -lt "$deepest" ] && [ "$lowest" -le "$budget" ]; then
      cleared="$lit bolt pixels down to row $lowest after $budget ms of running"
      return 0
    fi
  done
}

# Readies the reset with the first command given, sends it with the second
# (both given the frozen pid) and judges it: the deepest bolt gone while the
# saver has run too short for it to finish, then new bolts growing deep
# again, from the same process.
expect_reset() {
  local what=$1 pid=$2 prepare=$3 send=$4 attempt limit deepest before
  for attempt in 1 2 3 4 5 6; do
    "$prepare" "$pid"
    freeze_with_bolts_halfway "$pid" || { fail "$what: Fulmeno never showed bolts halfway down"; thaw "$pid"; return; }
    before="$lit bolt pixels down to row $lowest"
    deepest=$lowest
    limit=$((lowest < height - lowest ? lowest : height - lowest))
    "$send" "$pid"
    wait_for 20 usr1_pending "$pid" || { fail "$what: no SIGUSR1 reached Fulmeno"; thaw "$pid"; return; }
    run_in_pulses "$pid" "$deepest" "$limit"
    thaw "$pid"
    [ -n "$cleared" ] && break
    echo "$what: try $attempt inconclusive ($budget ms of running reached $limit)" >&2
  done
  if [ -n "$cleared" ]; then
    pass "$what cleared the window (before: $before; then $cleared)"
  else
    fail "$what did not clear the window: the bolts of $before stayed"
  fi
  wait_for 30 deep_bolts && pass "new bolts grow after $what" \
    || fail "after $what no bolt grew past row $((height / 3)): $(measure_screen)"
  if [ "$(fulmeno_pids)" = "$pid " ]; then
    pass "Fulmeno keeps running after $what"
  else
    fail "after $what Fulmeno is \"$(fulmeno_pids)\", was \"$pid\":"$'\n'"$(tail -n 5 "$work/locker.log")"
  fi
}

deep_bolts() {
  read -r lit lowest < <(measure_screen)
  [ "$lowest" -ge $((height / 3)) ]
}
prompt_shown() { pgrep -u "$host_user" -x auth_x11 >/dev/null; }
open_prompt() {
  DISPLAY="$display" xdotool key space
  wait_for 20 prompt_shown || fail "no password prompt came up"
}
close_prompt() { DISPLAY="$display" xdotool key Escape; }
nothing_to_ready() { :; }
send_usr1() { kill -USR1 "$1"; }

# A key brings up the password prompt over the saver; a moment between
# bolts may show few, so the bolts are waited for.
many_bolts() {
  read -r lit _ < <(measure_screen)
  [ "$lit" -gt 500 ]
}
open_prompt
wait_for 20 many_bolts && fulmeno_running && pass "bolts go on behind the password prompt ($lit bolt pixels)" \
  || fail "behind the prompt: $lit bolt pixels, Fulmeno $(fulmeno_running && echo running || echo gone)"
pid=$(pgrep -u "$host_user" -x fulmeno | head -n1)
expect_reset "closing the prompt" "$pid" open_prompt close_prompt
# The same signal sent by hand.
expect_reset "SIGUSR1" "$pid" nothing_to_ready send_usr1
grep -qi "killed by signal\|error occured" "$work/locker.log" \
  && fail "xsecurelock's log tells of trouble:"$'\n'"$(cat "$work/locker.log")" \
  || pass "xsecurelock's log shows no failed saver"
finish
