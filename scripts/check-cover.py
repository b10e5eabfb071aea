#!/usr/bin/env python3
"""Checks screenshots of the whole screen taken while the daemon runs Fulmeno.

Every lit pixel must have the colour of its row, (max(0, 255 - y),
max(0, 255 - y), 255): anything else, such as the text the daemon writes
when a module fails, is reported. Taken together the screenshots must show
bolts in every eighth of the screen's width and in its bottom eighth, so the
picture covers the screen, not a box in its corner.

Usage: check-cover.py SCREENSHOT.ppm...   (binary PPM, e.g. from ImageMagick)
Exits non-zero and says why on failure.
"""
import importlib.util
import os
import sys

BANDS = 8
MAX_REPORTED = 5

spec = importlib.util.spec_from_file_location(
    "check_fade", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-fade.py"))
check_fade = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_fade)


def check(paths):
    errors = []
    bands_lit = set()
    bottom_lit = 0
    size = None
    for path in paths:
        width, height, pixels = check_fade.read_ppm(path)
        size = (width, height)
        wrong = []
        for row in range(height):
            want = bytes(check_fade.expected(row))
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


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        errors = check(sys.argv[1:])
    except (OSError, ValueError, check_fade.BadImage) as error:
        errors = [str(error)]
    for error in errors:
        print("check-cover: " + error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
