'''python3-dbusmock template: an idle monitor as Mutter offers it.

AddIdleWatch(ms) -> id, AddUserActiveWatch() -> id, RemoveWatch(id),
GetIdletime() -> ms and the signal WatchFired(id). Unlike GNOME Shell 43 it
ignores gnome-session's inhibitors: its watches fire while one is held and it
keeps counting when one goes, as other versions may. The test's own method
Activity() stands for the user's input: the idle time starts again and the
user-active watches fire (once).
'''
import time

import dbus
from gi.repository import GLib

BUS_NAME = 'org.gnome.Mutter.IdleMonitor'
MAIN_OBJ = '/org/gnome/Mutter/IdleMonitor/Core'
MAIN_IFACE = 'org.gnome.Mutter.IdleMonitor'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.idle_watches = {}  # id -> milliseconds
    mock.active_watches = set()
    mock.timers = {}  # id -> GLib source
    mock.last_watch = 0
    mock.last_input = time.monotonic()


def fire(mock, watch):
    mock.timers.pop(watch, None)
    mock.EmitSignal(MAIN_IFACE, 'WatchFired', 'u', [dbus.UInt32(watch)])
    return False


def arm(mock, watch):
    due = mock.last_input + mock.idle_watches[watch] / 1000 - time.monotonic()
    mock.timers[watch] = GLib.timeout_add(max(0, int(due * 1000)), fire, mock, watch)


def disarm(mock, watch):
    timer = mock.timers.pop(watch, None)
    if timer is not None:
        GLib.source_remove(timer)


def new_watch(mock):
    mock.last_watch += 1
    return mock.last_watch


@dbus.service.method(MAIN_IFACE, in_signature='t', out_signature='u')
def AddIdleWatch(self, milliseconds):
    watch = new_watch(self)
    self.idle_watches[watch] = milliseconds
    # After the reply, as Mutter's own signal would come.
    GLib.idle_add(lambda: arm(self, watch) and False)
    return watch


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='u')
def AddUserActiveWatch(self):
    watch = new_watch(self)
    self.active_watches.add(watch)
    return watch


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def RemoveWatch(self, watch):
    disarm(self, watch)
    self.idle_watches.pop(watch, None)
    self.active_watches.discard(watch)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='t')
def GetIdletime(self):
    return int((time.monotonic() - self.last_input) * 1000)


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='')
def Activity(self):
    self.last_input = time.monotonic()
    for watch in sorted(self.active_watches):
        fire(self, watch)
    self.active_watches.clear()
    for watch in self.idle_watches:
        disarm(self, watch)
        arm(self, watch)
