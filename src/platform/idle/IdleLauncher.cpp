#include "platform/idle/IdleLauncher.h"

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace platform::idle {
namespace {

// How long the session's end may lag behind a saver that lost it.
constexpr int failureGraceMilliseconds = 5000;

}  // namespace

IdleLauncher::IdleLauncher(IdleSource& source, std::vector<std::string> saverCommand)
    : source(source), saverCommand(std::move(saverCommand)) {}

int IdleLauncher::run() {
    while (!sessionGone) {
        source.prepareToWait();
        pollfd waits[] = {{signals.descriptor(), POLLIN, 0},
                          {source.pollDescriptor(), POLLIN, 0},
                          {saver ? saver->outputDescriptor() : -1, POLLIN, 0}};
        const int ready = poll(waits, 3, heldFailure.empty() ? -1 : failureGraceMilliseconds);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("could not wait for the session: ") + std::strerror(errno));
        }
        if (ready == 0) {
            reportFailure();
            continue;
        }
        // The session first: a saver that ended as the session went is no
        // failure to report.
        if (waits[1].revents != 0)
            for (const IdleEvent event : source.readEvents())
                handle(event);
        if (sessionGone)
            break;
        if (waits[2].revents != 0 && saver)
            saver->takeOutput();
        if (waits[0].revents != 0)
            for (const int signal : signals.take()) {
                if (signal == SIGCHLD) {
                    saverMayHaveEnded();
                } else {
                    reportFailure();
                    return 0;  // the saver ends with the object
                }
            }
    }
    return 0;
}

void IdleLauncher::handle(IdleEvent event) {
    switch (event) {
    case IdleEvent::Idle:
        userIdle = true;
        if (!saver && !waitingForBack)
            startSaver();
        break;
    case IdleEvent::Back:
        userIdle = false;
        waitingForBack = false;
        if (saver)
            saver->end();
        break;
    case IdleEvent::Gone:
        sessionGone = true;
        heldFailure.clear();
        heldSaid.str("");
        break;
    }
}

void IdleLauncher::startSaver() {
    reportFailure();
    saver = std::make_unique<SaverProcess>(saverCommand, signals.previousMask());
}

void IdleLauncher::saverMayHaveEnded() {
    if (!saver)
        return;
    const std::optional<int> status = saver->reap();
    if (!status)
        return;
    saver->takeOutput();
    heldFailure = saver->failure(*status);
    // What a failed saver said is held with its failure.
    (heldFailure.empty() ? std::cerr : heldSaid) << saver->said();
    const bool endedForBack = saver->endAsked();
    saver.reset();
    // Back and idle again while it was ending: the new idle period is due.
    if (userIdle && endedForBack)
        startSaver();
    else if (userIdle)
        waitingForBack = true;
}

void IdleLauncher::reportFailure() {
    if (!heldFailure.empty())
        std::cerr << heldSaid.str() << "fulmeno: " << heldFailure << "; it starts again after the next idle period"
                  << std::endl;
    heldFailure.clear();
    heldSaid.str("");
}

}  // namespace platform::idle
