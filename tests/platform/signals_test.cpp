#include "platform/signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(BreakSignals, EachSignalIsTakenOnceAndTheOldMaskReturns) {
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    volatile std::sig_atomic_t flag = 0;
    platform::BreakSignals signals;
    platform::install_break_handler(signals, &flag);
    ::kill(::getpid(), s);
    EXPECT_EQ(flag, 0);  // nothing happens behind the program's back
    // Sent by kill(2) to this process alone: to be passed on, once.
    EXPECT_EQ(platform::take_breaks(signals), s);
    EXPECT_EQ(flag, s);
    EXPECT_EQ(platform::take_breaks(signals), 0);
    ::kill(::getpid(), s == SIGINT ? SIGTERM : SIGINT);
    platform::take_breaks(signals);
    EXPECT_EQ(flag, s);  // the first break's signal stays
    EXPECT_EQ(signals.count, 2);
    // One still pending when the batch ends is taken, not left to kill the program.
    ::kill(::getpid(), s);
    platform::restore_break_handler(signals);
    EXPECT_EQ(signals.count, 3);
    sigset_t after;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(sigismember(&after, s), sigismember(&before, s));
  }
}

}  // namespace
