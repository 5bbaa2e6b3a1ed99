/*
 * Collects break signals through a descriptor instead of a handler. install_break_handler blocks
 * them and opens a signalfd, take_breaks drains it and records what came, and
 * restore_break_handler undoes the set-up. The flag, the count and the signal to pass on are
 * shared through BreakSignals.
 */
#include "platform/signals.h"

#include <cerrno>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/run_time_error.h"

namespace platform {

namespace {

void ignore_signal(int) {}

sigset_t break_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

void install_break_handler(BreakSignals& signals, volatile std::sig_atomic_t* flag) {
  signals.flag = flag;
  signals.count = 0;
  signals.to_pass_on = 0;
  sigset_t set = break_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &signals.saved_mask);
  // The signals are blocked by now, as they must be: an unblocked one would take its normal action
  // instead of waiting here. SFD_NONBLOCK lets take_breaks stop when nothing is pending.
  signals.fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (signals.fd < 0) {
    int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &signals.saved_mask, nullptr);
    raise_run_time_error("signalfd", "SIGINT SIGTERM SIGHUP", error);
  }
  signals.installed = true;
}

void restore_break_handler(BreakSignals& signals) {
  if (!signals.installed) return;
  // Drained before the old mask returns; a break still pending would otherwise be delivered on
  // unblocking and could end the process.
  take_breaks(signals);
  ::close(signals.fd);
  signals.fd = -1;
  ::pthread_sigmask(SIG_SETMASK, &signals.saved_mask, nullptr);
  signals.installed = false;
}

// Returns the last signal that still has to be sent to a child, or 0 if there is none.
int take_breaks(BreakSignals& signals) {
  if (!signals.installed) return 0;
  int pass_on = 0;
  signalfd_siginfo info;
  while (::read(signals.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    auto s = static_cast<int>(info.ssi_signo);
    ++signals.count;
    // The first break's signal stays: it gives lotrun's exit status (128 + it).
    if (signals.flag != nullptr && *signals.flag == 0) *signals.flag = s;
    // The terminal signals the whole foreground group (SI_KERNEL): a running
    // child has its own copy already.
    if (info.ssi_code != SI_KERNEL) pass_on = s;
  }
  if (pass_on != 0) signals.to_pass_on = pass_on;
  return pass_on;
}

void catch_file_size_signal() {
  struct sigaction old = {};
  if (::sigaction(SIGXFSZ, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;  // ignored by the user: stays
  struct sigaction action = {};
  // With a handler in place, a write beyond the size limit fails with EFBIG instead of ending the
  // process. Unlike SIG_IGN, a handler is reset to the default by exec, so programs started later
  // are not affected.
  action.sa_handler = ignore_signal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace platform
