# Sourced by the tests of screensaver hosts (test-xscreensaver.sh,
# test-mate-screensaver.sh, test-xsecurelock.sh). Each installs Fulmeno's
# Debian package as a user would, starts a virtual display, and runs the
# host as the unprivileged user fulmeno-test (FULMENO_HOST_USER; made if missing) with a home of
# its own in a temporary folder: xscreensaver refuses to run modules as root,
# and a fresh home is a fresh account. At exit the host, the display and the
# package go again.

host_user=${FULMENO_HOST_USER:-fulmeno-test}
failures=0
passes=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }
die() { echo "$(basename "$0"): $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "must run as root, to install the package and run the host as $host_user"
if ! id "$host_user" >/dev/null 2>&1; then
  useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$host_user"
fi

work=$(mktemp -d)
chmod 755 "$work"
home="$work/home"
mkdir -p "$home"
xvfb=""
display=""
package_installed=""
# Processes started in the background, ended at exit (last first).
background=()
cleanup() {
  local i
  for ((i = ${#background[@]} - 1; i >= 0; i--)); do
    kill "${background[i]}" 2>/dev/null || true
  done
  # What the hosts left behind (xsecurelock's placeholders, a D-Bus daemon):
  # the test user's processes on this test's display.
  local pid
  for pid in $(pgrep -u "$host_user" 2>/dev/null); do
    # A test may have stopped one (SIGSTOP): continued, it takes the TERM.
    grep -qzx "DISPLAY=$display" "/proc/$pid/environ" 2>/dev/null && kill "$pid" 2>/dev/null \
      && kill -CONT "$pid" 2>/dev/null || true
  done
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "$package_installed" ] && dpkg_waiting -r fulmeno >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# Runs dpkg, waiting while another apt or dpkg holds the lock.
dpkg_waiting() {
  local log="$work/dpkg.log"
  for _ in $(seq 120); do
    if dpkg "$@" >"$log" 2>&1; then return 0; fi
    grep -q "lock" "$log" || { cat "$log" >&2; return 1; }
    sleep 5
  done
  cat "$log" >&2
  return 1
}

# Builds the package from build/ and installs it system-wide.
install_package() {
  if dpkg-query -W -f='${Status}' fulmeno 2>/dev/null | grep -q "install ok installed"; then
    die "the fulmeno package is installed already; remove it first (dpkg -r fulmeno)"
  fi
  (cd build && cpack -G DEB -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
  local deb
  deb=$(find "$work/deb" -maxdepth 1 -name 'fulmeno_*.deb' | head -n1)
  [ -n "$deb" ] || die "cpack made no .deb"
  package_installed=yes
  dpkg_waiting -i "$deb" >/dev/null || die "dpkg -i $deb failed"
}

# A virtual display of the given size; sets display.
start_display() {
  Xvfb -displayfd 9 -screen 0 "$1x24" -nolisten tcp -noreset 9>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || die "Xvfb did not start: $(cat "$work/xvfb.log")"
  display=":$(head -n1 "$work/display")"
}

# Runs a command as the test user with a clean environment; VAR=value words
# before the command add to it.
as_user() {
  runuser -u "$host_user" -- env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" DISPLAY="$display" \
    LANG=C.UTF-8 "$@"
}

# Fulmeno's settings for the daemons' tests, in the test user's home: many
# bolts at once, so a few screenshots show them across the screen.
write_settings_with_many_bolts() {
  mkdir -p "$home/.config/fulmeno"
  printf 'xRes=800\nyRes=600\nbpp=0\nlaptopmode=0\ndoClearEveryFrame=0\nnr_of_thunders=40\nchance_of_new_thunder=20\n' \
    >"$home/.config/fulmeno/fulmeno.ini"
  chown -R "$host_user:" "$home"
}

# A session bus of the test user's own; on_session_bus runs a command as
# the user there.
start_session_bus() {
  bus="unix:path=$home/bus"
  as_user dbus-daemon --session --nofork --address="$bus" >"$work/bus.log" 2>&1 &
  background+=($!)
  wait_for 10 test -S "$home/bus" || die "the session bus did not start: $(cat "$work/bus.log")"
}
on_session_bus() { as_user DBUS_SESSION_BUS_ADDRESS="$bus" "$@"; }

# Polls a command until it succeeds, up to the given seconds.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

fulmeno_running() { pgrep -u "$host_user" -x fulmeno >/dev/null; }
fulmeno_pids() { pgrep -u "$host_user" -x fulmeno | tr '\n' ' '; }

# Screenshots over a few seconds that together must show bolts in the
# fade's colours across the whole screen and nothing else. A loaded machine
# grows fewer rows between them, so a set that does not yet cover the
# screen is followed by another, up to a few; a pixel of another colour in
# any of them fails at once.
expect_bolts_cover_screen() {
  local set i shots verdict="$work/cover.txt"
  for set in 1 2 3 4 5; do
    shots=()
    for i in 1 2 3 4 5 6; do
      DISPLAY="$display" import -window root -depth 8 "$work/shot$i.ppm"
      shots+=("$work/shot$i.ppm")
      sleep 0.4
    done
    if /usr/bin/python3 scripts/check-cover.py "${shots[@]}" 2>"$verdict"; then
      pass "bolts in the fade's colours cover the screen, nothing else drawn ($1)"
      return 0
    fi
    grep -q "not of a bolt's colour\|not an 8-bit\|truncated" "$verdict" && break
  done
  cat "$verdict" >&2
  local keep="build/$(basename "$0" .sh)"
  mkdir -p "$keep"
  convert "${shots[-1]}" "$keep/screen.png"
  fail "the screen under $1 (last screenshot: $keep/screen.png)"
}

# "LIT LOWEST" of one screenshot: bolt pixels and the lowest row holding one.
measure_screen() {
  DISPLAY="$display" import -window root -depth 8 "$work/measure.ppm"
  /usr/bin/python3 scripts/check-cover.py --measure "$work/measure.ppm"
}

finish() {
  echo "$(basename "$0" .sh): $passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}
