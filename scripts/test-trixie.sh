#!/usr/bin/env bash
# Today's desktops: Fulmeno built and its host tests run in a Debian 13
# (trixie) chroot made by debootstrap from this machine's Debian mirror,
# against sway 1.10, weston 14, KWin 6.3, GNOME Shell 48 and the X11
# daemons of Debian 13 (xscreensaver, xfce4-screensaver, xsecurelock).
# The chroot is kept in $FULMENO_CACHE (~/.cache/fulmeno) for the next run;
# the test users get uids this machine does not use, since a clean-up by
# user in the chroot reaches the host's processes too.
# Usage: test-trixie.sh [COMMAND...]
# With a command (e.g. scripts/test-wayland.sh build/fulmeno test_weston_xdg_shell;
# the words are read by bash there) it builds and runs only that in the
# chroot, from the checkout's root.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root (debootstrap, mounts, chroot)" >&2; exit 1; }
"$here/install-packages.sh" debootstrap rsync >/dev/null

cache=${FULMENO_CACHE:-$HOME/.cache/fulmeno}
root="$cache/trixie"
prefix=${FULMENO_TEST_USER_PREFIX:-fulmeno}
wayland_user=${FULMENO_WAYLAND_USER:-$prefix-wayland}
host_user=${FULMENO_HOST_USER:-$prefix-host}
mkdir -p "$cache"

# The lane's selection: what differs on today's desktops, within about ten
# minutes once the chroot is cached. On sway 1.10 two outputs and a key
# through its virtual keyboard, fractional scale (new there), swayidle on
# ext_idle_notifier_v1 alone, the protocol rules in libwayland 1.23's trace;
# weston 14 headless (its panel) and on X11 (input); KWin 6.3 nested on
# Xvfb; GNOME Shell 48 with monitors removed and added. The idle mode on
# sway, Xvfb, GNOME and KWin, and beside xscreensaver. The X11 daemons that
# changed: xscreensaver 6.09, xfce4-screensaver 4.18 (new), xsecurelock 1.9.
# Left to Debian 12's lane: what only the program decides (run.sh, chosen
# sizes, signals, autostart files, the idle loop's wake-ups) and
# mate-screensaver, 1.26 in both (scripts/test-trixie.sh
# scripts/test-mate-screensaver.sh runs it here).
lane=(
  "scripts/test-wayland.sh build/fulmeno test_two_outputs_each_with_own_bolts_and_escape
     test_fractional_scale_at_own_pixels_and_followed test_swayidle_recipe test_protocol_rules_in_the_trace
     test_weston_xdg_shell test_weston_x11_button_and_escape test_kwin_button_and_escape
     test_gnome_button_monitors_and_escape"
  "scripts/test-idle.sh build/fulmeno test_sway_idle_cycle test_sway_inhibitor_holds_the_saver_back
     test_x11_idle_cycle test_enable_refused_where_xscreensaver_hosts_fulmeno"
  "scripts/test-idle-desktops.sh build/fulmeno build/tests/gnome-idle-probe build/tests/hold-idle-inhibitor"
  "scripts/test-xscreensaver.sh"
  "scripts/test-xfce4-screensaver.sh"
  "scripts/test-xsecurelock.sh"
)
[ $# -eq 0 ] || lane=("$*")
# What those run: the program, its package's manual pages, the idle tests'
# helpers; the unit tests stay on the main lane.
build_targets="fulmeno compressed_docs gnome-idle-probe hold-idle-inhibitor"

# ---- Mounts: each one made here is listed, and only those are unmounted.
mounted=()
mount_in() {  # mount_in TARGET MOUNT-ARGUMENT...
  mount "${@:2}" "$1"
  mounted+=("$1")
  # Nothing mounted below it may reach the host's own mounts.
  mount --make-private "$1"
}

# Mounts below a folder of ours that an earlier run (killed before it could
# clean up) or debootstrap left, deepest first.
mounts_under() {
  awk -v dir="$1/" 'index($5 "/", dir) == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

# Processes whose root is the chroot: started by this lane, never the host's.
end_chroot_processes() {
  local pid signal
  for signal in TERM KILL; do
    for pid in $(ls /proc | grep -x '[0-9]*'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$1" ] && kill "-$signal" "$pid" 2>/dev/null || true
    done
    [ "$signal" = KILL ] || sleep 1
  done
}

unmount_all() {
  local i target
  end_chroot_processes "$root"
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount --lazy "${mounted[i]}" || true
  done
  mounted=()
  for target in $(mounts_under "$root.new"); do umount --lazy "$target" || true; done
}

child=""
cleanup() {
  [ -z "$child" ] || kill "$child" 2>/dev/null || true
  unmount_all
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# One lane at a time on the chroot; whoever holds the lock owns its mounts.
exec 9>"$cache/trixie.lock"
flock 9
for target in $(mounts_under "$root"); do umount --lazy "$target"; done
[ ! -d "$root" ] || end_chroot_processes "$root"

# This machine's Debian mirror, which the chroot uses as well.
debian_mirror() {
  local mirror=""
  [ -r /etc/apt/sources.list.d/debian.sources ] &&
    mirror=$(awk '$1 == "URIs:" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources)
  [ -n "$mirror" ] || [ ! -r /etc/apt/sources.list ] ||
    mirror=$(awk '$1 == "deb" && $0 !~ /security/ { print ($2 ~ /^\[/ ? $3 : $2); exit }' /etc/apt/sources.list)
  echo "${mirror:-http://deb.debian.org/debian}"
}

make_chroot() {
  local new="$root.new"
  [ -z "$(mounts_under "$new")" ] || { echo "$0: $new still has mounts" >&2; exit 1; }
  rm -rf "$new"
  echo "test-trixie: making the Debian 13 chroot in $root" >&2
  debootstrap --variant=minbase trixie "$new" "$(debian_mirror)" >"$cache/debootstrap.log" 2>&1 ||
    { tail -n 20 "$cache/debootstrap.log" >&2; exit 1; }
  # Packages installed there start no services.
  printf '#!/bin/sh\nexit 101\n' >"$new/usr/sbin/policy-rc.d"
  chmod 755 "$new/usr/sbin/policy-rc.d"
  [ -z "$(mounts_under "$new")" ] || { echo "$0: debootstrap left mounts in $new" >&2; exit 1; }
  mv "$new" "$root"
}
[ -x "$root/usr/bin/apt-get" ] || make_chroot

# sway cannot allocate its buffers without a /dev/shm open to all.
mount_in "$root/proc" -t proc proc
mount_in "$root/sys" -t sysfs sysfs
mount_in "$root/dev" --bind /dev
mount_in "$root/dev/pts" --bind /dev/pts
mount_in "$root/dev/shm" -t tmpfs -o mode=1777 tmpfs
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# GNOME Shell and KWin in here take turns with the host's (wayland-hosts.sh).
heavy_lock=${FULMENO_HEAVY_LOCK:-/tmp/fulmeno-heavy-compositors.lock}
touch "$heavy_lock" "$root/tmp/fulmeno-heavy-compositors.lock"
mount_in "$root/tmp/fulmeno-heavy-compositors.lock" --bind "$heavy_lock"

in_chroot() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 FULMENO_NO_RECOMMENDS=1 FULMENO_BUILD_TARGETS="$build_targets" FULMENO_WAYLAND_USER="$wayland_user" FULMENO_HOST_USER="$host_user" \
    ${FULMENO_WAYLAND_PATIENCE:+FULMENO_WAYLAND_PATIENCE=$FULMENO_WAYLAND_PATIENCE} "$@"
}

# A uid (and gid) that neither this machine nor the chroot uses, and that no
# process runs as.
free_id() {
  local id=$1
  while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null || grep -q "^[^:]*:[^:]*:$id:" \
    "$root/etc/passwd" "$root/etc/group" || pgrep -U "$id" >/dev/null || pgrep -u "$id" >/dev/null; do
    id=$((id + 1))
  done
  echo "$id"
}

# The test users, made afresh: the host may have taken a uid since.
make_test_user() {
  local id
  in_chroot userdel "$1" >/dev/null 2>&1 || true
  in_chroot groupdel "$1" >/dev/null 2>&1 || true
  # From a place of the chroot's own: two caches' lanes run side by side.
  id=$(free_id $((62000 + $(echo "$root" | cksum | cut -d' ' -f1) % 100 * 20)))
  in_chroot groupadd --key GID_MAX=65000 --gid "$id" "$1"
  in_chroot useradd --key UID_MAX=65000 --uid "$id" --gid "$id" --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$1"
}
make_test_user "$wayland_user"
make_test_user "$host_user"

# The checkout as it is, without its builds. The chroot's own build is kept:
# files whose content changed are copied with the time of the copy, newer
# than the build (a checkout's own times may be older), and only what they
# touch is built again.
mkdir -p "$root/root/fulmeno"
rsync --recursive --links --perms --checksum --delete --exclude=/.git --exclude='/build*' \
  "$checkout/" "$root/root/fulmeno/"

# Runs a command in the chroot from the checkout's root, in the background,
# so a signal reaches the traps at once.
run_step() {
  in_chroot sh -c 'cd /root/fulmeno && exec "$@"' sh "$@" &
  child=$!
  wait "$child"
}

# Read whole before it runs: a checkout changed meanwhile changes nothing.
main() {
  started=$SECONDS
  run_step scripts/install-deps.sh
  # The chroot is the cache: its downloaded packages need not be kept too.
  run_step apt-get clean
  run_step bash -c 'set -o pipefail; scripts/build.sh 2>&1 | tee build.log' || { echo "test-trixie: the build failed" >&2; exit 1; }
  if grep -q "warning:" "$root/root/fulmeno/build.log"; then
    grep "warning:" "$root/root/fulmeno/build.log" >&2
    echo "test-trixie: the build gave warnings" >&2
    exit 1
  fi
  echo "test-trixie: built with $(in_chroot gcc --version | head -n1) in $((SECONDS - started)) s"

  passed=0
  failed=0
  for step in "${lane[@]}"; do
    step=$(echo $step)
    echo "test-trixie: $step" >&2
    begun=$SECONDS
    if run_step bash -c "$step"; then
      passed=$((passed + 1))
      echo "test-trixie: passed in $((SECONDS - begun)) s: $step" >&2
    else
      failed=$((failed + 1))
      echo "test-trixie: FAILED in $((SECONDS - begun)) s: $step" >&2
    fi
  done
  echo "trixie: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
main; exit
