#!/usr/bin/env bash
# Draws the lightning bolt icon and writes res/fulmeno.ico with a 32x32 and a
# 48x48 image, both 256 colours. The .ico is checked in; run this only to
# change it (needs ImageMagick).
#
# make-icons.sh --wizard-bitmap FILE.bmp instead writes the same bolt as the
# setup program's wizard picture, 164x314 in 24-bit colour, the size NSIS's
# Modern UI shows at 96 dpi; build-windows.sh makes it on every build.
set -euo pipefail

REPO_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
WIZARD=
if [ "${1:-}" = --wizard-bitmap ]; then
    [ $# -eq 2 ] || { echo "usage: make-icons.sh [ICO] | --wizard-bitmap BMP" >&2; exit 2; }
    WIZARD=$2
fi
OUT=${1:-$REPO_DIR/res/fulmeno.ico}

die() { echo "make-icons: $*" >&2; exit 1; }

"$REPO_DIR/scripts/install-packages.sh" --no-recommends imagemagick

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Drawn large and scaled down so the edges get intermediate shades: the
# quantizer then keeps well over 16 colours and ImageMagick writes an 8-bit
# palette (it falls back to 4 bits for 16 colours or fewer).
S=256
BOLT="122,4 186,4 134,88 178,92 118,166 156,170 38,252 90,160 54,156 100,84 66,80"
convert -size ${S}x${S} xc:black -fill white -draw "polygon $BOLT" "$TMP/mask.png"
convert -size ${S}x${S} gradient:'#ffffff-#2050ff' "$TMP/bolt.png"
convert "$TMP/mask.png" -blur 0x12 -level 0,50% \
    \( -size ${S}x${S} xc:'#1a3cff' \) -compose Multiply -composite "$TMP/glow.png"
convert "$TMP/glow.png" "$TMP/bolt.png" "$TMP/mask.png" -composite "$TMP/big.png"

# Drawn square, stretched into the tall picture: a longer bolt. BMP3 is the
# plain Windows 3 header that every LoadImage reads.
if [ -n "$WIZARD" ]; then
    mkdir -p "$(dirname "$WIZARD")"
    convert "$TMP/big.png" -filter Lanczos -resize '164x314!' -alpha off -type TrueColor "BMP3:$WIZARD"
    [ "$(identify -format '%wx%h' "$WIZARD")" = 164x314 ] || die "$WIZARD is not 164x314"
    echo "$WIZARD"
    exit 0
fi

# No alpha channel: with one ImageMagick writes 32-bit entries.
for s in 32 48; do
    convert "$TMP/big.png" -filter Lanczos -resize ${s}x${s} -alpha off \
        -colors 256 -type Palette "$TMP/icon$s.png"
done
mkdir -p "$(dirname "$OUT")"
convert "$TMP/icon32.png" "$TMP/icon48.png" -alpha off -type Palette "$TMP/fulmeno.ico"

# identify reports "8-bit" per channel even for 32-bit icons, so the bit
# depth is read from the file: the directory entry and each BMP header.
u8()  { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
u16() { od -An -tu2 -j "$2" -N2 --endian=little "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 --endian=little "$1" | tr -d ' '; }
ico=$TMP/fulmeno.ico
[ "$(u16 "$ico" 2)" = 1 ] || die "not an icon file"
[ "$(u16 "$ico" 4)" = 2 ] || die "expected 2 images, found $(u16 "$ico" 4)"
for i in 0 1; do
    e=$((6 + 16 * i))
    want=$((i == 0 ? 32 : 48))
    w=$(u8 "$ico" $e); h=$(u8 "$ico" $((e + 1)))
    if [ "$w" != $want ] || [ "$h" != $want ]; then
        die "image $i is ${w}x${h}, expected ${want}x${want}"
    fi
    bits=$(u16 "$ico" $((e + 6)))
    [ "$bits" = 8 ] || die "image $i: directory says $bits bits per pixel, expected 8"
    off=$(u32 "$ico" $((e + 12)))
    [ "$(u32 "$ico" "$off")" = 40 ] || die "image $i is not a BMP (BITMAPINFOHEADER) image"
    bits=$(u16 "$ico" $((off + 14)))
    [ "$bits" = 8 ] || die "image $i: BMP header says $bits bits per pixel, expected 8"
done

mv "$ico" "$OUT"
echo "$OUT"
