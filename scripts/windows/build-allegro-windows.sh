#!/usr/bin/env bash
# Cross-builds a static Allegro 4.4 for 64-bit Windows with Debian's mingw-w64
# and installs it into a cache prefix outside the work tree, so later builds
# of the .scr only need the prefix. Does nothing when the prefix is complete.
set -euo pipefail

ALLEGRO_VERSION=4.4.3.1
CACHE_DIR=${FULMENO_CACHE:-$HOME/.cache/fulmeno}
PREFIX=${ALLEGRO_MINGW_PREFIX:-$CACHE_DIR/allegro-mingw-$ALLEGRO_VERSION}
REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
HERE=$REPO_DIR/scripts/windows
TOOLCHAIN=$HERE/mingw-w64-x86_64.cmake

die() { echo "build-allegro-windows: $*" >&2; exit 1; }
log() { echo "build-allegro-windows: $*" >&2; }

SUDO=
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || die "not root and sudo is missing"
    SUDO=sudo
fi

apt_updated=no
apt_update() {
    if [ "$apt_updated" = no ]; then
        $SUDO apt-get update -q >&2 || die "apt-get update failed"
        apt_updated=yes
    fi
}

need_packages() {
    "$REPO_DIR/scripts/install-packages.sh" --no-recommends "$@" || die "installing $* failed"
}

# The compilers are needed for the program itself too, so they are checked
# even when Allegro is already cached.
need_packages gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 cmake make

# A prefix built with other patches (or none) must not be reused silently.
PATCH_STAMP=$(cat "$HERE/allegro-$ALLEGRO_VERSION-"*.patch | sha256sum | cut -d' ' -f1)
if [ -f "$PREFIX/lib/liballeg.a" ] && [ -f "$PREFIX/include/allegro.h" ] &&
   [ "$(cat "$PREFIX/fulmeno-patches.sha256" 2>/dev/null)" = "$PATCH_STAMP" ]; then
    log "already built"
    echo "$PREFIX"
    exit 0
fi

need_packages dpkg-dev patch

# apt-get source needs a deb-src entry; the stock image has only binaries.
if [ -z "$(apt-cache showsrc allegro4.4 2>/dev/null)" ]; then
    apt_update
    if [ -z "$(apt-cache showsrc allegro4.4 2>/dev/null)" ]; then
        log "adding a deb-src entry for bookworm"
        $SUDO tee /etc/apt/sources.list.d/fulmeno-deb-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        $SUDO apt-get update -q >&2 || die "apt-get update failed"
        [ -n "$(apt-cache showsrc allegro4.4 2>/dev/null)" ] || die "no source package allegro4.4 known to apt"
    fi
fi

WORK=$CACHE_DIR/allegro-src
mkdir -p "$WORK"
cd "$WORK"
ORIG=allegro4.4_$ALLEGRO_VERSION.orig.tar.gz

# Only the upstream tarball is used; the Debian packaging tarball sometimes
# fails to download, which is harmless here.
if ! apt-get source --download-only allegro4.4 >&2; then
    log "apt-get source reported an error; checking what arrived"
fi
DSC=$(find . -maxdepth 1 -name 'allegro4.4_*.dsc' | sort -V | tail -n 1)
[ -n "$DSC" ] || die "no allegro4.4 .dsc downloaded into $WORK"
[ -f "$ORIG" ] || die "$ORIG not downloaded into $WORK (is upstream still $ALLEGRO_VERSION?)"

# apt checked the .dsc against the signed Sources index; the tarball is
# checked against the .dsc before anything of it is unpacked.
expected=$(awk -v f="$ORIG" '
    /^Checksums-Sha256:/ { s = 1; next }
    /^[^ ]/              { s = 0 }
    s && $3 == f         { print $1 }' "$DSC")
[ -n "$expected" ] || die "$DSC lists no SHA-256 for $ORIG"
actual=$(sha256sum "$ORIG" | cut -d' ' -f1)
if [ "$actual" != "$expected" ]; then
    rm -f "$ORIG"
    die "SHA-256 mismatch for $ORIG: expected $expected, got $actual (deleted, run again)"
fi
log "$ORIG SHA-256 ok"

SRC_DIR=$WORK/allegro-$ALLEGRO_VERSION
BUILD_DIR=$WORK/build
rm -rf "$SRC_DIR" "$BUILD_DIR"
mkdir -p "$SRC_DIR"
tar -xzf "$ORIG" -C "$SRC_DIR" --strip-components=1

# Our fixes for Windows; each patch file says why. A patch that does not
# apply exactly stops the build rather than producing a different library.
for p in "$HERE/allegro-$ALLEGRO_VERSION-"*.patch; do
    [ -f "$p" ] || die "no patches found in $HERE"
    patch -d "$SRC_DIR" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -s < "$p" \
        || die "patch $(basename "$p") does not apply to Allegro $ALLEGRO_VERSION"
done
if grep -q 'GUID_Sys[A-Za-z]*Em2' "$SRC_DIR"/src/win/wkeybd.c "$SRC_DIR"/src/win/wmouse.c; then
    die "DirectInput Em2 devices still in use after patching"
fi

# Installed into a staging DESTDIR first so an interrupted run never leaves
# a prefix that looks complete; the prefix itself is what gets baked in.
STAGE=$WORK/stage
rm -rf "$STAGE"
cmake -S "$SRC_DIR" -B "$BUILD_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DSHARED=off \
    -DWANT_ALLEGROGL=off -DWANT_LOADPNG=off -DWANT_LOGG=off -DWANT_JPGALLEG=off \
    -DWANT_EXAMPLES=off -DWANT_TOOLS=off -DWANT_TESTS=off -DWANT_DOCS=off >&2 \
    || die "configuring Allegro failed"
cmake --build "$BUILD_DIR" -j "$(nproc)" >&2 || die "building Allegro failed"
DESTDIR=$STAGE cmake --install "$BUILD_DIR" >&2 || die "installing Allegro failed"
[ -f "$STAGE$PREFIX/lib/liballeg.a" ] || die "build produced no lib/liballeg.a"
[ -f "$STAGE$PREFIX/include/allegro.h" ] || die "build installed no include/allegro.h"
echo "$PATCH_STAMP" > "$STAGE$PREFIX/fulmeno-patches.sha256"
rm -rf "$PREFIX"
mkdir -p "$(dirname "$PREFIX")"
mv "$STAGE$PREFIX" "$PREFIX"
rm -rf "$SRC_DIR" "$BUILD_DIR" "$STAGE"
log "installed"
echo "$PREFIX"
