#pragma once
// Breaks: SIGINT, SIGTERM and SIGHUP, in place of the DOS Ctrl-Break and
// Ctrl-C vectors.
//
// While a batch runs the three signals are blocked and taken from a signalfd,
// so no handler and no global state is involved: whoever waits (the child
// runner's watching poll set, a question to the user) watches `fd` and calls
// take_breaks, which records the first break's signal in `*flag` and counts
// them. A signal that was sent to this process alone (by kill(2), not by the
// terminal, which signals the whole foreground group and so reaches a running
// child itself) is answered for passing on to the running filter.

#include <csignal>

namespace platform {

struct BreakSignals {
  volatile std::sig_atomic_t* flag = nullptr;  // the first break's signal; 0: none yet
  int fd = -1;                                 // signalfd of the three signals; -1 when not installed
  int count = 0;                               // breaks taken so far
  int to_pass_on = 0;                          // the last signal sent to this process alone, until passed on
  sigset_t saved_mask = {};                    // the signal mask before; a started program gets it back
  bool installed = false;
};

// Blocks SIGINT, SIGTERM and SIGHUP and opens their signalfd; a break then
// sets `*flag` to its signal (the first one stays) when it is taken.
void install_break_handler(BreakSignals& signals, volatile std::sig_atomic_t* flag);
// Takes the breaks still pending, then unblocks the signals as they were.
void restore_break_handler(BreakSignals& signals);

// Takes every break that has arrived, without waiting. Answers the last
// signal sent to this process alone, to be passed on to a running filter, or
// 0; it is also kept in `to_pass_on` for the runner, which clears it. Does
// nothing when not installed.
int take_breaks(BreakSignals& signals);

// Catches SIGXFSZ where it would kill: a write beyond the file size limit
// (ulimit -f) then fails with EFBIG, so that the run can give an original
// its name back. A started program gets the default action again.
void catch_file_size_signal();

}  // namespace platform
