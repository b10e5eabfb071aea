#!/usr/bin/python3
"""Judges a client's Wayland protocol trace (WAYLAND_DEBUG=1 on stderr).

check-trace.py FILE [--damage-inside X Y W H] [--summary]
Rules a client that shares buffers with the compositor must keep:
- a wl_buffer the compositor holds (attached, not yet released) is never
  attached again: the client would be drawing into a picture being shown;
- a surface gets no new picture while the frame callback of its last one is
  pending, unless the new picture is of a new size (a buffer made after the
  frame was asked for);
- with --damage-inside, every damaged rectangle of a surface lies inside
  the rectangle (where the picture is shown) or is the whole buffer.
Counts the pictures committed: fewer than one means nothing was shown.
Exit code 0 when the trace keeps the rules; otherwise 1 and the first breach.
With --summary it also prints the pictures committed a second (from the
first picture to the last) and the pixels each damaged on average, each
surface's first (whole) picture left out.
"""
import argparse
import re
import sys

LINE = re.compile(r"^\[\s*(?P<ms>[\d.]+)\]\s+(?:\{[^}]*\}\s+)?(?P<request>->\s+)?(?:discarded\s+)?"
                  r"(?P<interface>\w+)[@#](?P<id>\d+)\.(?P<message>\w+)\((?P<args>.*)\)\s*$")
NEW_ID = re.compile(r"new id (\w+)[@#](\d+)")
OBJECT = re.compile(r"(\w+)[@#](\d+)")


class Trace:
    def __init__(self, inside):
        self.inside = inside
        self.held = {}          # buffer id -> line attached
        self.made = {}          # buffer id -> line made, and size
        self.pending_frame = {}  # surface id -> (callback id, line asked)
        self.attached = {}      # surface id -> buffer id attached since the last commit
        self.frames = {}        # surface id -> callback asked for since the last commit
        self.pictures = 0
        self.damage = {}        # surface id -> pixels damaged since the last commit
        self.damaged_pixels = 0  # in every picture committed but each surface's first (whole)
        self.shown = set()       # surfaces with a picture
        self.first_ms = self.last_ms = None

    def request(self, number, interface, object_id, message, args):
        if interface == "wl_shm_pool" and message == "create_buffer":
            buffer_id = NEW_ID.search(args).group(2)
            width, height = (int(v) for v in args.split(",")[2:4])
            self.made[buffer_id] = (number, width, height)
            self.held.pop(buffer_id, None)
        elif interface == "wl_buffer" and message == "destroy":
            self.held.pop(object_id, None)
        elif interface == "wl_surface" and message == "attach":
            found = OBJECT.search(args)
            if found and found.group(1) == "wl_buffer":
                buffer_id = found.group(2)
                if buffer_id in self.held:
                    return (f"line {number}: wl_buffer@{buffer_id} attached again while the compositor "
                            f"holds it (attached at line {self.held[buffer_id]}, never released)")
                self.held[buffer_id] = number
                self.attached[object_id] = buffer_id
        elif interface == "wl_surface" and message == "frame":
            self.frames[object_id] = NEW_ID.search(args).group(2)
        elif interface == "wl_surface" and message == "damage_buffer":
            return self.damaged(number, object_id, [int(v) for v in args.split(",")])
        elif interface == "wl_surface" and message == "commit":
            return self.committed(number, object_id)
        return None

    def damaged(self, number, surface, rect):
        x, y, width, height = rect
        self.damage[surface] = self.damage.get(surface, 0) + width * height
        if not self.inside:
            return None
        buffer_id = self.attached.get(surface)
        if buffer_id in self.made and (x, y) == (0, 0) and (width, height) == self.made[buffer_id][1:]:
            return None
        left, top, inside_width, inside_height = self.inside
        if x < left or y < top or x + width > left + inside_width or y + height > top + inside_height:
            return (f"line {number}: wl_surface@{surface} damaged {width}x{height}+{x}+{y}, "
                    f"outside the picture at {inside_width}x{inside_height}+{left}+{top}")
        return None

    def committed(self, number, surface):
        buffer_id = self.attached.pop(surface, None)
        damage = self.damage.pop(surface, 0)
        if buffer_id is not None:
            self.pictures += 1
            if surface in self.shown:
                self.damaged_pixels += damage
            self.shown.add(surface)
            pending = self.pending_frame.get(surface)
            new_size = pending and self.made.get(buffer_id, (0,))[0] > pending[1]
            if pending and not new_size:
                return (f"line {number}: wl_surface@{surface} committed a new picture while the frame "
                        f"callback wl_callback@{pending[0]} asked at line {pending[1]} was pending")
        callback = self.frames.pop(surface, None)
        if callback is not None:
            self.pending_frame[surface] = (callback, number)
        return None

    def event(self, interface, object_id, message):
        if interface == "wl_buffer" and message == "release":
            self.held.pop(object_id, None)
        elif interface == "wl_callback" and message == "done":
            for surface, (callback, _) in list(self.pending_frame.items()):
                if callback == object_id:
                    del self.pending_frame[surface]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("trace")
    parser.add_argument("--damage-inside", nargs=4, type=int, metavar=("X", "Y", "W", "H"))
    parser.add_argument("--summary", action="store_true")
    options = parser.parse_args()
    trace = Trace(options.damage_inside)
    with open(options.trace, errors="replace") as lines:
        for number, line in enumerate(lines, 1):
            found = LINE.match(line)
            if not found:
                continue
            interface, object_id, message = found.group("interface", "id", "message")
            if found.group("request"):
                if message == "commit":
                    trace.first_ms = trace.first_ms or float(found.group("ms"))
                    trace.last_ms = float(found.group("ms"))
                problem = trace.request(number, interface, object_id, message, found.group("args"))
                if problem:
                    print(f"{options.trace}: {problem}")
                    sys.exit(1)
            else:
                trace.event(interface, object_id, message)
    if trace.pictures < 1:
        print(f"{options.trace}: no picture committed")
        sys.exit(1)
    if options.summary:
        seconds = (trace.last_ms - trace.first_ms) / 1000
        later = trace.pictures - len(trace.shown)
        print(f"{trace.pictures / seconds:.0f} {trace.damaged_pixels / max(later, 1):.0f}")


if __name__ == "__main__":
    main()
