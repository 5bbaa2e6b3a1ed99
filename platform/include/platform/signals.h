#pragma once
// Breaks: SIGINT, SIGTERM and SIGHUP only set a flag while a batch runs, in
// place of the DOS Ctrl-Break and Ctrl-C vectors.
//
// break_handler sets the flag the installer names and nothing else that could
// fail. A termination signal that was sent to this process alone (by kill(2),
// not by the terminal, which signals the whole foreground group and so reaches
// a running child itself) is also remembered, so that the child runner can
// pass it on to the running filter (take_signal_to_pass_on).

#include <csignal>

namespace platform {

struct BreakSignals {
  volatile std::sig_atomic_t* flag = nullptr;
  struct sigaction saved[3] = {};  // SIGINT, SIGTERM, SIGHUP as they were found
  bool installed = false;
};

// Saves the dispositions of SIGINT, SIGTERM and SIGHUP and installs
// break_handler on them, which sets `*flag`, while it is 0, to the signal's number. Interrupted system calls
// are not restarted, so a waiting runner sees the signal at once.
void install_break_handler(BreakSignals& signals, volatile std::sig_atomic_t* flag);
// Puts the saved dispositions back.
void restore_break_handler(BreakSignals& signals);

void break_handler(int signal_number, siginfo_t* info, void* context);

// The termination signal that was sent to this process alone since the last
// call, or 0; clears it.
int take_signal_to_pass_on();

}  // namespace platform
