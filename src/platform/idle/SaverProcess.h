#ifndef FULMENO_PLATFORM_IDLE_SAVERPROCESS_H
#define FULMENO_PLATFORM_IDLE_SAVERPROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::idle {

// The saver as a child process: this very program run with the arguments
// given, so a fault in it ends that run, never the idle mode. Ending the
// object ends the child and waits for it. The child is sent SIGTERM as well
// when the idle mode dies without a chance to end it. What it writes to
// stderr is held until it ends.
class SaverProcess {
public:
    // arguments[0] is the child's argv[0]; childMask its signal mask.
    SaverProcess(const std::vector<std::string>& arguments, const sigset_t& childMask);
    ~SaverProcess();
    SaverProcess(const SaverProcess&) = delete;
    SaverProcess& operator=(const SaverProcess&) = delete;

    // Asks it to end (SIGTERM): the saver then ends as on Escape.
    void end();
    bool endAsked() const { return endSent; }
    // Its wait status once it has ended; nothing while it runs.
    std::optional<int> reap();
    // What its status says when it is not a clean end; empty otherwise.
    std::string failure(int status) const;

    // Its stderr comes through a pipe: readable while it writes, read into
    // what it said, which the launcher tells or drops as the end calls for.
    int outputDescriptor() const { return output; }
    void takeOutput();
    const std::string& said() const { return text; }

private:
    void waitForEnd();

    pid_t pid = -1;
    int output = -1;
    std::string text;
    bool endSent = false;
    bool reaped = false;
};

}  // namespace platform::idle

#endif
