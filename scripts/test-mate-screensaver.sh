#!/usr/bin/env bash
# Fulmeno under mate-screensaver, from the installed package: its theme is
# chosen with the README's gsettings commands, mate-screensaver runs in a
# session bus of its own, and mate-screensaver-command --activate must show
# bolts across the screen; --deactivate must leave no Fulmeno process.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-packages.sh dpkg-dev mate-screensaver dbus-x11 imagemagick python3
scripts/build.sh
source scripts/hosts-lib.sh

install_package
start_display 640x480
write_settings_with_many_bolts
start_session_bus

# The README's recipe; no lock, so no unlock dialog covers the saver.
on_session_bus gsettings set org.mate.screensaver mode single
on_session_bus gsettings set org.mate.screensaver themes "['screensavers-fulmeno']"
on_session_bus gsettings set org.mate.screensaver lock-enabled false
[ "$(on_session_bus gsettings get org.mate.screensaver themes)" = "['screensavers-fulmeno']" ] \
  || die "gsettings did not keep the theme: $(on_session_bus gsettings get org.mate.screensaver themes)"

on_session_bus mate-screensaver --no-daemon >"$work/mate.log" 2>&1 &
background+=($!)
wait_for 30 on_session_bus mate-screensaver-command --query || die "mate-screensaver did not start:"$'\n'"$(cat "$work/mate.log")"

on_session_bus mate-screensaver-command --activate >/dev/null
wait_for 30 fulmeno_running \
  && pass "mate-screensaver started Fulmeno: $(pgrep -a -u "$host_user" -x fulmeno | head -n1)" \
  || { fail "mate-screensaver did not start Fulmeno:"$'\n'"$(cat "$work/mate.log")"; finish; exit 1; }
sleep 1.5
expect_bolts_cover_screen mate-screensaver
fulmeno_running && pass "Fulmeno still runs after the screenshots" || fail "Fulmeno ended while active"

on_session_bus mate-screensaver-command --deactivate >/dev/null
wait_for 10 bash -c "! pgrep -u $host_user -x fulmeno" \
  && pass "--deactivate leaves no Fulmeno process" \
  || fail "a Fulmeno process is left after --deactivate: $(fulmeno_pids)"
finish
