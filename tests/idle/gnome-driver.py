#!/usr/bin/python3
"""Drives a GNOME Shell session over its own session bus, as a user would.

gnome-driver.py input        reads lines "key KEYSYM-NAME" and "move DX DY"
                             from stdin, answers "done" for each: keys and
                             pointer motion through Mutter's remote desktop
gnome-driver.py shot FILE    saves a screenshot of the whole screen (PNG)
"""
import sys

from gi.repository import Gio, GLib

MUTTER_RD = "org.gnome.Mutter.RemoteDesktop"


def call(bus, name, path, interface, method, parameters=None, reply=None):
    return bus.call_sync(name, path, interface, method, parameters,
                         GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 30000, None)


# The keys tests type: letters and digits are their own keysyms.
KEYSYMS = {"Shift_L": 0xffe1, "Escape": 0xff1b, "Return": 0xff0d, "space": 0x20}


def keysym(name):
    if len(name) == 1 and name.isalnum():
        return ord(name)
    return KEYSYMS[name]


def input_loop(bus):
    session = call(bus, MUTTER_RD, "/org/gnome/Mutter/RemoteDesktop", MUTTER_RD, "CreateSession",
                   None, "(o)").unpack()[0]
    interface = MUTTER_RD + ".Session"
    call(bus, MUTTER_RD, session, interface, "Start")

    def tap(value):
        for pressed in (True, False):
            call(bus, MUTTER_RD, session, interface, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (value, pressed)))

    # The session's keyboard appears with its first key, which is lost.
    tap(keysym("Shift_L"))
    print("ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[0] == "key":
            tap(keysym(words[1]))
        elif words[0] == "move":
            call(bus, MUTTER_RD, session, interface, "NotifyPointerMotionRelative",
                 GLib.Variant("(dd)", (float(words[1]), float(words[2]))))
        print("done", flush=True)
    call(bus, MUTTER_RD, session, interface, "Stop")


def screenshot(bus, path):
    # GNOME Shell answers only the owner of this name.
    call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
         GLib.Variant("(su)", ("org.gnome.Screenshot", 4)), "(u)")
    success, _ = call(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                      "Screenshot", GLib.Variant("(bbs)", (False, False, path)), "(bs)").unpack()
    return 0 if success else 1


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if sys.argv[1] == "input":
        input_loop(bus)
        return 0
    return screenshot(bus, sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())
