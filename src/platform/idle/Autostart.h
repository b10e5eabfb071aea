#ifndef FULMENO_PLATFORM_IDLE_AUTOSTART_H
#define FULMENO_PLATFORM_IDLE_AUTOSTART_H

#include <string>

namespace platform::idle {

// The idle mode started at every login by the desktops that read XDG
// autostart entries (GNOME, KDE Plasma, xfce, MATE, Cinnamon).
struct AutostartResult {
    int exitCode;
    std::string message;  // one line saying what was done
    std::string warning = {};  // one line for stderr about what was done, or empty
};

// Exit code of enableAutostart when a screensaver daemon in use already
// runs Fulmeno: nothing is written then.
constexpr int alreadyHostedExitCode = 2;

// Writes $XDG_CONFIG_HOME/autostart/fulmeno-idle.desktop (~/.config by
// default), unless a daemon already hosts Fulmeno.
AutostartResult enableAutostart();
// Removes that entry alone.
AutostartResult disableAutostart();

// The daemon in use that runs Fulmeno already (xscreensaver,
// mate-screensaver, xfce4-screensaver), or empty.
std::string daemonHostingFulmeno();

}  // namespace platform::idle

#endif
