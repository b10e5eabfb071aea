#!/usr/bin/env bash
# Installs the named Debian packages that are not installed yet; asks apt only
# when one is missing. Usage: install-packages.sh [--no-recommends] PACKAGE...
set -euo pipefail

apt_options=()
if [ "${1:-}" = --no-recommends ]; then
  apt_options+=(--no-install-recommends)
  shift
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
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq >&2 || { echo "install-packages: apt-get update failed" >&2; exit 1; }
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${apt_options[@]}" "${missing[@]}" >/dev/null \
  || { echo "install-packages: installing ${missing[*]} failed" >&2; exit 1; }
