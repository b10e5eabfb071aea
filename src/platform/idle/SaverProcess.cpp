#include "platform/idle/SaverProcess.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/idle/ThisProgram.h"

namespace platform::idle {

namespace {

// A saver that does not end on SIGTERM within this long is killed.
constexpr int endSeconds = 10;

// Enough of what a saver says for any message; the rest is read and dropped.
constexpr std::size_t keptOutputBytes = 16384;

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeSaver(const char* program, char* const argv[], const sigset_t& childMask, pid_t launcher,
                              int output) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != launcher)
        _exit(0);
    if (output >= 0)
        dup2(output, STDERR_FILENO);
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
    // /proc/self/exe would name the saver "exe".
    const std::string program = thisProgramFile();
    // Without a pipe the saver writes to our stderr directly.
    int pipeEnds[2] = {-1, -1};
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        pipeEnds[0] = pipeEnds[1] = -1;
    const pid_t launcher = getpid();
    pid = fork();
    if (pid == 0)
        becomeSaver(program.c_str(), argv.data(), childMask, launcher, pipeEnds[1]);
    const int forkError = errno;
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    output = pipeEnds[0];
    if (output >= 0)
        fcntl(output, F_SETFL, O_NONBLOCK);
    if (pid < 0) {
        if (output >= 0)
            close(output);
        throw std::runtime_error(std::string("could not start the saver: ") + std::strerror(forkError));
    }
}

SaverProcess::~SaverProcess() {
    if (!reaped) {
        end();
        waitForEnd();
    }
    if (output >= 0)
        close(output);
}

void SaverProcess::takeOutput() {
    char buffer[4096];
    ssize_t got = 0;
    while (output >= 0 && (got = read(output, buffer, sizeof buffer)) > 0) {
        const std::size_t room = keptOutputBytes - std::min(text.size(), keptOutputBytes);
        text.append(buffer, std::min(static_cast<std::size_t>(got), room));
    }
    // At its end (or on an error) the pipe has nothing more to say.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        close(output);
        output = -1;
    }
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
