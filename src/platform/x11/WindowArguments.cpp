// Window mode's switches as X screensaver daemons pass them.
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/DrawingWindow.h"
#include "platform/Options.h"

namespace platform {

namespace {

// Decimal, or hexadecimal after 0x, and nothing else.
std::uint64_t parseWindowId(const std::string& text, const std::string& source) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
        throw std::runtime_error(source + " needs a window id, decimal or 0x hexadecimal, not \"" + text + "\"");
    errno = 0;
    const unsigned long long id = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE)
        throw std::runtime_error(source + ": window id \"" + text + "\" is too large");
    return id;
}

}  // namespace

int windowSwitchValues(const std::string& argument) {
    if (argument == "-root" || argument == "--root")
        return 0;
    if (argument == "-window-id" || argument == "--window-id")
        return 1;
    return -1;
}

// Daemons put the picture options before or after the switch, in the order
// of their module's description.
std::optional<WindowRequest> windowRequestFrom(int argc, char* argv[]) {
    if (argc < 2 || argv[1] == nullptr || isModeSwitch(argv[1]))
        return std::nullopt;
    for (int index = 1; index < argc && argv[index] != nullptr; ++index) {
        const std::string argument = argv[index];
        if (windowSwitchValues(argument) == 0) {
            // The daemon names its own window here; without one, the desktop itself.
            const char* daemonWindow = std::getenv("XSCREENSAVER_WINDOW");
            if (daemonWindow == nullptr || *daemonWindow == '\0')
                return WindowRequest{WindowRequest::Kind::Root, 0};
            return WindowRequest{WindowRequest::Kind::Id, parseWindowId(daemonWindow, "XSCREENSAVER_WINDOW")};
        }
        if (windowSwitchValues(argument) == 1) {
            if (index + 1 >= argc || argv[index + 1] == nullptr)
                throw std::runtime_error(argument + " needs a window id, decimal or 0x hexadecimal");
            return WindowRequest{WindowRequest::Kind::Id, parseWindowId(argv[index + 1], argument)};
        }
        // A picture option's value is never a switch.
        index += pictureOptionValues(argv[index]);
    }
    return std::nullopt;
}

}  // namespace platform
