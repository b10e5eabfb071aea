#!/usr/bin/env python3
"""Checks a screenshot of the running screensaver.

Every lit pixel of the saver window must have the colour of its row: a bolt
fades from white at the top to pure blue, so a pixel in row y of the window
is (max(0, 255 - y), max(0, 255 - y), 255). Black is the background. The
bolts must also reach deep enough for the fade to show, and at least the
given number of separate bolts must cross a row near the top (they were
asked for by holding a key). Not the top row itself: a bolt born in a frame
that redraws everything gets its first point plotted only by the next redraw.

Usage: check-fade.py SCREENSHOT.ppm X Y WIDTH HEIGHT MIN_BOLTS
  X Y WIDTH HEIGHT  the saver window inside the screenshot
  SCREENSHOT        binary PPM (P6, maxval 255), e.g. from ImageMagick
Exits non-zero and says why on failure.
"""
import sys

# Rows the bolts must have grown to, so that more than the white top shows.
MIN_DEPTH = 48
# Where the bolts are counted.
COUNT_ROW = 16
MAX_REPORTED = 5


class BadImage(Exception):
    pass


def read_ppm(path):
    """Returns (width, height, rgb bytes) of a binary PPM."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while pos < len(data) and data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        if start == pos:
            raise BadImage("truncated PPM header")
        fields.append(data[start:pos])
    pos += 1  # the single whitespace byte that ends the header
    if fields[0] != b"P6":
        raise BadImage("not a binary PPM (P6)")
    width, height, maxval = (int(v) for v in fields[1:])
    if maxval != 255:
        raise BadImage("maxval %d, expected 255" % maxval)
    pixels = data[pos:pos + 3 * width * height]
    if len(pixels) != 3 * width * height:
        raise BadImage("PPM pixel data truncated")
    return width, height, pixels


def expected(row):
    level = max(0, 255 - row)
    return (level, level, 255)


def check(path, x0, y0, w, h, min_bolts):
    width, height, pixels = read_ppm(path)
    if x0 < 0 or y0 < 0 or x0 + w > width or y0 + h > height:
        return ["window %dx%d+%d+%d lies outside the %dx%d screenshot"
                % (w, h, x0, y0, width, height)]
    errors = []
    wrong = []
    lit = 0
    deepest = -1
    bolts = 0
    for row in range(h):
        want = expected(row)
        start = 3 * ((y0 + row) * width + x0)
        line = pixels[start:start + 3 * w]
        was_lit = False
        for col in range(w):
            rgb = tuple(line[3 * col:3 * col + 3])
            is_lit = rgb != (0, 0, 0)
            if row == COUNT_ROW and is_lit and not was_lit:
                bolts += 1
            was_lit = is_lit
            if not is_lit:
                continue
            lit += 1
            deepest = row
            if rgb != want:
                wrong.append((col, row, rgb, want))
    if lit == 0:
        return ["nothing drawn: every pixel of the saver window is black"]
    if wrong:
        errors.append("%d of %d lit pixels have the wrong colour for their row" % (len(wrong), lit))
        for col, row, rgb, want in wrong[:MAX_REPORTED]:
            errors.append("  pixel (%d, %d) of the window is %s, expected %s" % (col, row, rgb, want))
    if deepest < MIN_DEPTH:
        errors.append("bolts reach only row %d, expected at least row %d" % (deepest, MIN_DEPTH))
    if bolts < min_bolts:
        errors.append("%d bolts cross row %d, expected at least %d" % (bolts, COUNT_ROW, min_bolts))
    if not errors:
        print("check-fade: %d lit pixels, all of their row's colour; %d bolts, down to row %d"
              % (lit, bolts, deepest))
    return errors


def main(argv):
    if len(argv) != 7:
        print("usage: check-fade.py SCREENSHOT.ppm X Y WIDTH HEIGHT MIN_BOLTS", file=sys.stderr)
        return 2
    try:
        x0, y0, w, h, min_bolts = (int(v) for v in argv[2:])
        errors = check(argv[1], x0, y0, w, h, min_bolts)
    except (OSError, ValueError, BadImage) as e:
        errors = [str(e) or type(e).__name__]
    for e in errors:
        print("check-fade: %s: %s" % (argv[1], e), file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
