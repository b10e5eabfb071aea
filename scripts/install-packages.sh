#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet; asks apt only
# when one is missing. Usage: install-packages.sh [--no-recommends] PACKAGE...
# FULMENO_NO_RECOMMENDS=1 leaves out every package's recommends (the Debian 13
# chroot of test-trixie.sh, where only what the tests run is wanted).
set -euo pipefail

apt_options=()
if [ "${1:-}" = --no-recommends ]; then
  apt_options+=(--no-install-recommends)
  shift
elif [ -n "${FULMENO_NO_RECOMMENDS:-}" ]; then
  apt_options+=(--no-install-recommends)
fi

missing=()
for package in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-packages: not root and sudo is missing" >&2; exit 1; }
  sudo="sudo"
fi
# Another apt (a fresh machine's updates, another script) may hold the dpkg
# lock: wait for it a few minutes instead of failing at once.
lock_wait=(-o DPkg::Lock::Timeout=300)

# apt-get update ignores that timeout for the package lists' own lock, so it
# is retried while another update holds that lock.
update_package_lists() {
  local output attempt
  for attempt in $(seq 60); do
    if output=$($sudo apt-get "${lock_wait[@]}" update -qq 2>&1); then
      [ -z "$output" ] || echo "$output" >&2
      return 0
    fi
    if ! grep -q "Could not get lock" <<<"$output"; then
      echo "$output" >&2
      return 1
    fi
    [ "$attempt" -gt 1 ] || echo "install-packages: waiting for another apt to finish" >&2
    sleep 5
  done
  echo "$output" >&2
  return 1
}

echo "Installing: ${missing[*]}" >&2
update_package_lists || { echo "install-packages: apt-get update failed" >&2; exit 1; }
$sudo env DEBIAN_FRONTEND=noninteractive apt-get "${lock_wait[@]}" install -y -qq "${apt_options[@]}" "${missing[@]}" >/dev/null \
  || { echo "install-packages: installing ${missing[*]} failed" >&2; exit 1; }
