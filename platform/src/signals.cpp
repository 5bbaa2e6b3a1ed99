#include "platform/signals.h"

namespace platform {

namespace {

constexpr int break_signals[3] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler has no argument to carry its target: these two are the
// only state it can reach. install_break_handler sets the first.
volatile std::sig_atomic_t* break_target = nullptr;
volatile std::sig_atomic_t pass_on_signal = 0;

}  // namespace

void break_handler(int signal_number, siginfo_t* info, void*) {
  // The first break's signal stays: it gives lotrun's exit status (128 + it).
  if (break_target != nullptr && *break_target == 0) *break_target = signal_number;
  // The terminal signals the whole foreground group (si_code SI_KERNEL), so a
  // running child has its own copy already; a kill(2) aimed at this process
  // alone is passed on.
  if (info != nullptr && info->si_code != SI_KERNEL) pass_on_signal = signal_number;
}

void install_break_handler(BreakSignals& signals, volatile std::sig_atomic_t* flag) {
  signals.flag = flag;
  break_target = flag;
  pass_on_signal = 0;
  struct sigaction action = {};
  action.sa_sigaction = break_handler;
  action.sa_flags = SA_SIGINFO;  // no SA_RESTART: a waiting poll(2) returns at once
  sigemptyset(&action.sa_mask);
  for (int s : break_signals) sigaddset(&action.sa_mask, s);
  for (int i = 0; i < 3; ++i) sigaction(break_signals[i], &action, &signals.saved[i]);
  signals.installed = true;
}

void restore_break_handler(BreakSignals& signals) {
  if (!signals.installed) return;
  for (int i = 0; i < 3; ++i) sigaction(break_signals[i], &signals.saved[i], nullptr);
  signals.installed = false;
  break_target = nullptr;
  pass_on_signal = 0;
}

int take_signal_to_pass_on() {
  int s = pass_on_signal;
  pass_on_signal = 0;
  return s;
}

}  // namespace platform
