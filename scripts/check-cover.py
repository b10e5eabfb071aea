#!/usr/bin/env python3
"""Checks screenshots of the whole screen taken while the daemon runs Fulmeno.

Every lit pixel must have the colour of its row, (max(0, 255 - y),
max(0, 255 - y), 255): anything else, such as the text the daemon writes
when a module fails, is reported. Taken together the screenshots must show
bolts in every eighth of the screen's width and in its bottom eighth, so the
picture covers the screen, not a box in its corner.

Usage: check-cover.py SCREENSHOT.ppm...   (binary PPM, e.g. from ImageMagick)
Exits non-zero and says why on failure.

       check-cover.py --measure SCREENSHOT.ppm
prints the number of pixels in a bolt's colours and the lowest row that
holds one (-1 when none), ignoring anything else on the screen, such as a
locker's password prompt.
"""
import re
import sys

BANDS = 8
MAX_REPORTED = 5


def read_ppm(path):
    """Returns (width, height, rgb bytes) of a binary PPM with maxval 255."""
    with open(path, "rb") as f:
        data = f.read()
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    if not header:
        raise ValueError("%s: not an 8-bit binary PPM" % path)
    width, height = int(header.group(1)), int(header.group(2))
    header_end = header.end()
    pixels = data[header_end:header_end + 3 * width * height]
    if len(pixels) != 3 * width * height:
        raise ValueError("%s: pixel data truncated" % path)
    return width, height, pixels


def expected(row):
    level = max(0, 255 - row)
    return bytes((level, level, 255))


def check(paths):
    errors = []
    bands_lit = set()
    bottom_lit = 0
    size = None
    for path in paths:
        width, height, pixels = read_ppm(path)
        size = (width, height)
        wrong = []
        for row in range(height):
            want = expected(row)
            line = pixels[3 * row * width:3 * (row + 1) * width]
            for col in range(width):
                pixel = line[3 * col:3 * col + 3]
                if pixel == b"\0\0\0":
                    continue
                if pixel != want:
                    wrong.append("(%d,%d) is %s, not %s" % (col, row, tuple(pixel), tuple(want)))
                    continue
                bands_lit.add(col * BANDS // width)
                if row >= height - height // BANDS:
                    bottom_lit += 1
        if wrong:
            errors.append("%s: %d pixels not of a bolt's colour, e.g. %s"
                          % (path, len(wrong), "; ".join(wrong[:MAX_REPORTED])))
    missing = sorted(set(range(BANDS)) - bands_lit)
    if missing:
        errors.append("no bolt in these eighths of the %dx%d screen's width: %s" % (size + (missing,)))
    if bottom_lit == 0:
        errors.append("no bolt reached the bottom eighth of the screen")
    return errors


def measure(path):
    width, height, pixels = read_ppm(path)
    lit = 0
    lowest = -1
    for row in range(height):
        line = pixels[3 * row * width:3 * (row + 1) * width]
        count = sum(1 for col in range(0, len(line), 3) if line[col:col + 3] == expected(row))
        if count:
            lit += count
            lowest = row
    return lit, lowest


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--measure":
        print("%d %d" % measure(sys.argv[2]))
        return 0
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        errors = check(sys.argv[1:])
    except (OSError, ValueError) as error:
        errors = [str(error)]
    for error in errors:
        print("check-cover: " + error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
