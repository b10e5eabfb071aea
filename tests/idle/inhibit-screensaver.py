#!/usr/bin/python3
"""An application asking to stay awake through org.freedesktop.ScreenSaver,
as video players do: Inhibit, then prints "holding COOKIE"; on SIGUSR1
UnInhibit, then prints "released". Ended by SIGTERM, its connection closes
with the request still held, as when a player crashes.
Usage: inhibit-screensaver.py [OBJECT-PATH]
"""
import signal
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.ScreenSaver"


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/org/freedesktop/ScreenSaver"
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(method, parameters, reply_type):
        return bus.call_sync(NAME, path, NAME, method, parameters, GLib.VariantType(reply_type),
                             Gio.DBusCallFlags.NO_AUTO_START, -1, None)

    (cookie,) = call("Inhibit", GLib.Variant("(ss)", ("test-video", "a video plays")), "(u)").unpack()
    print(f"holding {cookie}", flush=True)

    def release():
        call("UnInhibit", GLib.Variant("(u)", (cookie,)), "()")
        print("released", flush=True)
        return GLib.SOURCE_REMOVE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, release)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
