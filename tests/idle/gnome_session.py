'''python3-dbusmock template: gnome-session's inhibitors.

Inhibit(app_id, toplevel_xid, reason, flags) -> cookie, Uninhibit(cookie) and
IsInhibited(flags), with the signals InhibitorAdded and InhibitorRemoved, as
gnome-session answers them. Without the property InhibitedActions, which
GNOME Shell 43 follows to hold its own idle watches: the idle mode's hold is
what a test sees.
'''
import dbus

BUS_NAME = 'org.gnome.SessionManager'
MAIN_OBJ = '/org/gnome/SessionManager'
MAIN_IFACE = 'org.gnome.SessionManager'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.inhibitors = {}  # cookie -> flags
    mock.last_cookie = 0


def inhibitor_path(cookie):
    return dbus.ObjectPath(f'{MAIN_OBJ}/Inhibitor{cookie}')


@dbus.service.method(MAIN_IFACE, in_signature='susu', out_signature='u')
def Inhibit(self, _app_id, _toplevel_xid, _reason, flags):
    self.last_cookie += 1
    self.inhibitors[self.last_cookie] = flags
    self.EmitSignal(MAIN_IFACE, 'InhibitorAdded', 'o', [inhibitor_path(self.last_cookie)])
    return self.last_cookie


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def Uninhibit(self, cookie):
    if self.inhibitors.pop(cookie, None) is None:
        raise dbus.exceptions.DBusException('no such cookie', name='org.gnome.SessionManager.InvalidCookie')
    self.EmitSignal(MAIN_IFACE, 'InhibitorRemoved', 'o', [inhibitor_path(cookie)])


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='b')
def IsInhibited(self, flags):
    return any(held & flags for held in self.inhibitors.values())
