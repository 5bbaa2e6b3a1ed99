#include "platform/signals.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(BreakSignals, EachSignalSetsTheFlagAndOldDispositionsReturn) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before;
  sigaction(SIGHUP, &ignore, &before);

  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    volatile std::sig_atomic_t flag = 0;
    platform::BreakSignals signals;
    platform::install_break_handler(signals, &flag);
    ::kill(::getpid(), s);
    EXPECT_EQ(flag, s);
    // Sent by kill(2) to this process alone: to be passed on, once.
    EXPECT_EQ(platform::take_signal_to_pass_on(), s);
    EXPECT_EQ(platform::take_signal_to_pass_on(), 0);
    ::kill(::getpid(), s == SIGINT ? SIGTERM : SIGINT);
    EXPECT_EQ(flag, s);  // the first break's signal stays
    platform::take_signal_to_pass_on();
    platform::restore_break_handler(signals);
  }
  struct sigaction after;
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
