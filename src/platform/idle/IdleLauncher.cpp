#include "platform/idle/IdleLauncher.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <stdexcept>

namespace platform::idle {
namespace {

// How long the session's end may lag behind a saver that lost it.
constexpr int failureGraceMilliseconds = 5000;
// The poll's entries: the signals, the session, the saver's stderr, then one
// for each stay-awake route.
constexpr std::size_t firstRequestWait = 3;

}  // namespace

IdleLauncher::IdleLauncher(IdleSource& source, StayAwakeSources stayAwake, std::vector<std::string> saverCommand)
    : source(source), stayAwake(std::move(stayAwake)), saverCommand(std::move(saverCommand)) {}

int IdleLauncher::run() {
    std::vector<pollfd> waits;
    while (!sessionGone) {
        source.prepareToWait();
        for (const auto& requests : stayAwake)
            requests->prepareToWait();
        // What was read while sending, or a route closed, may have changed.
        followRequests();
        waits = {{signals.descriptor(), POLLIN, 0},
                 {source.pollDescriptor(), POLLIN, 0},
                 {saver ? saver->outputDescriptor() : -1, POLLIN, 0}};
        for (const auto& requests : stayAwake)
            waits.push_back({requests->pollDescriptor(), POLLIN, 0});
        const int ready = poll(waits.data(), waits.size(), heldFailure.empty() ? -1 : failureGraceMilliseconds);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("could not wait for the session: ") + std::strerror(errno));
        }
        if (ready == 0) {
            reportFailure();
            continue;
        }
        // The requests before the user's idleness, so that an Idle never
        // starts a saver that a request read just after would end.
        for (std::size_t i = 0; i < stayAwake.size(); ++i)
            if (waits[firstRequestWait + i].revents != 0)
                stayAwake[i]->readEvents();
        // The session before the signals: a saver that ended as the session
        // went is no failure to report.
        if (waits[1].revents != 0)
            for (const IdleEvent event : source.readEvents())
                handle(event);
        if (sessionGone)
            break;
        followRequests();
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
        startIfDue();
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

bool IdleLauncher::requestHeld() const {
    return std::any_of(stayAwake.begin(), stayAwake.end(), [](const auto& requests) { return requests->held(); });
}

void IdleLauncher::followRequests() {
    if (!requestHeld())
        startIfDue();
    else if (saver && !saver->endAsked())
        saver->end();
}

void IdleLauncher::startIfDue() {
    if (userIdle && !saver && !waitingForBack && !requestHeld())
        startSaver();
}

void IdleLauncher::startSaver() {
    reportFailure();
    source.saverStarting();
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
    const bool endedAsked = saver->endAsked();
    saver.reset();
    // Back and idle again while it was ending, or ended for a request: the
    // saver is due once nothing holds it.
    if (userIdle && endedAsked)
        startIfDue();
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
