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

install_package
start_display 640x480
mkdir -p "$home/.config/fulmeno"
# Six bolts that rarely restart, so the screen fills with long bolts.
printf 'xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\nnr_of_thunders=6\nchance_of_new_thunder=5\n' \
  >"$home/.config/fulmeno/fulmeno.ini"
chown -R "$host_user:" "$home"

as_user XSECURELOCK_SAVER=/usr/bin/fulmeno XSECURELOCK_SAVER_RESET_ON_AUTH_CLOSE=1 xsecurelock \
  >"$work/locker.log" 2>&1 &
background+=($!)
wait_for 30 fulmeno_running && pass "xsecurelock started Fulmeno: $(pgrep -a -u "$host_user" -x fulmeno)" \
  || { fail "xsecurelock did not start Fulmeno:"$'\n'"$(cat "$work/locker.log")"; finish; exit 1; }
sleep 1.5
expect_bolts_cover_screen xsecurelock

# Many long bolts, as lit pixels of a bolt's colours; sets many_bolts to the
# count seen. A finished bolt clears the window, so the count is kept from
# the screenshot that showed it, not read again.
wait_for_many_bolts() {
  for _ in $(seq 100); do
    read -r many_bolts _ < <(measure_screen)
    [ "$many_bolts" -gt 3000 ] && return 0
    sleep 0.2
  done
  return 1
}

# The window must be nearly black just after the reset, and Fulmeno the
# same process a second later.
expect_reset() {
  local before=$1 pids=$2 after
  read -r after _ < <(measure_screen)
  sleep 1
  if [ "$(fulmeno_pids)" = "$pids" ]; then
    pass "Fulmeno keeps running after $3"
  else
    fail "after $3 Fulmeno is \"$(fulmeno_pids)\", was \"$pids\":"$'\n'"$(tail -n 5 "$work/locker.log")"
  fi
  [ "$before" -gt 3000 ] && [ "$after" -lt $((before / 3)) ] \
    && pass "$3 cleared the window ($before bolt pixels before, $after just after)" \
    || fail "$3 did not clear the window: $before bolt pixels before, $after just after"
}

# A key brings up the password prompt over the saver.
DISPLAY="$display" xdotool key space
sleep 1
read -r lit _ < <(measure_screen)
[ "$lit" -gt 500 ] && fulmeno_running && pass "bolts go on behind the password prompt ($lit bolt pixels)" \
  || fail "behind the prompt: $lit bolt pixels, Fulmeno $(fulmeno_running && echo running || echo gone)"
wait_for_many_bolts
before=$many_bolts
pids=$(fulmeno_pids)
DISPLAY="$display" xdotool key Escape
expect_reset "$before" "$pids" "closing the prompt"

# The same signal sent by hand.
wait_for_many_bolts
before=$many_bolts
pids=$(fulmeno_pids)
kill -USR1 $pids
expect_reset "$before" "$pids" "SIGUSR1"
grep -qi "killed by signal\|error occured" "$work/locker.log" \
  && fail "xsecurelock's log tells of trouble:"$'\n'"$(cat "$work/locker.log")" \
  || pass "xsecurelock's log shows no failed saver"
finish
