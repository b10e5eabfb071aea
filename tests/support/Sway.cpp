/*
 * Runs a headless sway in a temporary folder and makes it ready for tests. Construction goes in a
 * fixed order, each step resting on the one before: folders and configuration, the process, its
 * sockets, its outputs and last its Xwayland display. Once the sockets are found, swaymsg and grim
 * are run with an environment that names them. When the tests run as root, the compositor is
 * started under another account, and the ownership of folders and the access to Xwayland are
 * arranged to match. A step that fails or takes too long throws, with the program's own error text
 * where there is one.
 */
#include "support/Sway.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Used only when the tests run as root.
const char* const compositorUser = "nobody";
// The limit for each wait separately, not for the whole start.
const int startTimeoutMs = 60000;

bool runningAsRoot() {
    return geteuid() == 0;
}

// The reference points into getpwnam's static storage, which a later lookup may overwrite: use its
// fields at once and do not keep it.
const passwd& compositorAccount() {
    const passwd* const account = getpwnam(compositorUser);
    if (!account)
        throw std::runtime_error(std::string("no user ") + compositorUser + " to run the compositor as");
    return *account;
}

// Xwayland, started by the compositor's user, makes the socket folder if it
// is missing; it must be root's and sticky, as X servers run as root want it.
void prepareX11SocketFolder() {
    if (!runningAsRoot())
        return;
    // The result is ignored because the folder may well exist already. The umask can also cut the
    // mode, so owner and mode are set, and checked, on the next line.
    mkdir("/tmp/.X11-unix", 01777);
    if (chown("/tmp/.X11-unix", 0, 0) != 0 || chmod("/tmp/.X11-unix", 01777) != 0)
        throw std::runtime_error("cannot prepare /tmp/.X11-unix");
}

// One line an output, numbered from 1 as sway names them. A second output of 800x600 to the right
// of one 640 wide gives "output HEADLESS-2 mode 800x600 position 640 0".
std::string configLines(const std::vector<Output>& outputs) {
    std::ostringstream config;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        config << "output HEADLESS-" << i + 1 << " mode " << o.width << "x" << o.height << " position " << o.x << " "
               << o.y << "\n";
    }
    return config.str();
}

// What swaymsg prints for an output once the configuration holds.
std::string outputDescription(const Output& o) {
    // Must match swaymsg's text to the letter, spaces and line break included, because addOutputs
    // searches for it as a substring.
    return "Current mode: " + std::to_string(o.width) + "x" + std::to_string(o.height) + " @ 60.000 Hz\n  Position: " +
           std::to_string(o.x) + "," + std::to_string(o.y) + "\n";
}

}  // namespace

// If a step throws, the destructor does not run, but the members already made are still destroyed:
// Process kills the compositor, and after it TempDir removes the folder.
Sway::Sway(const std::vector<Output>& outputs) : runtimeDir(dir.file("runtime")) {
    prepareX11SocketFolder();
    // The compositor's user reads its configuration here.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    std::filesystem::create_directory(runtimeDir);
    // XDG_RUNTIME_DIR has to belong to its user and be open to nobody else, hence this mode and
    // the change of owner below.
    std::filesystem::permissions(runtimeDir, std::filesystem::perms::owner_all);
    if (runningAsRoot() && chown(runtimeDir.c_str(), compositorAccount().pw_uid, compositorAccount().pw_gid) != 0)
        throw std::runtime_error("cannot hand the runtime folder to " + std::string(compositorUser));
    writeFile(dir.file("config"), configLines(outputs));
    // The headless backend and the pixman renderer need neither a screen nor a GPU. The three
    // unset variables would otherwise carry the display or sway of the session the tests run in
    // over to this one.
    compositor = std::make_unique<Process>(asCompositorUser({"sway", "-c", dir.file("config")}),
                                           std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtimeDir},
                                                                              {"HOME", runtimeDir},
                                                                              {"WLR_BACKENDS", "headless"},
                                                                              {"WLR_RENDERER", "pixman"},
                                                                              {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                                              {"WLR_HEADLESS_OUTPUTS", "1"},
                                                                              {"DISPLAY", unset},
                                                                              {"WAYLAND_DISPLAY", unset},
                                                                              {"SWAYSOCK", unset}},
                                           dir.path());
    waitForSockets();
    addOutputs(outputs);
    findXwayland();
}

// SIGTERM lets sway end its own children and remove its sockets; wait kills it if it has not ended
// after 10 seconds.
Sway::~Sway() {
    compositor->sendSignal(SIGTERM);
    compositor->wait(10000);
}

std::vector<std::string> Sway::asCompositorUser(const std::vector<std::string>& command) const {
    if (!runningAsRoot())
        return command;
    const passwd& account = compositorAccount();
    // setpriv replaces itself with the command, so the process id stays the same and signals reach
    // the compositor directly. Root's supplementary groups are dropped along with its ids.
    std::vector<std::string> wrapped{"setpriv", "--reuid=" + std::to_string(account.pw_uid),
                                     "--regid=" + std::to_string(account.pw_gid), "--clear-groups"};
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

std::map<std::string, std::string> Sway::clientEnvironment() const {
    return {{"XDG_RUNTIME_DIR", runtimeDir}, {"WAYLAND_DISPLAY", waylandSocket}, {"SWAYSOCK", ipcSocket}};
}

void Sway::waitForSockets() {
    // Gives up early when the compositor has ended, since no socket will appear then.
    for (int waited = 0; waited < startTimeoutMs && compositor->running(); waited += 50) {
        for (const auto& entry : std::filesystem::directory_iterator(runtimeDir)) {
            const std::string name = entry.path().filename().string();
            // WAYLAND_DISPLAY takes a name within XDG_RUNTIME_DIR and SWAYSOCK a full path, so the
            // two are stored differently. Beside "wayland-1" lies "wayland-1.lock", which is no
            // socket and is skipped.
            if (name.rfind("sway-ipc.", 0) == 0)
                ipcSocket = entry.path().string();
            else if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos)
                waylandSocket = name;
        }
        if (!ipcSocket.empty() && !waylandSocket.empty())
            return;
        sleepMs(50);
    }
    // Collects the error output for the message, and kills a compositor that still runs but has
    // made no sockets.
    const ProcessResult result = compositor->wait(1000);
    throw std::runtime_error("sway did not start (is it installed?): " + result.err);
}

// Headless sway starts with one output; the others are added, and the
// configuration places each.
void Sway::addOutputs(const std::vector<Output>& outputs) {
    // Starts at 1 because output 0 is there from the start: three outputs take two calls.
    for (std::size_t i = 1; i < outputs.size(); ++i)
        runProcess({"swaymsg", "create_output"}, clientEnvironment());
    std::string seen;
    for (int waited = 0; waited < startTimeoutMs; waited += 100) {
        // Without --pretty, swaymsg prints JSON when its output is not a terminal, and the
        // descriptions would not be found.
        seen = runProcess({"swaymsg", "--pretty", "-t", "get_outputs"}, clientEnvironment()).out;
        bool all = true;
        for (const Output& output : outputs)
            all = all && seen.find(outputDescription(output)) != std::string::npos;
        if (all)
            return;
        sleepMs(100);
    }
    throw std::runtime_error("sway's outputs are not as configured: " + seen);
}

// Sway names its Xwayland's display in the environment of what it starts;
// Xwayland itself starts at its first client. Only its own user may connect
// until that user lets this process's user in.
void Sway::findXwayland() {
    const std::string file = runtimeDir + "/x-display";
    // Written to the runtime folder because the compositor's user owns it and can create files
    // there.
    runProcess({"swaymsg", "exec", "echo \"$DISPLAY\" > " + file}, clientEnvironment());
    for (int waited = 0; waited < startTimeoutMs && xwayland.empty(); waited += 50) {
        std::string text = readFile(file);
        // The shell creates the file before echo fills it, and readFile gives an empty text for a
        // missing one. The closing newline shows that the name is complete; ":1\n" gives ":1".
        if (!text.empty() && text.back() == '\n')
            xwayland = text.substr(0, text.size() - 1);
        else
            sleepMs(50);
    }
    if (xwayland.empty())
        throw std::runtime_error("sway named no Xwayland display");
    if (!runningAsRoot())
        return;
    // Run as the compositor's user, who is already let in. As the first X client it also makes
    // Xwayland start, hence the long timeout.
    const ProcessResult allowed =
        runProcess(asCompositorUser({"xhost", "+si:localuser:root"}), {{"DISPLAY", xwayland}}, "", startTimeoutMs);
    if (allowed.exitCode != 0)
        throw std::runtime_error("xhost on Xwayland failed: " + allowed.err);
}

// Outputs count from 0 here and from 1 in sway, so output 0 is HEADLESS-1. The picture is left at
// the given path.
Image Sway::screenshot(int output, const std::string& path) const {
    const ProcessResult result =
        runProcess({"grim", "-t", "ppm", "-o", "HEADLESS-" + std::to_string(output + 1), path}, clientEnvironment());
    if (result.exitCode != 0)
        throw std::runtime_error("grim failed: " + result.err);
    return readPpm(path);
}

}  // namespace testsupport
