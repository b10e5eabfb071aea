'''python3-dbusmock template: KDE Plasma's screen locker as applications
reach it, owning org.freedesktop.ScreenSaver.

Inhibit(app, reason) -> cookie hands the request to the policy agent as an
inhibition of the screen settings (4); UnInhibit(cookie), or the caller's
connection closing, releases it there.
'''
import dbus

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False

AGENT = ('org.kde.Solid.PowerManagement.PolicyAgent', '/org/kde/Solid/PowerManagement/PolicyAgent')
CHANGE_SCREEN_SETTINGS = 4


def load(mock, _parameters):
    mock.requests = {}  # our cookie -> (the agent's cookie, the caller's watch)
    mock.last_cookie = 0


def agent(mock):
    return dbus.Interface(mock.connection.get_object(*AGENT, introspect=False), AGENT[0])


def release(mock, cookie):
    request = mock.requests.pop(cookie, None)
    if request is not None:
        request[1].cancel()
        agent(mock).ReleaseInhibition(dbus.UInt32(request[0]))


@dbus.service.method(MAIN_IFACE, in_signature='ss', out_signature='u', sender_keyword='sender')
def Inhibit(self, app, reason, sender=None):
    self.last_cookie += 1
    cookie = self.last_cookie
    held = agent(self).AddInhibition(dbus.UInt32(CHANGE_SCREEN_SETTINGS), app, reason)

    def owner_changed(owner):
        if not owner:
            release(self, cookie)

    self.requests[cookie] = (held, self.connection.watch_name_owner(sender, owner_changed))
    return cookie


@dbus.service.method(MAIN_IFACE, in_signature='u', out_signature='')
def UnInhibit(self, cookie):
    release(self, cookie)
