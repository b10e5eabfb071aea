#!/usr/bin/python3
"""Stands in for gnome-session's inhibitors on the session bus.

Owns org.gnome.SessionManager and answers as gnome-session does: Inhibit
(app_id, toplevel_xid, reason, flags) -> cookie, Uninhibit(cookie),
IsInhibited(flags) and the InhibitedActions property, with the signals
InhibitorAdded and InhibitorRemoved. Prints "ready" once it owns the name.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.gnome.SessionManager">
    <method name="Inhibit">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="u" name="toplevel_xid" direction="in"/>
      <arg type="s" name="reason" direction="in"/>
      <arg type="u" name="flags" direction="in"/>
      <arg type="u" name="inhibit_cookie" direction="out"/>
    </method>
    <method name="Uninhibit">
      <arg type="u" name="inhibit_cookie" direction="in"/>
    </method>
    <method name="IsInhibited">
      <arg type="u" name="flags" direction="in"/>
      <arg type="b" name="is_inhibited" direction="out"/>
    </method>
    <signal name="InhibitorAdded"><arg type="o" name="id"/></signal>
    <signal name="InhibitorRemoved"><arg type="o" name="id"/></signal>
    <property name="InhibitedActions" type="u" access="read"/>
  </interface>
</node>
"""
PATH = "/org/gnome/SessionManager"
NAME = "org.gnome.SessionManager"


class SessionManager:
    def __init__(self):
        self.inhibitors = {}  # cookie -> flags
        self.next_cookie = 1
        self.connection = None

    def inhibited_actions(self):
        actions = 0
        for flags in self.inhibitors.values():
            actions |= flags
        return actions

    def announce(self, signal, cookie):
        inhibitor = GLib.Variant("(o)", (f"/org/gnome/SessionManager/Inhibitor{cookie}",))
        self.connection.emit_signal(None, PATH, NAME, signal, inhibitor)
        changed = {"InhibitedActions": GLib.Variant("u", self.inhibited_actions())}
        self.connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                    GLib.Variant("(sa{sv}as)", (NAME, changed, [])))

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "Inhibit":
            _, _, _, flags = parameters.unpack()
            cookie = self.next_cookie
            self.next_cookie += 1
            self.inhibitors[cookie] = flags
            invocation.return_value(GLib.Variant("(u)", (cookie,)))
            self.announce("InhibitorAdded", cookie)
        elif method == "Uninhibit":
            (cookie,) = parameters.unpack()
            if self.inhibitors.pop(cookie, None) is None:
                invocation.return_dbus_error("org.gnome.SessionManager.InvalidCookie", "no such cookie")
                return
            invocation.return_value(None)
            self.announce("InhibitorRemoved", cookie)
        elif method == "IsInhibited":
            (flags,) = parameters.unpack()
            invocation.return_value(GLib.Variant("(b)", (bool(self.inhibited_actions() & flags),)))

    def get_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", self.inhibited_actions())


def main():
    manager = SessionManager()
    loop = GLib.MainLoop()

    def acquired(connection, name):
        manager.connection = connection
        print("ready", flush=True)

    def bus_acquired(connection, name):
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
        connection.register_object(PATH, info, manager.call, manager.get_property, None)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, bus_acquired, acquired,
                     lambda *_: loop.quit())
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
