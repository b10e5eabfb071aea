#ifndef FULMENO_SWAY_H
#define FULMENO_SWAY_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace testsupport {

// One output of a headless compositor, in its layout's coordinates.
struct Output {
    int x;
    int y;
    int width;
    int height;
};

// Headless sway (software rendering) with the given outputs, HEADLESS-1
// first, and its Xwayland, which X clients of this process may use. Run as
// root, the compositor runs as nobody: sway refuses to run as root.
class Sway {
public:
    explicit Sway(const std::vector<Output>& outputs);
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // The X display of its Xwayland.
    const std::string& xDisplay() const { return xwayland; }
    // What one output shows, by grim.
    Image screenshot(int output, const std::string& path) const;

private:
    std::map<std::string, std::string> clientEnvironment() const;
    std::vector<std::string> asCompositorUser(const std::vector<std::string>& command) const;
    void waitForSockets();
    void addOutputs(const std::vector<Output>& outputs);
    void findXwayland();

    TempDir dir;
    std::string runtimeDir;
    std::string waylandSocket;
    std::string ipcSocket;
    std::string xwayland;
    std::unique_ptr<Process> compositor;
};

}  // namespace testsupport

#endif
