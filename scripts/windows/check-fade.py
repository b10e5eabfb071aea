#!/usr/bin/python3
"""Checks a screenshot of the running screensaver.

Every lit pixel of the saver window must have the colour of its row: a bolt
fades from white at the top to pure blue, so a pixel in row y of the window
is (max(0, 255 - y), max(0, 255 - y), 255). Black is the background. The
bolts must also reach deep enough for the fade to show, and at least the
given number of separate bolts must cross a row near the top. Not the top
row itself: a bolt born in a frame that redraws everything gets its first
point plotted only by the next redraw.

With --both-halves, bolts must cross that row in the left and the right
half of the window: the window's whole width is drawn on, not a part of it.

With --around, the window lies inside a larger area of one colour (the
preview's host window); every pixel of that area outside the window must
still have that colour: nothing may be drawn beside the window.

Usage: check-fade.py SCREENSHOT X Y WIDTH HEIGHT MIN_BOLTS [--both-halves]
                     [--around AX AY AWIDTH AHEIGHT RRGGBB]
  SCREENSHOT        any image PIL reads, e.g. ImageMagick's PNG
  X Y WIDTH HEIGHT  the saver window inside the screenshot
Exits 1 and says why when a pixel is wrong; 3 when every pixel is right but
too little is drawn yet (nothing, too shallow, too few bolts), so a caller
can wait for the bolts to grow. Needs Debian's python3-pil.
"""
import argparse
import sys

from PIL import Image

# Rows the bolts must have grown to, so that more than the white top shows.
MIN_DEPTH = 48
# Where the bolts are counted.
COUNT_ROW = 16
MAX_REPORTED = 5
BLACK = (0, 0, 0)
TOO_LITTLE_YET = 3


def expected(row):
    level = max(0, 255 - row)
    return (level, level, 255)


def outside(image, x0, y0, w, h):
    return x0 < 0 or y0 < 0 or x0 + w > image.width or y0 + h > image.height


def check_window(pixel, x0, y0, w, h, min_bolts, both_halves=False):
    """Returns (wrong pixels, too little drawn yet) as lists of messages."""
    errors = []
    too_little = []
    wrong = []
    lit = 0
    deepest = -1
    bolts = 0
    crossings = []
    for row in range(h):
        want = expected(row)
        was_lit = False
        for col in range(w):
            rgb = pixel[x0 + col, y0 + row]
            is_lit = rgb != BLACK
            if row == COUNT_ROW and is_lit and not was_lit:
                bolts += 1
                crossings.append(col)
            was_lit = is_lit
            if not is_lit:
                continue
            lit += 1
            deepest = row
            if rgb != want:
                wrong.append((col, row, rgb, want))
    if lit == 0:
        return [], ["nothing drawn: every pixel of the saver window is black"]
    if wrong:
        errors.append("%d of %d lit pixels have the wrong colour for their row" % (len(wrong), lit))
        for col, row, rgb, want in wrong[:MAX_REPORTED]:
            errors.append("  pixel (%d, %d) of the window is %s, expected %s" % (col, row, rgb, want))
    if deepest < MIN_DEPTH:
        too_little.append("bolts reach only row %d, expected at least row %d" % (deepest, MIN_DEPTH))
    if bolts < min_bolts:
        too_little.append("%d bolts cross row %d, expected at least %d" % (bolts, COUNT_ROW, min_bolts))
    if both_halves:
        for half, inside in (("left", lambda col: col < w // 2), ("right", lambda col: col >= w // 2)):
            if not any(inside(col) for col in crossings):
                too_little.append("no bolts cross row %d in the %s half of the window" % (COUNT_ROW, half))
    if not errors and not too_little:
        print("check-fade: %d lit pixels, all of their row's colour; %d bolts, down to row %d"
              % (lit, bolts, deepest))
    return errors, too_little


def check_around(pixel, window, area, colour):
    x0, y0, w, h = window
    ax, ay, aw, ah = area
    changed = [(x, y, pixel[x, y])
               for y in range(ay, ay + ah) for x in range(ax, ax + aw)
               if not (x0 <= x < x0 + w and y0 <= y < y0 + h) and pixel[x, y] != colour]
    if not changed:
        return []
    errors = ["%d pixels beside the window changed from %s" % (len(changed), colour)]
    for x, y, rgb in changed[:MAX_REPORTED]:
        errors.append("  pixel (%d, %d) of the screenshot is %s" % (x, y, rgb))
    return errors


def check(args):
    with Image.open(args.screenshot) as image:
        image = image.convert("RGB")
    window = (args.x, args.y, args.width, args.height)
    if outside(image, *window):
        return ["window %dx%d+%d+%d lies outside the %dx%d screenshot"
                % (args.width, args.height, args.x, args.y, image.width, image.height)], []
    pixel = image.load()
    errors, too_little = check_window(pixel, *window, args.min_bolts, args.both_halves)
    if args.around:
        area = tuple(int(v) for v in args.around[:4])
        colour = tuple(bytes.fromhex(args.around[4]))
        if len(colour) != 3:
            raise ValueError("colour %r is not RRGGBB" % args.around[4])
        if outside(image, *area):
            errors.append("area %dx%d+%d+%d lies outside the screenshot" % (area[2], area[3], area[0], area[1]))
        else:
            errors += check_around(pixel, window, area, colour)
    return errors, too_little


def main(argv):
    parser = argparse.ArgumentParser(prog="check-fade.py")
    parser.add_argument("screenshot")
    for name in ("x", "y", "width", "height", "min_bolts"):
        parser.add_argument(name, type=int)
    parser.add_argument("--both-halves", action="store_true")
    parser.add_argument("--around", nargs=5, metavar=("AX", "AY", "AWIDTH", "AHEIGHT", "RRGGBB"))
    args = parser.parse_args(argv[1:])
    try:
        errors, too_little = check(args)
    except (OSError, ValueError) as e:
        errors, too_little = [str(e) or type(e).__name__], []
    for e in errors + too_little:
        print("check-fade: %s: %s" % (args.screenshot, e), file=sys.stderr)
    if errors:
        return 1
    return TOO_LITTLE_YET if too_little else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
