#!/usr/bin/python3
"""What tests ask of KWin and GNOME Shell over their session bus (the one in
DBUS_SESSION_BUS_ADDRESS), run as the compositor's user.

host-bus.py kwin-outputs              the names of KWin's outputs
host-bus.py kwin-screenshot OUTPUT    that output's picture, as PPM on stdout
host-bus.py gnome-overview [true|false]
                                      the overview shown or not; with no
                                      state, fails while it is not shown
host-bus.py gnome-outputs             the connectors of GNOME's monitors in use
host-bus.py gnome-screenshot OUTPUT   that monitor's picture, as PPM on stdout
host-bus.py gnome-monitors CONNECTOR...
                                      only these monitors in use, side by side
host-bus.py gnome-input               reads input commands (see fake-input.c)
                                      on stdin, answers "ok" when ready and to each
"""
import ctypes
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


# At the output's own pixels, not scaled to its logical size.
NATIVE = {"native-resolution": GLib.Variant("b", True)}


def kwin_screenshot(bus, output):
    pipe_read, pipe_write = os.pipe()
    data = read_in_child(pipe_read, pipe_write)
    fds = Gio.UnixFDList.new_from_array([pipe_write])
    (meta,) = call(bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                   "CaptureScreen", GLib.Variant("(sa{sv}h)", (output, NATIVE, 0)), "(a{sv})", fds)
    os.close(pipe_write)
    if meta.get("format") not in QIMAGE_32_BIT:
        sys.exit(f"kwin-screenshot: unknown image format {meta.get('format')}")
    image = Image.frombuffer("RGB", (meta["width"], meta["height"]), data(), "raw", "BGRX", meta["stride"], 1)
    image.save(sys.stdout.buffer, "PPM")

SHELL = ("org.gnome.Shell", "/org/gnome/Shell")
DISPLAY_CONFIG = ("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig")


def gnome_overview(bus, state=None):
    """Sets the overview's state (true, false) or, with none, succeeds only
    while it is shown: the shell shows it once its start is complete."""
    properties = (*SHELL, "org.freedesktop.DBus.Properties")
    if state:
        call(bus, *properties, "Set",
             GLib.Variant("(ssv)", ("org.gnome.Shell", "OverviewActive", GLib.Variant("b", state == "true"))))
    (active,) = call(bus, *properties, "Get", GLib.Variant("(ss)", ("org.gnome.Shell", "OverviewActive")), "(v)")
    sys.exit(0 if active == (state != "false") else 1)


def gnome_state(bus):
    """{connector: (x, y, width, height) or None when not in use}, the modes
    of each connector, and the serial of this state."""
    serial, monitors, logical, _ = call(bus, *DISPLAY_CONFIG, "GetCurrentState",
                                        reply="(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})")
    modes = {names[0]: modes for names, modes, _ in monitors}
    places = dict.fromkeys(modes)
    for x, y, scale, _, _, monitors_shown, _ in logical:
        for names in monitors_shown:
            mode = next(m for m in modes[names[0]] if m[6].get("is-current"))
            places[names[0]] = (x, y, round(mode[1] / scale), round(mode[2] / scale))
    return serial, places, modes


def gnome_outputs(bus):
    _, places, _ = gnome_state(bus)
    for connector, place in places.items():
        if place:
            print(connector)


def gnome_monitors(bus, *connectors):
    serial, _, modes = gnome_state(bus)
    logical, x = [], 0
    for connector in connectors:
        mode = next(m for m in modes[connector] if m[6].get("is-preferred") or m[6].get("is-current"))
        logical.append((x, 0, 1.0, 0, not logical, [(connector, mode[0], {})]))
        x += mode[1]
    temporary = 1
    call(bus, *DISPLAY_CONFIG, "ApplyMonitorsConfig",
         GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, temporary, logical, {})))


def gnome_screenshot(bus, output):
    """The shell answers only the owner of the screenshot tool's name."""
    call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
         GLib.Variant("(su)", ("org.gnome.Screenshot", 0)), "(u)")
    _, places, _ = gnome_state(bus)
    x, y, width, height = places[output]
    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], f"screenshot-{os.getpid()}.png")
    success, _ = call(bus, SHELL[0], "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                      "ScreenshotArea", GLib.Variant("(iiiibs)", (x, y, width, height, False, path)), "(bs)")
    if not success:
        sys.exit("gnome-screenshot: the shell took no screenshot")
    with Image.open(path) as image:
        image.convert("RGB").save(sys.stdout.buffer, "PPM")
    os.remove(path)


def gnome_input(bus):
    xkb = ctypes.CDLL("libxkbcommon.so.0")
    xkb.xkb_keysym_from_name.argtypes = [ctypes.c_char_p, ctypes.c_int]
    (path,) = call(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                   "org.gnome.Mutter.RemoteDesktop", "CreateSession", reply="(o)")
    session = ("org.gnome.Mutter.RemoteDesktop", path, "org.gnome.Mutter.RemoteDesktop.Session")
    call(bus, *session, "Start")
    buttons = {"left": 0x110, "right": 0x111}  # evdev's BTN_LEFT, BTN_RIGHT

    def keysym(name, pressed):
        call(bus, *session, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (xkb.xkb_keysym_from_name(name.encode(), 0), pressed)))
    # The session's keyboard appears with its first key, which is lost, and
    # its pointer with its first move: both made before clients need them.
    keysym("Shift_L", True)
    keysym("Shift_L", False)
    for step in (1.0, -1.0):
        call(bus, *session, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (step, step)))
    print("ok", flush=True)
    for line in sys.stdin:
        verb, *args = line.split()
        try:
            if verb in ("key_down", "key_up"):
                keysym(args[0], verb == "key_down")
            elif verb in ("button_down", "button_up"):
                call(bus, *session, "NotifyPointerButton", GLib.Variant("(ib)", (buttons[args[0]], verb == "button_down")))
            elif verb == "pointer_move":
                call(bus, *session, "NotifyPointerMotionRelative", GLib.Variant("(dd)", tuple(map(float, args))))
            else:
                raise ValueError("unknown command")
            print("ok", flush=True)
        except (GLib.Error, KeyError, IndexError, ValueError) as error:
            print(f"error: {error}", flush=True)


def main():
    command, *args = sys.argv[1:]
    commands = {"kwin-outputs": kwin_outputs, "kwin-screenshot": kwin_screenshot, "gnome-overview": gnome_overview,
                "gnome-outputs": gnome_outputs, "gnome-screenshot": gnome_screenshot,
                "gnome-monitors": gnome_monitors, "gnome-input": gnome_input}
    commands[command](session_bus(), *args)


if __name__ == "__main__":
    main()
