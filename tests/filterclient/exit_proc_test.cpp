// The error report: what the host receives and how the filter ends. Crashes
// run in a forked child whose channel is one end of a SOCK_SEQPACKET pair.

#include "filterclient/filterclient.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern "C" char __executable_start;

namespace {

struct Pair {
  int filterEnd = -1;
  int hostEnd = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) throw std::runtime_error("socketpair");
    filterEnd = fds[0];
    hostEnd = fds[1];
  }
  ~Pair() {
    ::close(filterEnd);
    ::close(hostEnd);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    char buffer[256];
    ssize_t n;
    while ((n = ::recv(hostEnd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0) out.emplace_back(buffer, std::size_t(n));
    return out;
  }
};

const std::string three_zeros(3, '\0');

TEST(FilterExitProc, ReadsThreeBytesWritesThreeZerosThenTheReport) {
  Pair pair;
  filterclient::Channel saved = filterclient::channel;
  filterclient::channel = {pair.filterEnd, pair.filterEnd};
  // The pending reply is consumed by the report's read, not left for later.
  ASSERT_EQ(::send(pair.hostEnd, "pending", 7, 0), 7);
  EXPECT_EQ(filterclient::FilterExitProc(200, 0x00120345), 200);
  char left;
  EXPECT_LT(::recv(pair.filterEnd, &left, 1, MSG_DONTWAIT), 0);
  EXPECT_EQ(pair.messages(), (std::vector<std::string>{three_zeros, "error_cmd= code = 200 addr = 0012:0345"}));

  // A normal end reports nothing.
  EXPECT_EQ(filterclient::FilterExitProc(0, 0), 0);
  EXPECT_TRUE(pair.messages().empty());
  ASSERT_EQ(::send(pair.hostEnd, "x", 1, 0), 1);
  EXPECT_EQ(filterclient::FilterExitProc(1000, 0), 1) << "a code beyond a status still fails";
  pair.messages();
  filterclient::channel = saved;
}

[[gnu::noinline]] void trap_here() { __builtin_trap(); }

// Stops only at the end of the stack; the volatile limit hides that from the
// compiler.
volatile int recursion_limit = 1 << 30;
[[gnu::noinline]] int recurse(int depth) {
  volatile char block[1024];
  block[0] = static_cast<char>(depth);
  if (depth >= recursion_limit) return 0;
  return recurse(depth + 1) + block[0];
}

template <typename Throw>
void escape(Throw thrower) noexcept {
  thrower();
}

enum class Failure { Trap, Segv, Fpe, Abort, SystemError, BadAlloc, OtherException, StackOverflow };

// Runs `failure` in a child built like a filter; answers its exit status and
// the messages its host received.
int run_failing_child(Failure failure, std::vector<std::string>& messages) {
  Pair pair;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    filterclient::channel = {pair.filterEnd, pair.filterEnd};
    filterclient::InstallFilterExitProc();
    switch (failure) {
      case Failure::Trap: trap_here(); break;
      case Failure::Segv: ::raise(SIGSEGV); break;
      case Failure::Fpe: ::raise(SIGFPE); break;
      case Failure::Abort: std::abort();
      // Thrown past a noexcept frame, so that the test framework's own
      // handlers do not catch it; as uncaught in main, it reaches terminate.
      case Failure::SystemError: escape([] { throw std::system_error(EIO, std::generic_category(), "write"); }); break;
      case Failure::BadAlloc: escape([] { throw std::bad_alloc(); }); break;
      case Failure::OtherException: escape([] { throw std::runtime_error("anything"); }); break;
      case Failure::StackOverflow: recurse(0); break;
    }
    _exit(99);
  }
  // The report's read finds this message, as it finds a pending reply.
  ::send(pair.hostEnd, "x", 1, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  messages = pair.messages();
  return status;
}

TEST(InstallFilterExitProc, EveryFailureIsReportedAndEndsWithItsCode) {
  struct Case {
    Failure failure;
    const char* report;
    int status;
  } cases[] = {
      {Failure::Segv, "error_cmd= code = 139 addr = 0000:0000", 139},
      {Failure::Fpe, "error_cmd= code = 136 addr = 0000:0000", 136},
      {Failure::Abort, "error_cmd= code = 134 addr = 0000:0000", 134},
      {Failure::SystemError, "error_cmd= code = 5 addr = 0000:0000", 5},
      {Failure::BadAlloc, "error_cmd= code = 12 addr = 0000:0000", 12},
      {Failure::OtherException, "error_cmd= code = 134 addr = 0000:0000", 134},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    int status = run_failing_child(c.failure, messages);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << c.report << " status " << status;
    EXPECT_EQ(messages, (std::vector<std::string>{three_zeros, c.report}));
  }
}

TEST(InstallFilterExitProc, ACrashInTheProgramGivesItsOffsetFromTheLoadAddress) {
  std::vector<std::string> messages;
  int status = run_failing_child(Failure::Trap, messages);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 132);
  ASSERT_EQ(messages.size(), 2u);
  unsigned segment = 0, offset = 0;
  ASSERT_EQ(std::sscanf(messages[1].c_str(), "error_cmd= code = 132 addr = %4X:%4X", &segment, &offset), 2)
      << messages[1];
  std::uintptr_t reported = (std::uintptr_t{segment} << 16) | offset;
  std::uintptr_t function = reinterpret_cast<std::uintptr_t>(&trap_here) -
                            reinterpret_cast<std::uintptr_t>(&__executable_start);
  EXPECT_GE(reported, function);
  EXPECT_LT(reported, function + 64);
}

TEST(InstallFilterExitProc, AStackOverflowIsReportedFromTheAlternateStack) {
  std::vector<std::string> messages;
  int status = run_failing_child(Failure::StackOverflow, messages);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 139) << status;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].substr(0, 23), "error_cmd= code = 139 a");
}

}  // namespace
