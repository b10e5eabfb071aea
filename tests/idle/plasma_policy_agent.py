'''python3-dbusmock template: KDE Plasma's policy agent (PowerDevil).

AddInhibition(types, app, reason) -> cookie, ReleaseInhibition(cookie),
HasInhibition(types), ListInhibitions() -> a(ss) and the signal
InhibitionsChanged(a(ss) added, as removed).
'''
import dbus

BUS_NAME = 'org.kde.Solid.PowerManagement.PolicyAgent'
MAIN_OBJ = '/org/kde/Solid/PowerManagement/PolicyAgent'
MAIN_IFACE = 'org.kde.Solid.PowerManagement.PolicyAgent'
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.inhibitions = {}  # cookie -> (types, app, reason)
    mock.last_cookie = 0


@dbus.service.method(MAIN_IFACE, in_signature='uss', out_signature='u')
def AddInhibition(self, types, app, reason):
    self.last_cookie += 1
    self.inhibitions[self.last_cookie] = (types, app, reason)
    self.EmitSignal(MAIN_IFACE, 'InhibitionsChanged', 'a(ss)as', [[(app, reason)], dbus.Array([], 's')])
    return self.last_cookie


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def ReleaseInhibition(self, cookie):
    held = self.inhibitions.pop(cookie, None)
    if held is not None:
        self.EmitSignal(MAIN_IFACE, 'InhibitionsChanged', 'a(ss)as', [dbus.Array([], '(ss)'), [held[1]]])


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='b')
def HasInhibition(self, types):
    return any(held[0] & types for held in self.inhibitions.values())


@dbus.service.method(MAIN_IFACE, in_signature='', out_signature='a(ss)')
def ListInhibitions(self):
    return dbus.Array([(app, reason) for _, app, reason in self.inhibitions.values()], '(ss)')
