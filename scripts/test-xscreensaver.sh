#!/usr/bin/env bash
# Fulmeno under Debian's xscreensaver, from the installed package, as a new
# user would set it up: on an account that never ran xscreensaver, the
# README's step (fulmeno-xscreensaver-setup) lists Fulmeno, and the daemon
# runs it when selected: bolts across the screen and no text of the daemon's
# (it writes "crashed" on a failed module). --select makes it the only
# screensaver, which the daemon runs without being told which. Then the
# module runs with the options its settings dialog passes, taken from
# fulmeno.xml, and deactivation leaves no Fulmeno process. Last, --remove
# takes it out of the list, and after the package is removed the daemon
# no longer lists it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-packages.sh dpkg-dev xscreensaver imagemagick python3
scripts/build.sh
source scripts/hosts-lib.sh

install_package
start_display 800x600
write_settings_with_many_bolts

# The README's step, on an account without ~/.xscreensaver; a second run
# changes nothing.
as_user fulmeno-xscreensaver-setup >"$work/setup.log" 2>&1 || fail "fulmeno-xscreensaver-setup: $(cat "$work/setup.log")"
cp "$home/.xscreensaver" "$work/first"
as_user fulmeno-xscreensaver-setup >/dev/null 2>&1 && cmp -s "$home/.xscreensaver" "$work/first" \
  && pass "fulmeno-xscreensaver-setup made ~/.xscreensaver, and a second run changes nothing" \
  || fail "a second fulmeno-xscreensaver-setup changed ~/.xscreensaver"
# Fulmeno's place in the list: entries end in \n.
position=$(awk '/^programs:/ { f = 1 } f { print } f && !/\\$/ { exit }' "$home/.xscreensaver" \
  | grep -o '\\n' | wc -l)
grep -q "fulmeno --root" "$home/.xscreensaver" && [ "$position" -gt 1 ] \
  && pass "Fulmeno is entry $position of the programs list" || fail "Fulmeno is not in ~/.xscreensaver"

# A file the user already has keeps everything else; only the list grows.
mkdir -p "$work/own"
printf 'mode:\tone\nselected:\t1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tgears --root\t\\n\n\nlock:\tFalse\n' \
  >"$work/own/.xscreensaver"
printf 'mode:\tone\nselected:\t1\nprograms:\t\t\\\n\t\tmaze --root\t\\n\\\n- GL:\t\tgears --root\t\\n\\\n\t\t\t\tfulmeno --root\t\t\t\t    \\n\n\nlock:\tFalse\n' \
  >"$work/own-expected"
chmod 600 "$work/own/.xscreensaver"
chown -R "$host_user:" "$work/own"
runuser -u "$host_user" -- env HOME="$work/own" fulmeno-xscreensaver-setup >/dev/null \
  && cmp -s "$work/own/.xscreensaver" "$work/own-expected" && [ "$(stat -c %a "$work/own/.xscreensaver")" = 600 ] \
  && pass "an existing ~/.xscreensaver gains only Fulmeno's line and keeps its mode" \
  || fail "fulmeno-xscreensaver-setup made of an existing file:"$'\n'"$(diff "$work/own-expected" "$work/own/.xscreensaver")"

daemon=""
start_daemon() {
  as_user xscreensaver --no-splash --verbose >>"$work/daemon.log" 2>&1 &
  daemon=$!
  background+=("$daemon")
  wait_for 30 as_user xscreensaver-command --time || die "the daemon did not start:"$'\n'"$(cat "$work/daemon.log")"
}
stop_daemon() {
  as_user xscreensaver-command --exit >/dev/null 2>&1 || true
  wait_for 10 bash -c "! kill -0 $daemon" || kill "$daemon" 2>/dev/null || true
}
module_running() { pgrep -u "$host_user" -f "^fulmeno --root" >/dev/null; }

# The README's step that makes Fulmeno the only screensaver.
as_user fulmeno-xscreensaver-setup --select >"$work/setup.log" 2>&1 \
  || fail "fulmeno-xscreensaver-setup --select: $(cat "$work/setup.log")"
grep -qxE "mode:[[:space:]]+one" "$home/.xscreensaver" \
  && grep -qxE "selected:[[:space:]]+$((position - 1))" "$home/.xscreensaver" \
  && pass "--select sets mode one and selected $((position - 1))" \
  || fail "--select left:"$'\n'"$(grep -E "^(mode|selected):" "$home/.xscreensaver")"

start_daemon
as_user xscreensaver-command --activate >/dev/null
wait_for 30 module_running && pass "the daemon runs Fulmeno, the only screensaver: $(pgrep -a -u "$host_user" -x fulmeno)" \
  || fail "the daemon did not start Fulmeno after --select"
sleep 1.5
expect_bolts_cover_screen xscreensaver
module_running && pass "Fulmeno still runs after the screenshots" || fail "Fulmeno ended while active"
as_user xscreensaver-command --deactivate >/dev/null
wait_for 10 bash -c "! pgrep -u $host_user -x fulmeno" && pass "deactivation leaves no Fulmeno process" \
  || fail "a Fulmeno process is left after --deactivate: $(fulmeno_pids)"
stop_daemon

# What xscreensaver-settings writes when the dialog's controls are moved:
# the description's command with each control's argument. Every number at
# a value of its own range (the count and the speed at their highest, many
# new bolts), the check box left off.
options=$(/usr/bin/python3 - /usr/share/xscreensaver/config/fulmeno.xml <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
words = [root.find("command").get("arg")]
chosen = {"count": "high", "newbolts": "default", "speed": "high"}
for number in root.iter("number"):
    value = number.get(chosen[number.get("id")])
    if number.get("id") == "newbolts":
        value = "5"
    words.append(number.get("arg").replace("%", value))
print(" ".join(words))
PY
)
sed -i "s|fulmeno --root|fulmeno $options|" "$home/.xscreensaver"
start_daemon
as_user xscreensaver-command --select "$position" >/dev/null
wait_for 30 pgrep -u "$host_user" -fx "fulmeno $options" \
  && pass "the daemon runs fulmeno $options" || fail "the daemon did not run fulmeno $options"
sleep 1.5
expect_bolts_cover_screen "xscreensaver, with the dialog's options"
as_user xscreensaver-command --deactivate >/dev/null
wait_for 10 bash -c "! pgrep -u $host_user -x fulmeno" && pass "deactivation leaves no Fulmeno process" \
  || fail "a Fulmeno process is left after --deactivate: $(fulmeno_pids)"
stop_daemon

# While it shuts down after a deactivation, the daemon's drawing process
# calls a module that ended cleanly, with status 0, "abnormal" too.
if grep -iE "crash|fulmeno.*(exited|terminated|signal)|error|occured" "$work/daemon.log" \
  | grep -v "exited abnormally with status 0$" >"$work/trouble"; then
  fail "the daemon's log tells of trouble:"$'\n'"$(cat "$work/trouble")"
else
  pass "the daemon's log shows no crash or failed exit"
fi

# The README's step before removing the package, then the removal: the
# daemon must not list Fulmeno any more (it would show a box saying that
# "fulmeno" is not installed).
sed -i "s|fulmeno $options|fulmeno --root|" "$home/.xscreensaver"
as_user fulmeno-xscreensaver-setup --remove >"$work/setup.log" 2>&1 \
  || fail "fulmeno-xscreensaver-setup --remove: $(cat "$work/setup.log")"
! grep -q fulmeno "$home/.xscreensaver" && grep -qxE "mode:[[:space:]]+random" "$home/.xscreensaver" \
  && grep -qxE "selected:[[:space:]]+-1" "$home/.xscreensaver" \
  && pass "--remove takes Fulmeno out of the list and sets mode random" \
  || fail "--remove left:"$'\n'"$(grep -E "fulmeno|^(mode|selected):" "$home/.xscreensaver")"
dpkg_waiting -r fulmeno >/dev/null && package_installed="" || fail "dpkg -r fulmeno failed"
as_user xscreensaver --no-splash --verbose >"$work/after-removal.log" 2>&1 &
daemon=$!
background+=("$daemon")
wait_for 30 as_user xscreensaver-command --time || die "the daemon did not start after the removal"
# Fulmeno's old place in the list, where a stale entry would be: the daemon
# would fork it within a few seconds.
selected=$(as_user xscreensaver-command --select "$position" 2>&1 || true)
wait_for 10 grep -q forked "$work/after-removal.log" || true
# The daemon names a module it runs as "fulmeno ..." or (fulmeno); the test
# user's name holds the word too.
mentions='"fulmeno[ "]|\(fulmeno\)'
if grep -qE "$mentions" "$work/after-removal.log"; then
  fail "after the removal the daemon still runs Fulmeno:"$'\n'"$(grep -E "$mentions" "$work/after-removal.log")"
else
  pass "after --remove and dpkg -r the daemon no longer lists Fulmeno (--select $position: $selected)"
fi
stop_daemon

[ "$failures" -eq 0 ] || { echo "--- daemon log" >&2; tail -n 40 "$work/daemon.log" >&2; }
finish
