#include "platform/idle/SaverProcess.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace platform::idle {

namespace {

// A saver that does not end on SIGTERM within this long is killed.
constexpr int endSeconds = 10;

bool sameFile(const char* one, const char* other) {
    struct stat first {};
    struct stat second {};
    return stat(one, &first) == 0 && stat(other, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// This program's file by its path, so that the saver carries the program's
// name (ps, pgrep -x fulmeno); /proc/self/exe where that path is gone or
// holds another program since (an upgrade): that one is this program even
// when started by a relative path from another folder.
std::string programFile() {
    const char* const self = "/proc/self/exe";
    char buffer[4096];
    const ssize_t length = readlink(self, buffer, sizeof buffer - 1);
    if (length <= 0)
        return self;
    buffer[length] = '\0';
    return sameFile(buffer, self) ? buffer : self;
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeSaver(const char* program, char* const argv[], const sigset_t& childMask, pid_t launcher) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher)
        _exit(0);
    // Dispositions set to "ignore" survive exec; the saver wants its own.
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &childMask, nullptr);
    execv(program, argv);
    _exit(127);
}

}  // namespace

SaverProcess::SaverProcess(const std::vector<std::string>& arguments, const sigset_t& childMask) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string program = programFile();
    const pid_t launcher = getpid();
    pid = fork();
    if (pid < 0)
        throw std::runtime_error(std::string("could not start the saver: ") + std::strerror(errno));
    if (pid == 0)
        becomeSaver(program.c_str(), argv.data(), childMask, launcher);
}

SaverProcess::~SaverProcess() {
    if (reaped)
        return;
    end();
    waitForEnd();
}

void SaverProcess::end() {
    if (endSent || reaped)
        return;
    kill(pid, SIGTERM);
    endSent = true;
}

std::optional<int> SaverProcess::reap() {
    if (reaped)
        return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid)
        return std::nullopt;
    reaped = true;
    return status;
}

// SIGCHLD is blocked while the launcher runs, so it waits for it here.
void SaverProcess::waitForEnd() {
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    const timespec pause{endSeconds, 0};
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (reap())
            return;
        if (sigtimedwait(&childSignal, nullptr, &pause) < 0 && errno == EAGAIN) {
            if (reap())
                return;
            kill(pid, SIGKILL);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    reaped = true;
}

std::string SaverProcess::failure(int status) const {
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "the saver ended with exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status) && !(endSent && WTERMSIG(status) == SIGTERM))
        return std::string("the saver ended on signal ") + strsignal(WTERMSIG(status));
    return std::string();
}

}  // namespace platform::idle
