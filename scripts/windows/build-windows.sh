#!/usr/bin/env bash
# Cross-builds the Windows screensaver build-windows/fulmeno.scr with Debian's
# mingw-w64: installs what is missing, builds the static Allegro once (kept in
# ~/.cache/fulmeno, or $FULMENO_CACHE), builds the program, then its setup
# program build-windows/fulmeno-setup.exe with NSIS, checks both files and
# prints the .scr's path on stdout. Extra arguments go to the CMake configure.
set -euo pipefail

REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$REPO_DIR/scripts/windows
BUILD_DIR=$REPO_DIR/build-windows

die() { echo "build-windows: $*" >&2; exit 1; }

# check-scr.py needs python3; the compilers, cmake and make are installed by
# build-allegro-windows.sh, which checks them on every run.
"$REPO_DIR/scripts/install-packages.sh" --no-recommends python3 python3-pefile nsis

prefix=$("$HERE/build-allegro-windows.sh" | tail -n 1) || die "building Allegro for Windows failed"
[ -f "$prefix/lib/liballeg.a" ] || die "no static Allegro in '$prefix'"

# The Allegro paths are given, not searched: CMake would keep the ones it
# found for an earlier prefix in its cache.
cmake -S "$REPO_DIR" -B "$BUILD_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$HERE/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DALLEGRO_MINGW_PREFIX="$prefix" \
    -DALLEGRO_INCLUDE_DIR="$prefix/include" \
    -DALLEGRO_LIBRARY="$prefix/lib/liballeg.a" "$@" >&2 \
    || die "configuring the Windows build failed"
cmake --build "$BUILD_DIR" -j "$(nproc)" >&2 || die "building fulmeno.scr failed"

SCR=$BUILD_DIR/fulmeno.scr
[ -f "$SCR" ] || die "the build made no $SCR"
/usr/bin/python3 "$HERE/check-scr.py" "$SCR" >&2 || die "$SCR failed its checks"

SETUP=$BUILD_DIR/fulmeno-setup.exe
WIZARD=$BUILD_DIR/fulmeno-wizard.bmp
rm -f "$SETUP"
"$HERE/make-icons.sh" --wizard-bitmap "$WIZARD" >/dev/null || die "drawing the setup's wizard picture failed"
makensis -V2 -DSCR="$SCR" -DICON="$REPO_DIR/res/fulmeno.ico" -DWIZARD="$WIZARD" -DOUTFILE="$SETUP" \
    "$HERE/fulmeno-setup.nsi" >&2 || die "building $SETUP failed"
/usr/bin/python3 "$HERE/check-scr.py" --setup "$SETUP" >&2 || die "$SETUP failed its checks"
echo "$SCR"
