#!/usr/bin/env bash
# Installs the packages that building, running and testing Fulmeno need,
# asking apt only when one of them is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  liballegro4-dev          # the game library
  libgtest-dev             # unit tests
  xvfb xdotool imagemagick # virtual display, input and screenshots for tests
  xdg-utils shared-mime-info file  # opening the settings file in configuration mode
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
