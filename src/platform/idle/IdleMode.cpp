#include "platform/idle/IdleMode.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <vector>

#include "platform/idle/Autostart.h"
#include "platform/idle/GnomeIdleSource.h"
#include "platform/idle/IdleLauncher.h"
#include "platform/idle/IdleOptions.h"
#include "platform/idle/InhibitionQuery.h"
#include "platform/idle/ScreenSaverService.h"
#include "platform/idle/SessionLock.h"
#include "platform/idle/WaylandIdleSource.h"
#include "platform/idle/X11IdleSource.h"

namespace platform::idle {

namespace {

// The first kind of session offered, in order of preference: the Wayland
// protocols, GNOME's monitor (GNOME offers neither protocol), the X server.
std::unique_ptr<IdleSource> openSessionIdleSource(IdleWait wait, std::string& missing) {
    std::string noWayland;
    std::string noX;
    if (auto source = openWaylandIdleSource(wait, noWayland))
        return source;
    if (auto source = openGnomeIdleSource(wait))
        return source;
    if (auto source = openX11IdleSource(wait, noX))
        return source;
    missing = noWayland + ", no GNOME idle monitor, " + noX;
    return nullptr;
}

// Every route by which applications of this session ask to stay awake.
StayAwakeSources openStayAwakeSources() {
    std::unique_ptr<StayAwakeSource> opened[] = {openGnomeSessionInhibitors(), openPlasmaPolicyAgent(),
                                                 openScreenSaverService()};
    StayAwakeSources sources;
    for (auto& source : opened)
        if (source)
            sources.push_back(std::move(source));
    return sources;
}

// This program again, as the full-screen saver with this run's options.
std::vector<std::string> saverCommand(char* argv[], const IdleOptions& options) {
    std::vector<std::string> command = {argv[0], "/s"};
    command.insert(command.end(), options.saverArguments.begin(), options.saverArguments.end());
    return command;
}

int report(const AutostartResult& result) {
    (result.exitCode == 0 ? std::cout : std::cerr) << result.message << std::endl;
    if (!result.warning.empty())
        std::cerr << result.warning << std::endl;
    return result.exitCode;
}

// Until the launcher takes them, the stop signals end the start quietly:
// nothing is running yet that needs ending (an X grab may hold the start).
void endQuietlyOnStopSignals() {
    for (const int stop : {SIGTERM, SIGINT, SIGHUP})
        signal(stop, [](int) { _exit(0); });
}

int waitForIdle(char* argv[], const IdleOptions& options, IdleWait wait) {
    endQuietlyOnStopSignals();
    std::unique_ptr<SessionLock> lock;
    try {
        lock = std::make_unique<SessionLock>();
    } catch (const AlreadyRunning& running) {
        std::cerr << "fulmeno: " << running.what() << std::endl;
        return 1;
    }
    std::string missing;
    const std::unique_ptr<IdleSource> source = openSessionIdleSource(wait, missing);
    if (!source) {
        std::cerr << "fulmeno: no idle source: " << missing << std::endl;
        return 1;
    }
    // A session that closes its connection must not end us by a signal.
    signal(SIGPIPE, SIG_IGN);
    IdleLauncher launcher(*source, openStayAwakeSources(), saverCommand(argv, options));
    return launcher.run();
}

}  // namespace

int runIdleMode(int argc, char* argv[], const std::optional<std::string>& minutesSetting) {
    const IdleOptions options = idleOptionsFrom(argc, argv);
    switch (options.action) {
    case IdleOptions::Action::Enable:
        return report(enableAutostart());
    case IdleOptions::Action::Disable:
        return report(disableAutostart());
    case IdleOptions::Action::Wait:
        break;
    }
    return waitForIdle(argv, options, idleWait(options, minutesSetting));
}

}  // namespace platform::idle
