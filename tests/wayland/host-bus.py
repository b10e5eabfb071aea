#!/usr/bin/python3
"""What tests ask of KWin and GNOME Shell over their session bus (the one in
DBUS_SESSION_BUS_ADDRESS), run as the compositor's user.

host-bus.py kwin-outputs              the names of KWin's outputs
host-bus.py kwin-screenshot OUTPUT    that output's picture, as PPM on stdout
"""
import os
import re
import sys

from gi.repository import Gio, GLib
from PIL import Image

# QImage formats KWin hands out: 32 bits a pixel, B G R A in memory.
QIMAGE_32_BIT = {4, 5, 6}


def session_bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(bus, name, path, interface, method, args=None, reply="()", fds=None):
    result, _ = bus.call_with_unix_fd_list_sync(
        name, path, interface, method, args, GLib.VariantType(reply),
        Gio.DBusCallFlags.NONE, -1, fds, None)
    return result.unpack()


def kwin_outputs(bus):
    (info,) = call(bus, "org.kde.KWin", "/KWin", "org.kde.KWin", "supportInformation", reply="(s)")
    screen = False
    for line in info.splitlines():
        if re.fullmatch(r"Screen \d+:", line):
            screen = True
        elif screen and line.startswith("Name: "):
            print(line[len("Name: "):])
            screen = False


def read_in_child(fd, writer):
    """KWin writes the picture while the call is answered: another process
    empties the pipe meanwhile. Returns a function giving the bytes."""
    out_read, out_write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(out_read)
        os.close(writer)
        with os.fdopen(fd, "rb") as source, os.fdopen(out_write, "wb") as sink:
            sink.write(source.read())
        os._exit(0)
    os.close(fd)
    os.close(out_write)

    def data():
        with os.fdopen(out_read, "rb") as source:
            content = source.read()
        os.waitpid(child, 0)
        return content
    return data


def kwin_screenshot(bus, output):
    pipe_read, pipe_write = os.pipe()
    data = read_in_child(pipe_read, pipe_write)
    fds = Gio.UnixFDList.new_from_array([pipe_write])
    (meta,) = call(bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                   "CaptureScreen", GLib.Variant("(sa{sv}h)", (output, {}, 0)), "(a{sv})", fds)
    os.close(pipe_write)
    if meta.get("format") not in QIMAGE_32_BIT:
        sys.exit(f"kwin-screenshot: unknown image format {meta.get('format')}")
    image = Image.frombuffer("RGB", (meta["width"], meta["height"]), data(), "raw", "BGRX", meta["stride"], 1)
    image.save(sys.stdout.buffer, "PPM")

def main():
    command, *args = sys.argv[1:]
    commands = {"kwin-outputs": kwin_outputs, "kwin-screenshot": kwin_screenshot}
    commands[command](session_bus(), *args)


if __name__ == "__main__":
    main()
