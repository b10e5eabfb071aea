#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/StopSignals.h"

namespace {

// The handlers and the flag are process-wide, so each case runs in a child
// of its own; the child's exit code is its verdict.
int exitCodeOfChild(const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child == 0)
        _exit(check() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool blocksAllThree(const sigset_t& mask) {
    return sigismember(&mask, SIGINT) && sigismember(&mask, SIGTERM) && sigismember(&mask, SIGHUP);
}

class EachStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(EachStopSignal, IsNotedInsteadOfEndingTheProcess) {
    EXPECT_EQ(exitCodeOfChild([] {
                  platform::catchStopSignals();
                  platform::catchStopSignals();  // again: still caught
                  const bool before = platform::stopRequested();
                  raise(GetParam());
                  return !before && platform::stopRequested();
              }),
              0);
}

INSTANTIATE_TEST_SUITE_P(StopSignals, EachStopSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return "SIG" + std::string(sigabbrev_np(info.param)); });

int otherHandlerCalls = 0;
void otherHandler(int) {
    ++otherHandlerCalls;
}

// As Allegro's start does: a thread started and a handler of its own put on
// SIGTERM while the block holds.
TEST(StopSignals, BlockedWhileThreadsStartThenOursAgain) {
    EXPECT_EQ(exitCodeOfChild([] {
                  platform::catchStopSignals();
                  bool threadInheritedTheBlock = false;
                  {
                      const platform::StopSignalsBlocked blocked;
                      std::signal(SIGTERM, otherHandler);
                      std::thread([&] {
                          sigset_t mask;
                          pthread_sigmask(SIG_BLOCK, nullptr, &mask);
                          threadInheritedTheBlock = blocksAllThree(mask);
                      }).join();
                      raise(SIGTERM);  // held back until the block ends
                  }
                  sigset_t after;
                  pthread_sigmask(SIG_BLOCK, nullptr, &after);
                  return threadInheritedTheBlock && platform::stopRequested() && otherHandlerCalls == 0 &&
                         !sigismember(&after, SIGTERM);
              }),
              0);
}

// A loop that keeps them blocked and is always behind never reaches the
// wait that lets them through: the check between frames must see one.
TEST(StopSignals, HeldBackWhileBlockedIsSeenBetweenFrames) {
    EXPECT_EQ(exitCodeOfChild([] {
                  platform::catchStopSignals();
                  const platform::StopSignalsBlocked blocked;
                  const bool before = platform::stopRequested();
                  raise(SIGTERM);
                  return !before && platform::stopRequested();
              }),
              0);
}

}  // namespace
