#!/usr/bin/env bash
# Fulmeno under Debian's xscreensaver, as a user would set it up: the daemon
# on a virtual display with Fulmeno as its only module, activated by
# xscreensaver-command. The bolts must cover the screen with no text of the
# daemon's (it writes "crashed" on a failed module), and deactivation must
# leave no Fulmeno process. xscreensaver refuses to run modules as root, so
# the daemon runs as the user fulmeno-test (made if missing), with a home in
# a temporary folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-packages.sh xscreensaver python3
scripts/build.sh

user=fulmeno-test
width=1024
height=768
failures=0
passes=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }
die() { echo "test-xscreensaver: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "must run as root, to run the daemon as $user"
if ! id "$user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
fi

work=$(mktemp -d)
chmod 755 "$work"
xvfb=""
daemon=""
cleanup() {
  # The daemon first, then its display, which ends any module left over.
  [ -n "$daemon" ] && kill "$daemon" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program where the test user can run it.
mkdir -p "$work/bin"
install -m 755 build/fulmeno "$work/bin/fulmeno"
program="$work/bin/fulmeno"

home="$work/home"
mkdir -p "$home/.config/fulmeno"
# Many bolts at once, so a few screenshots show them across the screen.
printf 'xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\nnr_of_thunders=40\nchance_of_new_thunder=20\n' \
  >"$home/.config/fulmeno/fulmeno.ini"
# Fulmeno as the only module; no fading, splash, lock or power saving that
# would change what the screen shows.
cat >"$home/.xscreensaver" <<EOF2
mode:		one
selected:	0
timeout:	1:00:00
cycle:		0:00:00
lock:		False
fade:		False
unfade:		False
splash:		False
dpmsEnabled:	False
grabDesktopImages:	False
programs:	$program --root \\n
EOF2
chown -R "$user:" "$home"

Xvfb -displayfd 9 -screen 0 "${width}x${height}x24" -nolisten tcp -noreset 9>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n1 "$work/display")"

as_user() {
  runuser -u "$user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" DISPLAY="$display" LANG=C.UTF-8 "$@"
}

as_user xscreensaver -no-splash -verbose >"$work/daemon.log" 2>&1 &
daemon=$!
for _ in $(seq 100); do
  as_user xscreensaver-command -time >/dev/null 2>&1 && break
  sleep 0.1
done
as_user xscreensaver-command -time >/dev/null 2>&1 || die "the daemon did not start:"$'\n'"$(cat "$work/daemon.log")"

module_running() { pgrep -u "$user" -f "^$program --root" >/dev/null; }

as_user xscreensaver-command -activate >/dev/null
for _ in $(seq 100); do
  module_running && break
  sleep 0.1
done
module_running && pass "the daemon started Fulmeno" || fail "the daemon did not start Fulmeno"

# Bolts take under a second to grow to the bottom; several screenshots over
# a few seconds must together show them everywhere.
sleep 1.5
shots=()
for i in 1 2 3 4 5 6; do
  DISPLAY="$display" import -window root -depth 8 "$work/shot$i.ppm"
  shots+=("$work/shot$i.ppm")
  sleep 0.4
done
if python3 scripts/check-cover.py "${shots[@]}"; then
  pass "bolts in the fade's colours cover the ${width}x${height} screen, nothing else drawn"
else
  mkdir -p build/test-xscreensaver
  convert "${shots[-1]}" build/test-xscreensaver/screen.png
  fail "the screen under the daemon (last screenshot: build/test-xscreensaver/screen.png)"
fi
module_running && pass "Fulmeno still runs after the screenshots" || fail "Fulmeno ended while active"

as_user xscreensaver-command -deactivate >/dev/null
for _ in $(seq 50); do
  module_running || break
  sleep 0.1
done
module_running && fail "a Fulmeno process is left after -deactivate: $(pgrep -a -u "$user" fulmeno)" \
  || pass "deactivation leaves no Fulmeno process"

as_user xscreensaver-command -exit >/dev/null 2>&1 || true
sleep 0.5
if grep -iE "crash|fulmeno.*(exited|terminated|signal)|error|occured" "$work/daemon.log" >"$work/trouble"; then
  fail "the daemon's log tells of trouble:"$'\n'"$(cat "$work/trouble")"
else
  pass "the daemon's log shows no crash or failed exit"
fi
[ "$failures" -eq 0 ] || { echo "--- daemon log" >&2; tail -n 40 "$work/daemon.log" >&2; }

echo "xscreensaver: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
