#!/usr/bin/env bash
# Fulmeno under xfce4-screensaver (Debian 13; not packaged in Debian 12),
# from the installed package: its theme chosen in xfconf as the settings
# dialog does, the daemon in a session bus of its own, --activate must show
# bolts across the screen and --deactivate leave no Fulmeno process. While
# it hosts Fulmeno, the idle mode refuses to be turned on beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-packages.sh dpkg-dev xfce4-screensaver xfconf dbus-x11 imagemagick python3
scripts/build.sh
source scripts/hosts-lib.sh

install_package
start_display 640x480
write_settings_with_many_bolts
start_session_bus

# What the settings dialog stores when Fulmeno is picked; no lock, so no
# unlock dialog covers the saver.
settings() {
  on_session_bus xfconf-query -c xfce4-screensaver -p /saver/mode -n -t int -s 2 &&
    on_session_bus xfconf-query -c xfce4-screensaver -p /saver/themes/list -n -a -t string -s screensavers-fulmeno &&
    on_session_bus xfconf-query -c xfce4-screensaver -p /lock/enabled -n -t bool -s false &&
    on_session_bus xfconf-query -c xfce4-screensaver -p /screensavers/fulmeno/arguments -n -t string \
      -s "$dialog_options"
}
# What its dialog stores when two of Fulmeno's controls are moved; the
# daemon appends them to the theme's command.
dialog_options="--count 40 --speed 7"
settings || die "xfconf-query could not store the settings"

on_session_bus xfce4-screensaver >"$work/xfce.log" 2>&1 &
background+=($!)
wait_for 30 on_session_bus xfce4-screensaver-command --query || die "xfce4-screensaver did not start:"$'\n'"$(cat "$work/xfce.log")"

on_session_bus xfce4-screensaver-command --activate >/dev/null
wait_for 30 fulmeno_running \
  && pass "xfce4-screensaver started Fulmeno: $(pgrep -a -u "$host_user" -x fulmeno | head -n1)" \
  || { fail "xfce4-screensaver did not start Fulmeno:"$'\n'"$(cat "$work/xfce.log")"; finish; exit 1; }
pgrep -u "$host_user" -fx "/usr/libexec/xscreensaver/fulmeno --root $dialog_options" >/dev/null \
  && pass "it runs the theme's command with the dialog's options" \
  || fail "it runs $(pgrep -a -u "$host_user" -x fulmeno), not the theme's command with $dialog_options"
sleep 1.5
expect_bolts_cover_screen xfce4-screensaver
fulmeno_running && pass "Fulmeno still runs after the screenshots" || fail "Fulmeno ended while active"

# xfconfd writes its file a while after a change; the idle mode reads it.
channel="$home/.config/xfce4/xfconf/xfce-perchannel-xml/xfce4-screensaver.xml"
wait_for 30 grep -q screensavers-fulmeno "$channel" || fail "xfconfd never wrote $channel"
code=0
said=$(on_session_bus fulmeno --idle --enable 2>&1) || code=$?
if [ "$code" -eq 2 ] && grep -q xfce4-screensaver <<<"$said" && [ ! -e "$home/.config/autostart/fulmeno-idle.desktop" ]; then
  pass "xfce4-screensaver hosting Fulmeno: --idle --enable says so, exit 2: $said"
else fail "xfce4-screensaver hosting Fulmeno: --idle --enable: exit $code, $said"; fi

on_session_bus xfce4-screensaver-command --deactivate >/dev/null
wait_for 10 bash -c "! pgrep -u $host_user -x fulmeno" \
  && pass "--deactivate leaves no Fulmeno process" \
  || fail "a Fulmeno process is left after --deactivate: $(fulmeno_pids)"
finish
