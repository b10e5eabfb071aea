#!/usr/bin/python3
"""Judges a screenshot of one output (any format PIL reads; RGB compared).

check-picture.py fade FILE   bolts lit, each lit pixel of row y coloured as a
                             bolt's row y (white at the top, one step bluer a
                             row, then pure blue) and joined to a lit pixel of
                             the two rows above (a bolt moves a column a row
                             at most; a redraw of every bolt leaves out each
                             one's newest row), and some lit in the last rows
check-picture.py whole FILE  the same, without the last rows: no bolt shows a
                             gap or pixels of another row's colour
check-picture.py near FILE   as fade, for a compositor that rounds a fractional
                             scale's logical size and so shows the picture a
                             pixel or two narrower or shorter, blending
                             neighbours: each clearly lit pixel has its row's
                             hue within a few levels, and some lit in the last
                             rows
check-picture.py fills FILE X Y W H
                             as inside, and some bolt reaches the rectangle's
                             last rows: a picture scaled to its height
check-picture.py inside FILE X Y W H
                             bolts lit, all of them inside the rectangle
check-picture.py lit FILE    something lit
check-picture.py black FILE  nothing lit
Exit code 0 when the picture is so; otherwise 1 and the reason.
"""
import sys

from PIL import Image

NEAR_BOTTOM = 64
# A bolt is drawn this many pixels either side of its path.
EDGE = 3
# A picture scaled up to a rectangle's height has bolts this close to its
# bottom; one of the original height centred in it has none.
FILLED_BOTTOM = 32
# A picture shown a pixel or two off its size: rows blended with their
# neighbours.
NEAR_LEVELS = 3
CLEARLY_LIT = 128


def lit_pixels(image):
    width, height = image.size
    data = image.tobytes()
    for y in range(height):
        row = data[y * width * 3:(y + 1) * width * 3]
        if not row.strip(b"\0"):
            continue
        for x in range(width):
            colour = tuple(row[3 * x:3 * x + 3])
            if colour != (0, 0, 0):
                yield x, y, colour


def whole(image):
    lit = list(lit_pixels(image))
    if not lit:
        return "nothing lit"
    for x, y, colour in lit:
        level = max(255 - y, 0)
        if colour != (level, level, 255):
            return f"pixel {x},{y} is {colour}, a bolt's row {y} is {(level, level, 255)}"
    lit_at = {(x, y) for x, y, _ in lit}
    for x, y, _ in lit:
        # Bolts that wander off a side come back without a pixel above.
        at_side = x < EDGE or x >= image.size[0] - EDGE
        joined = any((x + dx, y - 1) in lit_at for dx in (-1, 0, 1)) or \
            any((x + dx, y - 2) in lit_at for dx in (-2, -1, 0, 1, 2))
        if y > 1 and not at_side and not joined:
            return f"pixel {x},{y} lit with nothing lit in the two rows above: a gap in a bolt"
    return None


def near(image):
    # Judged where at least half a bolt's pixel shows: a column or row the
    # surface leaves uncovered shows the compositor's grey.
    lit = [(x, y, colour) for x, y, colour in lit_pixels(image) if colour[2] >= CLEARLY_LIT]
    if not lit:
        return "nothing lit"
    for x, y, (red, green, blue) in lit:
        level = max(255 - y, 0)
        # A blend with black dims all three alike.
        hue = round(max(red, green) * 255 / blue)
        if abs(hue - level) > NEAR_LEVELS:
            return f"pixel {x},{y} is {(red, green, blue)}, the hue of row {255 - hue}, not of a bolt's row {y}"
    if not any(y >= image.size[1] - NEAR_BOTTOM for _, y, _ in lit):
        return f"no bolt reaches the last {NEAR_BOTTOM} rows"
    return None


def fade(image):
    problem = whole(image)
    if problem:
        return problem
    # A bolt's last row never shows: the frame it finishes in is cleared.
    if not any(y >= image.size[1] - NEAR_BOTTOM for _, y, _ in lit_pixels(image)):
        return f"no bolt reaches the last {NEAR_BOTTOM} rows"
    return None


def fills(image, left, top, width, height):
    problem = inside(image, left, top, width, height)
    if problem:
        return problem
    lowest = max(y for _, y, _ in lit_pixels(image))
    if lowest < top + height - FILLED_BOTTOM:
        return f"the lowest bolt pixel is in row {lowest}, none in the last {FILLED_BOTTOM} rows above {top + height}"
    return None


def inside(image, left, top, width, height):
    lit = list(lit_pixels(image))
    if not lit:
        return "nothing lit"
    for x, y, colour in lit:
        if not (left <= x < left + width and top <= y < top + height):
            return f"pixel {x},{y} lit ({colour}) outside {width}x{height}+{left}+{top}"
    return None


def main():
    check, path, *numbers = sys.argv[1:]
    image = Image.open(path).convert("RGB")
    if check == "fade":
        problem = fade(image)
    elif check == "near":
        problem = near(image)
    elif check == "whole":
        problem = whole(image)
    elif check == "fills":
        problem = fills(image, *map(int, numbers))
    elif check == "inside":
        problem = inside(image, *map(int, numbers))
    elif check == "lit":
        problem = None if next(lit_pixels(image), None) else "nothing lit"
    elif check == "black":
        found = next(lit_pixels(image), None)
        problem = f"pixel {found[0]},{found[1]} lit" if found else None
    else:
        sys.exit(f"unknown check {check}")
    if problem:
        print(f"{path}: {problem}")
        sys.exit(1)


if __name__ == "__main__":
    main()
