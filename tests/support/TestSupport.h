#ifndef FULMENO_TESTSUPPORT_H
#define FULMENO_TESTSUPPORT_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return dir; }
    std::string file(const std::string& name) const { return dir + "/" + name; }

private:
    std::string dir;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

// A virtual X display on a free display number, stopped with the object.
class Xvfb {
public:
    Xvfb(int width, int height, int depth = 24);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return name; }
    pid_t serverPid() const { return pid; }

private:
    pid_t pid = -1;
    std::string name;
};

// Xephyr inside another display (an Xvfb's), with its own arguments, on a
// free display number; stopped with the object.
class Xephyr {
public:
    Xephyr(const std::string& hostDisplay, const std::vector<std::string>& args);
    ~Xephyr();
    Xephyr(const Xephyr&) = delete;
    Xephyr& operator=(const Xephyr&) = delete;
    const std::string& display() const { return name; }

private:
    pid_t pid = -1;
    std::string name;
};

// Environment value that removes the variable for the child.
extern const char* const unset;

// Starts one virtual display for the rest of this process and points
// DISPLAY at it, so Allegro opens its window there.
void useVirtualDisplay(int width, int height);

// The same as a test environment, for test programs that need the display
// before their first test.
class VirtualDisplayEnvironment : public ::testing::Environment {
public:
    VirtualDisplayEnvironment(int width, int height) : width(width), height(height) {}
    void SetUp() override { useVirtualDisplay(width, height); }

private:
    int width;
    int height;
};

struct ProcessResult {
    int exitCode = -1;     // -1 when it did not exit normally
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false;
    std::string out;
    std::string err;
};

// A program started with its own argument vector, environment changes and
// working folder; its output goes to files in a temporary folder.
class Process {
public:
    Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
            const std::string& workDir = std::string());
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool running();
    // Sends the signal while the program has not been waited for.
    void sendSignal(int signalNumber);
    pid_t processId() const { return pid; }
    // Waits up to the timeout, then kills it.
    ProcessResult wait(int timeoutMs);

private:
    TempDir outputDir;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
};

ProcessResult runProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                         const std::string& workDir = std::string(), int timeoutMs = 20000);

void sleepMs(int ms);

// An RGB image read from a binary PPM.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
    bool lit(int x, int y) const {
        const unsigned char* p = at(x, y);
        return p[0] || p[1] || p[2];
    }
    int litCount() const;
};

Image readPpm(const std::string& path);
// The whole screen of a display, by ImageMagick's import.
Image screenshot(const std::string& display, const std::string& path);

// Holds a key or the left mouse button on a display through xdotool.
void xdotool(const std::string& display, const std::vector<std::string>& args);
void holdKey(const std::string& display, const std::string& key, int ms);
void holdMouseButton(const std::string& display, int ms);

// Path of a program built beside the tests.
std::string builtProgram(const std::string& name);

// A name for a case of a parameterised test, which takes only letters,
// digits and underscores: every other character is spelled out ("-1" is
// "Minus1", "\t 12" is "TabSpace12") and an empty text is "Empty".
std::string spelledOut(const std::string& text);

}  // namespace testsupport

#endif
