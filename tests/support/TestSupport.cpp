/*
 * Gives the tests their temporary folders, files, child processes, virtual X servers, screenshots
 * and simulated input. Programs are run through Process, which sends their output to files in a
 * folder of its own and reads them back once the program has ended. X servers are forked
 * separately, because their display number has to be read from a pipe while they go on running. A
 * global object made before main starts a background thread that reports the stacks of a test that
 * runs too long. Failures of the tools used here are mostly thrown as exceptions, so that a test
 * stops where the trouble is.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

// As a value in Process's environment map it removes the variable instead of setting it. The
// control character in front keeps it apart from ordinary values; an empty string would not do, as
// a variable may be set to that.
const char* const unset = "\x01unset";

namespace {

// ctest ends a hung test without a word about where it waited. Before its
// timeout (120 s, 600 s for the laptop-mode pixel checks), the stacks of
// every thread of this process go to standard error, which ctest shows for a
// failed test; samples far apart tell a slow test from a stuck one.
void writeStacks(const std::string& pid) {
    std::fprintf(stderr, "test still running: the stacks of its threads follow\n");
    const pid_t child = fork();
    if (child == 0) {
        // gdb prints the stacks on standard output; this sends them to standard error with the
        // rest of the report.
        dup2(2, 1);
        execlp("gdb", "gdb", "-p", pid.c_str(), "-batch", "-ex", "thread apply all bt", static_cast<char*>(nullptr));
        // Reached only if gdb could not be run. _exit skips the exit handlers and buffers copied
        // from the test process.
        _exit(127);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

struct HangReport {
    HangReport() {
        // Where Yama limits ptrace, a process may attach only to its descendants. gdb is a child
        // of this process, so it needs this leave to attach to its parent.
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        const std::string pid = std::to_string(getpid());
        // The times below count from here, so the minutes gdb may spend on one report do not push
        // back the next.
        const auto start = std::chrono::steady_clock::now();
        // Signals the tests send to this process must reach its own threads.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        // A new thread inherits the mask of the one that starts it. Blocking everything around the
        // start, and restoring the mask afterwards, leaves only the reporting thread deaf to
        // signals.
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        std::thread([pid, start] {
            // 100 falls before the 120 s timeout, 280 and 560 before the 600 s one.
            for (const int seconds : {100, 280, 560}) {
                std::this_thread::sleep_until(start + std::chrono::seconds(seconds));
                writeStacks(pid);
            }
        }).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
} hangReport;

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real path
    // afterwards. The folder is open to its owner only.
    std::string pattern = (std::filesystem::temp_directory_path() / "fulmeno-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the permissions on the folder, and without them its content could
    // not be removed. Errors are dropped because a destructor must not throw.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir, ignored);
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// A file that is missing or cannot be opened gives an empty string, not an error. Callers that
// poll for a file another process is about to write rely on that.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool fileExists(const std::string& path) {
    return std::filesystem::exists(path);
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

namespace {

// For a child between fork and exec. If the file cannot be opened, the descriptor stays as it was.
void redirect(int fd, const std::string& path) {
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) {
        dup2(file, fd);
        close(file);
    }
}

[[noreturn]] void execArgs(const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, which therefore must live until execvp. The list
    // ends with a null pointer, as execvp requires.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Only reached when execvp fails. In a child of Process standard error is already a file, so
    // this text ends up in the result's err; the exit code 127 is the one shells use.
    std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// Reads the line a child writes to the pipe, waiting at most the timeout
// for each part of it; empty when it ends or times out first.
std::string readLine(int fd, int timeoutMs) {
    std::string line;
    pollfd readable{fd, POLLIN, 0};
    char c;
    // Reads single bytes so that nothing after the newline is taken from the pipe. The newline
    // itself is not part of the result.
    while (poll(&readable, 1, timeoutMs) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// Ends the child, by SIGKILL if it does not end on its own a while after
// SIGTERM.
void stop(pid_t pid) {
    kill(pid, SIGTERM);
    for (int waited = 0; waited < 10000; waited += 10) {
        // Checks without blocking. A negative result means there is no such child to wait for, so
        // there is nothing left to stop.
        const pid_t ended = waitpid(pid, nullptr, WNOHANG);
        if (ended == pid || ended < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught, so the wait that follows comes to an end; it also clears away the
    // zombie.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

namespace {

// Starts an X server that writes its display number to the descriptor
// after -displayfd once it accepts clients; returns the display's name.
std::string startXServer(pid_t& pid, std::vector<std::string> args, const std::string& hostDisplay) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        redirect(1, "/dev/null");
        redirect(2, "/dev/null");
        if (!hostDisplay.empty())
            setenv("DISPLAY", hostDisplay.c_str(), 1);
        // Goes right after the program's name: "Xvfb -screen ..." becomes "Xvfb -displayfd 5
        // -screen ..." if the pipe's write end is 5. The server picks a free display itself, so
        // tests can run side by side.
        args.insert(args.begin() + 1, {"-displayfd", std::to_string(fds[1])});
        execArgs(args);
    }
    // With the parent's copy closed, a server that dies leaves no writer, and readLine returns at
    // once instead of waiting out the minute.
    close(fds[1]);
    // The server writes its display number once it accepts clients; a loaded
    // machine may take a while, a stuck server must not stall the test.
    const std::string number = readLine(fds[0], 60000);
    close(fds[0]);
    if (number.empty()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error(args[0] + " did not start within a minute (is it installed?)");
    }
    return ":" + number;
}

void stopXServer(pid_t pid) {
    // kill with 0 or a negative id would signal whole groups of processes.
    if (pid > 0)
        stop(pid);
}

}  // namespace

Xvfb::Xvfb(int width, int height, int depth) {
    // Xvfb's form for a screen, such as "640x480x24". With -noreset the server keeps its state
    // when its last client leaves.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    name = startXServer(pid, {"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, "");
}

Xvfb::~Xvfb() {
    stopXServer(pid);
}

// Runs inside a window on hostDisplay, so that server has to outlive this one. The caller's
// arguments come after the fixed ones.
Xephyr::Xephyr(const std::string& hostDisplay, const std::vector<std::string>& args) {
    std::vector<std::string> command{"Xephyr", "-nolisten", "tcp", "-noreset"};
    command.insert(command.end(), args.begin(), args.end());
    name = startXServer(pid, command, hostDisplay);
}

Xephyr::~Xephyr() {
    stopXServer(pid);
}

void useVirtualDisplay(int width, int height) {
    // One server for the whole test program, stopped when its static objects are destroyed. Later
    // calls keep the first size, whatever they ask for.
    static std::unique_ptr<Xvfb> display;
    if (!display) {
        display = std::make_unique<Xvfb>(width, height);
        // Changes this process's own environment, so the libraries it uses and the children it
        // starts find the server too.
        setenv("DISPLAY", display->display().c_str(), 1);
    }
}

Process::Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                 const std::string& workDir) {
    // Returns without waiting. A program that cannot be run therefore does not throw here but
    // shows as exit code 127, or 126 if the working folder cannot be entered.
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(126);
        for (const auto& [key, value] : env) {
            if (value == unset)
                unsetenv(key.c_str());
            else
                setenv(key.c_str(), value.c_str(), 1);
        }
        redirect(1, outputDir.file("out"));
        redirect(2, outputDir.file("err"));
        execArgs(args);
    }
}

Process::~Process() {
    // Once reaped, the id may belong to another process, so it must not be signalled any more.
    if (!reaped) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool Process::running() {
    if (reaped)
        return false;
    // Collects the exit status if the child has ended. That can be done once only, so the status
    // is kept for wait and the flag stops further calls.
    if (waitpid(pid, &status, WNOHANG) == pid)
        reaped = true;
    return !reaped;
}

void Process::sendSignal(int signalNumber) {
    if (!reaped)
        kill(pid, signalNumber);
}

// Polls every 10 ms until the child ends or the time is up, then kills it. A killed child has
// timedOut set, and the output it wrote so far is still returned.
ProcessResult Process::wait(int timeoutMs) {
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running() && std::chrono::steady_clock::now() < deadline)
        sleepMs(10);
    if (!reaped) {
        result.timedOut = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        reaped = true;
    }
    // A status holds either an exit code or a signal, so only one of the two fields is filled in
    // and the other keeps its default.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = readFile(outputDir.file("out"));
    result.err = readFile(outputDir.file("err"));
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& workDir, int timeoutMs) {
    // The process object lives until the result is made, and its output files with it; the result
    // holds copies of their text.
    Process process(args, env, workDir);
    return process.wait(timeoutMs);
}

int Image::litCount() const {
    int count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            count += lit(x, y) ? 1 : 0;
    return count;
}

Image readPpm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    Image image;
    in >> magic >> image.width >> image.height >> maxValue;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would eat
    // pixels whose bytes happen to look like whitespace.
    in.get();
    if (!in || magic != "P6" || maxValue != 255)
        throw std::runtime_error("not an 8-bit binary PPM: " + path);
    // Three bytes a pixel, 921600 for 640x480. The cast comes first so that the product is not
    // computed in int.
    image.rgb.resize(3 * static_cast<size_t>(image.width) * image.height);
    in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
    // Set when the file ends before all the pixels were read.
    if (!in)
        throw std::runtime_error("short PPM: " + path);
    return image;
}

Image screenshot(const std::string& display, const std::string& path) {
    // -depth 8 makes the largest sample value 255, the one readPpm accepts.
    const ProcessResult result =
        runProcess({"import", "-display", display, "-window", "root", "-depth", "8", "ppm:" + path});
    if (result.exitCode != 0)
        throw std::runtime_error("import failed: " + result.err);
    return readPpm(path);
}

void xdotool(const std::string& display, const std::vector<std::string>& args) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    const ProcessResult result = runProcess(command, {{"DISPLAY", display}});
    if (result.exitCode != 0)
        throw std::runtime_error("xdotool failed: " + result.err);
}

// Allegro sees a key only while it is held, so press, wait, release.
void holdKey(const std::string& display, const std::string& key, int ms) {
    // Each xdotool call has ended before the next line runs, so the key is down for at least ms
    // milliseconds.
    xdotool(display, {"keydown", key});
    sleepMs(ms);
    xdotool(display, {"keyup", key});
}

void holdMouseButton(const std::string& display, int ms) {
    xdotool(display, {"mousedown", "1"});
    sleepMs(ms);
    xdotool(display, {"mouseup", "1"});
}

std::string builtProgram(const std::string& name) {
    return std::string(FULMENO_BINARY_DIR) + "/" + name;
}

// Makes a test name out of any text, as GoogleTest allows no punctuation in names. "-5 x" becomes
// "Minus5Spacex"; a character without a word gives its code, so "~" becomes "_126_".
std::string spelledOut(const std::string& text) {
    static const std::map<char, const char*> words{
        {'-', "Minus"}, {'+', "Plus"}, {' ', "Space"}, {'\t', "Tab"}, {',', "Comma"}, {'.', "Dot"},
        {'/', "Slash"}, {':', "Colon"}, {'=', "Equals"}, {'#', "Hash"}, {'\r', "Cr"}, {'\n', "Lf"}};
    // A test name must not be empty.
    if (text.empty())
        return "Empty";
    std::string name;
    for (const char c : text) {
        // The cast matters for bytes above 127, which may be negative as char: isalnum is
        // undefined for those, and the code below would carry a minus sign.
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
        else if (const auto word = words.find(c); word != words.end())
            name += word->second;
        else
            name += "_" + std::to_string(static_cast<unsigned char>(c)) + "_";
    }
    return name;
}

}  // namespace testsupport
