// The exit step and the handlers that run it when a filter fails.
//
// Everything on the report path is async-signal-safe: the command is built in
// a fixed array and sent with one write(2), and the program ends with _exit.

#include "filterclient/filterclient.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>
#include <ucontext.h>
#include <unistd.h>

#include "channel_io.h"

// Bounds of the program's own image, set by the linker (also for a
// position-independent executable, where they move with the load address).
extern "C" char __executable_start;
extern "C" char etext;

namespace filterclient {

namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGFPE, SIGBUS, SIGILL, SIGABRT};
constexpr int fatal_signal_count = static_cast<int>(sizeof fatal_signals / sizeof fatal_signals[0]);

struct Installed {
  bool active = false;
  struct sigaction saved[fatal_signal_count] = {};
  std::terminate_handler savedTerminate = nullptr;
  stack_t savedStack = {};
};
Installed installed;

// Big enough for the report itself after the stack has overflowed.
alignas(16) char alternate_stack[65536];

std::size_t put_text(char* out, std::size_t at, const char* text) {
  while (*text != '\0') out[at++] = *text++;
  return at;
}

std::size_t put_decimal(char* out, std::size_t at, int value) {
  char digits[12];
  std::size_t n = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out[at++] = '-';
  while (n > 0) out[at++] = digits[--n];
  return at;
}

std::size_t put_hex_word(char* out, std::size_t at, std::uint32_t word) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = 12; shift >= 0; shift -= 4) out[at++] = hex[(word >> shift) & 0xF];
  return at;
}

// The interrupted instruction, from the signal's machine context; 0 when this
// architecture is not known here.
std::uintptr_t interrupted_pc(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (uc == nullptr) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

// Offset of `pc` from the program's load address, 0 when it lies outside the
// program's code (in a shared library, say) or is not known.
std::uint32_t program_offset(std::uintptr_t pc) {
  auto start = reinterpret_cast<std::uintptr_t>(&__executable_start);
  auto end = reinterpret_cast<std::uintptr_t>(&etext);
  if (pc < start || pc >= end || pc - start > 0xFFFFFFFFu) return 0;
  return static_cast<std::uint32_t>(pc - start);
}

void on_fatal_signal(int signal_number, siginfo_t*, void* context) {
  _exit(FilterExitProc(128 + signal_number, program_offset(interrupted_pc(context))));
}

void on_terminate() {
  int code = 128 + SIGABRT;
  if (std::exception_ptr pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::system_error& error) {
      code = error.code().value();
    } catch (const std::bad_alloc&) {
      code = ENOMEM;
    } catch (...) {
    }
  }
  _exit(FilterExitProc(code, 0));
}

}  // namespace

int FilterExitProc(int errorCode, std::uint32_t errorAddress) {
  if (errorCode == 0) return 0;
  // The report alone could be lost with the channel; the status tells the
  // host as well that the filter failed, so that nothing it wrote is taken
  // for a finished result. A code that does not fit a status becomes 1.
  const int status = errorCode > 0 && errorCode <= 255 ? errorCode : 1;
  // A host that is gone must not turn the report into a second failure.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);

  // Started by hand, with nobody to tell, the status says it alone.
  if (!channel.hostFound && !RunByAHost()) return status;

  char scratch[3];
  detail::read_channel(scratch, sizeof scratch);
  const char zeros[3] = {0, 0, 0};
  detail::write_channel(zeros, sizeof zeros);

  char command[64];
  std::size_t n = put_text(command, 0, "error_cmd= code = ");
  n = put_decimal(command, n, errorCode);
  n = put_text(command, n, " addr = ");
  n = put_hex_word(command, n, errorAddress >> 16);
  command[n++] = ':';
  n = put_hex_word(command, n, errorAddress & 0xFFFF);
  detail::write_channel(command, n);
  return status;
}

void InstallFilterExitProc() {
  if (installed.active) return;
  stack_t stack = {};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof alternate_stack;
  sigaltstack(&stack, &installed.savedStack);

  struct sigaction action = {};
  action.sa_sigaction = on_fatal_signal;
  // SA_RESETHAND: a failure inside the report itself ends the program at once.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < fatal_signal_count; ++i) sigaction(fatal_signals[i], &action, &installed.saved[i]);
  installed.savedTerminate = std::set_terminate(on_terminate);
  installed.active = true;
}

void RemoveFilterExitProc() {
  if (!installed.active) return;
  for (int i = 0; i < fatal_signal_count; ++i) sigaction(fatal_signals[i], &installed.saved[i], nullptr);
  std::set_terminate(installed.savedTerminate);
  sigaltstack(&installed.savedStack, nullptr);
  installed.active = false;
}

}  // namespace filterclient
