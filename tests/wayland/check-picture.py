#!/usr/bin/python3
"""Judges a screenshot of one output (any format PIL reads; RGB compared).

check-picture.py fade FILE   bolts lit, each lit pixel of row y coloured as a
                             bolt's row y (white at the top, one step bluer a
                             row, then pure blue), and some lit in the last row
check-picture.py native FILE as fade, and no bolt broken into pieces: each
                             run of lit pixels, joined across the one row a
                             replay after a clear steps over, reaches the top
                             (or a side, which a bolt may leave and come
                             back from), as at the output's own pixels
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
# A picture scaled up to a rectangle's height has bolts this close to its
# bottom; one of the original height centred in it has none.
FILLED_BOTTOM = 32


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


def fade(image):
    lit = list(lit_pixels(image))
    if not lit:
        return "nothing lit"
    for x, y, colour in lit:
        level = max(255 - y, 0)
        if colour != (level, level, 255):
            return f"pixel {x},{y} is {colour}, a bolt's row {y} is {(level, level, 255)}"
    # A bolt's last row never shows: the frame it finishes in is cleared.
    if not any(y >= image.size[1] - NEAR_BOTTOM for _, y, _ in lit):
        return f"no bolt reaches the last {NEAR_BOTTOM} rows"
    return None


# A redraw after a clear leaves out the row it steps over until the next one
# (a bolt started in that frame, its top row).
SKIPPED_ROWS = 1


def broken_piece(image):
    width, _ = image.size
    unvisited = {(x, y) for x, y, _ in lit_pixels(image)}
    while unvisited:
        start = unvisited.pop()
        piece, reaches_edge = [start], False
        while piece:
            x, y = piece.pop()
            reaches_edge = reaches_edge or y <= SKIPPED_ROWS or x in (0, width - 1)
            for dx in range(-1 - SKIPPED_ROWS, 2 + SKIPPED_ROWS):
                for dy in range(-1 - SKIPPED_ROWS, 2 + SKIPPED_ROWS):
                    if (x + dx, y + dy) in unvisited:
                        unvisited.remove((x + dx, y + dy))
                        piece.append((x + dx, y + dy))
        if not reaches_edge:
            return f"a piece of bolt around {start[0]},{start[1]} reaches neither the top row nor a side"
    return None


def native(image):
    return fade(image) or broken_piece(image)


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
    elif check == "native":
        problem = native(image)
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
