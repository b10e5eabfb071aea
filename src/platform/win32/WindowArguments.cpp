// Window mode's switch as Windows passes it: /p HWND or /p:HWND, the handle
// of the window to preview in (the Screen Saver Settings dialog's monitor).
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/DrawingWindow.h"

namespace platform {

namespace {

const char* const usage = "preview needs the handle of the window to draw into: /p HWND or /p:HWND";

// Windows writes the handle as an unsigned decimal number.
std::uint64_t parseWindowHandle(const std::string& text) {
    if (text.empty())
        throw std::runtime_error(usage);
    if (text.find_first_not_of("0123456789") != std::string::npos)
        throw std::runtime_error("preview window handle \"" + text + "\" is not a decimal number");
    errno = 0;
    const unsigned long long handle = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        throw std::runtime_error("preview window handle " + text + " is too large");
    if (handle == 0)
        throw std::runtime_error("preview window handle 0 names no window");
    return handle;
}

}  // namespace

// As for the other switches only the letter after the first character
// counts, so /P, -p and /preview are /p too.
std::optional<WindowRequest> windowRequestFrom(int argc, char* argv[]) {
    if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0' ||
        std::tolower(static_cast<unsigned char>(argv[1][1])) != 'p')
        return std::nullopt;
    const std::string first = argv[1];
    if (first.size() > 2 && first[2] == ':')
        return WindowRequest{WindowRequest::Kind::Id, parseWindowHandle(first.substr(3))};
    if (argc < 3 || argv[2] == nullptr)
        throw std::runtime_error(usage);
    return WindowRequest{WindowRequest::Kind::Id, parseWindowHandle(argv[2])};
}

// The preview's switch is the first argument, never an option.
int windowSwitchValues(const std::string&) {
    return -1;
}

}  // namespace platform
