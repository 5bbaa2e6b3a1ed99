// The child runner with real children: the test filter (filters/channel_filter.cpp)
// and a Python filter, served by a scripted channel that records every command.

#include "platform/child.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <sched.h>
#include <sstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "platform/signals.h"
#include "temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::read_file;

// Commands of the tests are short; a longer write is a stream of bytes.
constexpr std::size_t longest_command = 128;

struct ScriptedChannel {
  bool serve = true;
  std::map<std::string, std::string> answers;  // command -> reply
  bool numbered_replies = false;               // "tX" is answered "rX"
  std::vector<std::string> commands;
  std::string reply;
  std::string stream;
  std::vector<std::size_t> pieces;

  static bool serves(void* context, platform::ChannelCall, std::size_t) {
    return static_cast<ScriptedChannel*>(context)->serve;
  }
  static std::size_t read(void* context, std::byte* destination, std::size_t capacity) {
    auto& channel = *static_cast<ScriptedChannel*>(context);
    std::size_t count = std::min(capacity, channel.reply.size());
    std::memcpy(destination, channel.reply.data(), count);
    return count;
  }
  static std::size_t write(void* context, const std::byte* source, std::size_t count) {
    auto& channel = *static_cast<ScriptedChannel*>(context);
    std::string text(reinterpret_cast<const char*>(source), count);
    if (count > longest_command) {
      channel.stream += text;
      channel.pieces.push_back(count);
      return count;
    }
    channel.commands.push_back(text);
    channel.reply.clear();
    if (auto found = channel.answers.find(text); found != channel.answers.end()) channel.reply = found->second;
    if (channel.numbered_replies && !text.empty() && text[0] == 't') channel.reply = "r" + text.substr(1);
    return count;
  }
  platform::ChannelHooks hooks() {
    platform::ChannelHooks h;
    h.context = this;
    h.serves = serves;
    h.read = read;
    h.write = write;
    return h;
  }
};

// The channel of a test: fd 0 is a pipe at its end, fd 1 a file that shows
// what chained writes put there.
struct FilterRun {
  TempDir dir;
  std::string channel_file = dir.file("channel-out");
  ScriptedChannel channel;
  // Large: on the heap, so that a sanitizer's bigger frames stay small.
  std::unique_ptr<platform::TransferBuffer> buffer = std::make_unique<platform::TransferBuffer>();
  platform::BreakSignals* breaks = nullptr;
  int grace_ms = platform::default_grace_ms;
  std::size_t calls_before_watching = 0;

  platform::ChildResult start(std::vector<std::string> words) { return start(std::move(words), channel.hooks()); }
  platform::ChildResult start(std::vector<std::string> words, const platform::ChannelHooks& hooks) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    ::close(pipe_fds[1]);
    int out = ::open(channel_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    platform::ChildProgram program;
    program.words = std::move(words);
    program.channel_in = pipe_fds[0];
    program.channel_out = out;
    program.breaks = breaks;
    program.grace_ms = grace_ms;
    program.calls_before_watching = calls_before_watching;
    platform::ChildResult result = platform::run_child(program, hooks, *buffer);
    ::close(pipe_fds[0]);
    ::close(out);
    return result;
  }
  platform::ChildResult filter(std::vector<std::string> steps) {
    steps.insert(steps.begin(), CHANNEL_FILTER);
    return start(std::move(steps));
  }
};

// Puts this process's fd 2 into a file for the life of the object.
struct CapturedStderr {
  int saved = ::dup(2);
  explicit CapturedStderr(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~CapturedStderr() {
    ::dup2(saved, 2);
    ::close(saved);
  }
};

const std::string binary_reply("\0\x01\xff reply", 9);

TEST(ChildRunner, InterceptionIsAvailableHere) {
  std::string reason;
  EXPECT_TRUE(platform::interception_available(reason)) << reason;
}

// Where the kernel refuses a filter with a listener (a container's own
// filter, say), the probe says so and why, and leaves nothing behind.
void probe_under_a_filter_that_refuses_filters() {
  sock_filter refuse_filters[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_seccomp, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SECCOMP_SET_MODE_FILTER, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {sizeof refuse_filters / sizeof refuse_filters[0], refuse_filters};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
    ::_exit(3);
  std::string reason;
  const bool available = platform::interception_available(reason);
  const bool child_left = ::waitpid(-1, nullptr, WNOHANG) >= 0 || errno != ECHILD;
  ::_exit(!available && reason == "seccomp filter with a listener: Operation not permitted" && !child_left ? 0 : 1);
}

TEST(ChildRunner, ProbeSaysWhyWhereFiltersAreRefused) {
  EXPECT_EXIT(probe_under_a_filter_that_refuses_filters(), testing::ExitedWithCode(0), "");
}

TEST(ChildRunner, QueryIsAnsweredByteForByte) {
  FilterRun run;
  run.channel.answers["NSAMP?"] = binary_reply;
  platform::ChildResult result = run.filter({"w:NSAMP?", "r:128", "r:4"});
  EXPECT_EQ(result.dos_error, 0);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(run.channel.commands,
            (std::vector<std::string>{"NSAMP?", "got=" + binary_reply, "got="}));
  EXPECT_EQ(read_file(run.channel_file), "");
}

TEST(ChildRunner, PythonFilterIsServed) {
  FilterRun run;
  run.channel.answers["sample_ms?"] = "0.100000000";
  platform::ChildResult result = run.start({PYTHON_FILTER, "sample_ms?"});  // through its "#!" line
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(run.channel.commands, (std::vector<std::string>{"sample_ms?", "got=0.100000000"}));
}

TEST(ChildRunner, VectorCallsAreServedWhole) {
  FilterRun run;
  run.channel.answers["query"] = "hello";
  run.filter({"v:que,ry", "rv:3"});
  EXPECT_EQ(run.channel.commands, (std::vector<std::string>{"query", "gotv=hello"}));
}

TEST(ChildRunner, OtherDescriptorsAndOwnFilesAreChained) {
  FilterRun run;
  std::string errors = run.dir.file("stderr");
  std::string own = run.dir.file("own-file");
  {
    CapturedStderr capture(errors);
    run.filter({"e:to stderr", "f:" + own});
  }
  EXPECT_EQ(run.channel.commands, (std::vector<std::string>{"file=own"}));
  EXPECT_EQ(read_file(errors), "to stderr");
  EXPECT_EQ(read_file(own), "own");
}

TEST(ChildRunner, DeclinedCallsReachTheRealChannel) {
  FilterRun run;
  run.channel.serve = false;
  platform::ChildResult result = run.filter({"w:plain ", "r:16", "z"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(run.channel.commands.empty());
  EXPECT_EQ(read_file(run.channel_file), "plain got=");  // the read met the pipe's end
}

TEST(ChildRunner, ShellWrapperSubstitutionAndRedirectionAreNotIntercepted) {
  FilterRun run;
  std::string elsewhere = run.dir.file("redirected");
  std::string script = "x=$(echo sub | cat); '" CHANNEL_FILTER "' w:aside >'" + elsewhere +
                       "'; exec '" CHANNEL_FILTER "' \"w:got $x\"";
  platform::ChildResult result = run.start(platform::interpreter_words("/bin/sh", script));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(run.channel.commands, (std::vector<std::string>{"got sub"}));
  EXPECT_EQ(read_file(elsewhere), "aside");
  EXPECT_EQ(read_file(run.channel_file), "");
}

TEST(ChildRunner, FilterThatMovesItsStdoutIsNoLongerServedThere) {
  struct Case {
    const char* move;
    int exit_code;
    const char* lands_in_file;
  } cases[] = {{"to:", 0, "inside"}, {"reopen:", 0, "inside"}, {"cloexec", 90, ""}};
  for (const Case& c : cases) {
    FilterRun run;
    std::string elsewhere = run.dir.file("elsewhere");
    std::string move = c.move;
    if (move.back() == ':') move += elsewhere;
    std::vector<std::string> steps = {"w:before", move, "w:inside"};
    if (move == "cloexec") steps = {"w:before", "cloexec", "exec", "w:inside"};  // fd 1 is gone after exec
    platform::ChildResult result = run.filter(steps);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.move;
    EXPECT_EQ(run.channel.commands, (std::vector<std::string>{"before"})) << c.move;
    EXPECT_EQ(read_file(elsewhere), c.lands_in_file) << c.move;
  }
}

// The runner waits for calls in the receive itself beside a watching thread,
// from the start or after some calls, or (kernels before 6.6) throughout in
// one poll set with the child's end and the breaks.
constexpr std::size_t both_ways[] = {0, 7, SIZE_MAX};

TEST(ChildRunner, ThreadsAreServedOneCallAtATime) {
  for (std::size_t calls_before_watching : both_ways) {
    FilterRun run;
    run.calls_before_watching = calls_before_watching;
    run.channel.numbered_replies = true;
    platform::ChildResult result = run.filter({"threads:4,50"});
    EXPECT_EQ(result.exit_code, 0) << "a thread read another's reply; calls before watching: " << calls_before_watching;
    EXPECT_EQ(run.channel.commands.size(), 200u) << calls_before_watching;
  }
}

TEST(ChildRunner, ForkedChildrenAreServedUntilTheyEnd) {
  for (std::size_t calls_before_watching : both_ways) {
    FilterRun run;
    run.calls_before_watching = calls_before_watching;
    run.channel.answers["from child"] = "yes";
    run.channel.answers["late"] = "still served";
    platform::ChildResult result = run.filter({"fork:from child", "w:parent", "orphan:late"});
    EXPECT_EQ(result.exit_code, 0) << calls_before_watching;
    EXPECT_FALSE(result.killed) << calls_before_watching;
    EXPECT_EQ(run.channel.commands, (std::vector<std::string>{"from child", "child-got=yes", "parent", "late",
                                                              "child-got=still served"}))
        << calls_before_watching;
  }
}

// A termination sent to the host alone, by a separate process as kill(1)
// would, is passed on to the filter. A filter deaf to it, or one that leaves
// a child sleeping, is killed once the grace is over. Each whichever way the
// runner waits.
TEST(ChildRunner, BreaksArePassedOnAndWhatOutlivesTheGraceIsKilled) {
  struct Case {
    std::vector<std::string> steps;
    bool send_break;
    std::uint16_t exit_code;
    bool killed;
  } cases[] = {{{"pause"}, true, 0x200 | SIGTERM, false},
               {{"deaf", "w:deaf", "pause"}, true, 0x200 | SIGKILL, true},
               {{"w:leaving", "linger", "x:0"}, false, 0, true}};
  for (std::size_t calls_before_watching : both_ways) {
    for (const Case& c : cases) {
      volatile std::sig_atomic_t flag = 0;
      platform::BreakSignals signals;
      platform::install_break_handler(signals, &flag);
      FilterRun run;
      run.calls_before_watching = calls_before_watching;
      run.breaks = &signals;
      run.grace_ms = 200;
      pid_t host = ::getpid();
      pid_t killer = -1;
      if (c.send_break) {
        killer = ::fork();
        if (killer == 0) {
          ::usleep(200000);
          ::kill(host, SIGTERM);
          std::_Exit(0);
        }
      }
      auto start = std::chrono::steady_clock::now();
      platform::ChildResult result = run.filter(c.steps);
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (killer > 0) ::waitpid(killer, nullptr, 0);
      platform::restore_break_handler(signals);
      const std::string what = c.steps[0] + ", calls before watching: " + std::to_string(calls_before_watching);
      EXPECT_EQ(flag, c.send_break ? SIGTERM : 0) << what;
      EXPECT_EQ(result.killed, c.killed) << what;
      EXPECT_EQ(result.exit_code, c.exit_code) << what;
      // Far below the 20 s that the filter or its child would go on for.
      EXPECT_LT(took, 10.0) << what;
    }
  }
}

TEST(ChildRunner, LongWritesArriveInPiecesAndAreReportedWhole) {
  FilterRun run;
  const std::size_t total = 3 * platform::transfer_size + 3392;
  run.filter({"big:" + std::to_string(total)});
  ASSERT_EQ(run.channel.stream.size(), total);
  bool counting = true;
  for (std::size_t k = 0; k < run.channel.stream.size(); ++k)
    counting = counting && static_cast<unsigned char>(run.channel.stream[k]) == k % 251;
  EXPECT_TRUE(counting);
  const std::size_t piece = platform::transfer_size;
  EXPECT_EQ(run.channel.pieces, (std::vector<std::size_t>{piece, piece, piece, 3392}));
  EXPECT_EQ(run.channel.commands, (std::vector<std::string>{"wrote=" + std::to_string(total)}));
}

TEST(ChildRunner, BadBufferIsAnsweredWithEfault) {
  FilterRun run;
  run.channel.answers["query"] = "reply";
  platform::ChildResult result = run.filter({"badw", "w:query", "badr", "r:128"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(run.channel.commands,
            (std::vector<std::string>{"errno=14", "query", "errno=14", "got="}));
  // A buffer valid only in its first part is written as far as it goes.
  FilterRun edge;
  result = edge.filter({"edgew"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(edge.channel.commands, (std::vector<std::string>{std::string(128, 'e'), "wrote=128"}));
}

TEST(ChildRunner, StartErrorsAreDosErrors) {
  FilterRun run;
  std::string plain = run.dir.file("not-executable");
  std::ofstream(plain) << "#!/bin/sh\n";
  struct Case {
    std::string word;
    int dos_error;
  } cases[] = {{"/nonexistent/filter", 2}, {"no-such-filter-on-the-path", 2}, {plain, EACCES}};
  for (const Case& c : cases) {
    platform::ChildResult result = run.start({c.word});
    EXPECT_EQ(result.dos_error, c.dos_error) << c.word;
    EXPECT_EQ(result.exit_code, 0) << c.word;
  }
}

TEST(ChildRunner, ExitCodesKeepTheirLayout) {
  struct Case {
    const char* step;
    std::uint16_t exit_code;
  } cases[] = {{"x:3", 3}, {"x:0", 0}, {"segv", 0x200 | SIGSEGV}, {"int", 0x100 | SIGINT}};
  for (const Case& c : cases) {
    FilterRun run;
    platform::ChildResult result = run.filter({c.step});
    EXPECT_EQ(result.dos_error, 0) << c.step;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.step;
  }
}

// The signal arrives while a call is being served, not while the runner
// waits, and is passed on all the same.
TEST(ChildRunner, TerminationArrivingWhileACallIsServedIsPassedOn) {
  volatile std::sig_atomic_t flag = 0;
  platform::BreakSignals signals;
  platform::install_break_handler(signals, &flag);
  FilterRun run;
  platform::ChannelHooks hooks = run.channel.hooks();
  hooks.write = [](void* context, const std::byte* source, std::size_t count) {
    std::size_t taken = ScriptedChannel::write(context, source, count);
    ::kill(::getpid(), SIGTERM);
    return taken;
  };
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[1]);
  int out = ::open(run.channel_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  platform::ChildProgram program;
  program.words = {CHANNEL_FILTER, "w:go", "pause"};
  program.channel_in = pipe_fds[0];
  program.channel_out = out;
  program.breaks = &signals;
  platform::ChildResult result = platform::run_child(program, hooks, *run.buffer);
  ::close(pipe_fds[0]);
  ::close(out);
  platform::restore_break_handler(signals);
  EXPECT_EQ(flag, SIGTERM);
  EXPECT_EQ(run.channel.commands, std::vector<std::string>{"go"});
  EXPECT_EQ(result.exit_code, 0x200 | SIGTERM);
}

// Run in a child process: it closes this process's standard descriptors.
void reopen_closed_standard_fds() {
  ::close(0);
  ::close(2);
  platform::open_missing_standard_fds();
  struct stat in, err, null;
  ::stat("/dev/null", &null);
  bool ok = ::fstat(0, &in) == 0 && ::fstat(2, &err) == 0 && in.st_rdev == null.st_rdev &&
            err.st_rdev == null.st_rdev;
  std::_Exit(ok ? 0 : 1);
}

// Puts `fd` on this process's descriptor `target` for the life of the object.
struct ScopedDescriptor {
  int target;
  int saved;
  ScopedDescriptor(int fd, int on) : target(on), saved(::dup(on)) { ::dup2(fd, on); }
  ~ScopedDescriptor() {
    ::dup2(saved, target);
    ::close(saved);
  }
};

// The program never holds the runner's listener or the socket it may come
// over: with the channel on other descriptors, and on this process's own 0
// and 1, where the child shares the descriptor table until execve.
TEST(ChildRunner, TheProgramHoldsNoDescriptorOfTheRunner) {
  for (bool own_standard_fds : {false, true}) {
    FilterRun run;
    std::string listing = run.dir.file("fds");
    platform::ChildResult result;
    {
      CapturedStderr capture(listing);
      std::vector<std::string> words = platform::interpreter_words("/bin/sh", "ls -l /proc/$$/fd >&2");
      if (own_standard_fds) {
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        ::close(pipe_fds[1]);
        int out = ::open(run.channel_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ScopedDescriptor in_guard(pipe_fds[0], 0), out_guard(out, 1);
        ::close(pipe_fds[0]);
        ::close(out);
        platform::ChildProgram program;
        program.words = words;
        result = platform::run_child(program, run.channel.hooks(), *run.buffer);
      } else {
        result = run.start(words);
      }
    }
    std::string text = read_file(listing);
    EXPECT_EQ(result.exit_code, 0) << text;
    EXPECT_NE(text.find(" 2 -> "), std::string::npos) << text;
    EXPECT_EQ(text.find("seccomp"), std::string::npos) << text;
    EXPECT_EQ(text.find("socket:"), std::string::npos) << text;
  }
}

std::string cpus_allowed_line(const std::string& status_text) {
  std::size_t at = status_text.find("Cpus_allowed_list:");
  return at == std::string::npos ? "" : status_text.substr(at, status_text.find('\n', at) + 1 - at);
}

// Records, at every served write, whether the host had the CPUs it had
// before the run.
struct CpusAtCalls {
  ScriptedChannel channel;
  cpu_set_t before;
  std::vector<bool> host_had_its_cpus;

  static std::size_t write(void* context, const std::byte* source, std::size_t count) {
    auto& self = *static_cast<CpusAtCalls*>(context);
    cpu_set_t now;
    ::sched_getaffinity(0, sizeof now, &now);
    self.host_had_its_cpus.push_back(CPU_EQUAL(&now, &self.before));
    return ScriptedChannel::write(&self.channel, source, count);
  }
  static std::size_t read(void* context, std::byte* destination, std::size_t capacity) {
    return ScriptedChannel::read(&static_cast<CpusAtCalls*>(context)->channel, destination, capacity);
  }
};

// The host keeps to one CPU at the program's start and in a short run, but
// the program has the host's CPUs, as has the host after the run and while a
// long run is served beside its watcher. The host is limited to two CPUs
// first, so that "the host's CPUs" is not every CPU.
TEST(ChildRunner, TheProgramHasTheHostsCpus) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two);
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  struct Restore {
    cpu_set_t& all;
    ~Restore() { ::sched_setaffinity(0, sizeof all, &all); }
  } restore{all};
  std::string host_cpus = cpus_allowed_line(read_file("/proc/thread-self/status"));
  ASSERT_FALSE(host_cpus.empty());

  for (std::size_t calls_before_watching : {std::size_t{0}, SIZE_MAX}) {
    FilterRun run;
    run.calls_before_watching = calls_before_watching;
    CpusAtCalls calls;
    calls.before = two;
    platform::ChannelHooks hooks = calls.channel.hooks();
    hooks.context = &calls;
    hooks.write = CpusAtCalls::write;
    hooks.read = CpusAtCalls::read;
    hooks.serves = [](void*, platform::ChannelCall, std::size_t) { return true; };
    platform::ChildResult result =
        run.start(platform::interpreter_words("/bin/sh", "grep Cpus_allowed_list /proc/self/status"), hooks);

    EXPECT_EQ(result.exit_code, 0);
    ASSERT_EQ(calls.channel.commands.size(), 1u) << calls_before_watching;
    EXPECT_EQ(calls.channel.commands[0], host_cpus) << calls_before_watching;
    cpu_set_t after;
    ::sched_getaffinity(0, sizeof after, &after);
    EXPECT_TRUE(CPU_EQUAL(&after, &two)) << calls_before_watching;
    if (calls_before_watching == 0) {
      EXPECT_EQ(calls.host_had_its_cpus, std::vector<bool>{true});
    }
  }
}

// With this process's stdout and stderr one open file, as on a terminal or
// with `2>&1` into a pipe, a filter's `>&2` reaches the pipe, not the channel.
// Both one pipe, or one log file made by `>` or `>>`: what this process writes
// before and after the run keeps its place around the filter's message.
TEST(ChildRunner, AFiltersRedirectionToStderrLeavesTheChannelWhenBothAreOneFile) {
  TempDir dir;
  const std::string log = dir.file("log");
  for (const char* place : {"pipe", "new file", "appended file"}) {
    SCOPED_TRACE(place);
    int pipe_fds[2] = {-1, -1};
    int out = -1;
    if (std::string(place) == "pipe") {
      ASSERT_EQ(::pipe(pipe_fds), 0);
      out = pipe_fds[1];
    } else {
      const bool append = std::string(place) == "appended file";
      if (append) std::ofstream(log) << "earlier\n";
      out = ::open(log.c_str(), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
      ASSERT_GE(out, 0);
    }
    platform::ChildResult result;
    ScriptedChannel channel;
    auto buffer = std::make_unique<platform::TransferBuffer>();
    {
      ScopedDescriptor out_guard(out, 1), err_guard(out, 2);
      platform::give_stdout_an_open_file_of_its_own();
      ASSERT_EQ(::write(1, "before\n", 7), 7);
      platform::ChildProgram program;
      program.words = platform::interpreter_words("/bin/sh", "echo a message >&2; printf command");
      result = platform::run_child(program, channel.hooks(), *buffer);
      ASSERT_EQ(::write(1, "after\n", 6), 6);
    }
    ::close(out);
    std::string text;
    if (pipe_fds[0] >= 0) {
      char bytes[64] = {};
      ssize_t got = ::read(pipe_fds[0], bytes, sizeof bytes);
      if (got > 0) text.assign(bytes, static_cast<std::size_t>(got));
      ::close(pipe_fds[0]);
    } else {
      text = read_file(log);
    }
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(channel.commands, std::vector<std::string>{"command"});
    const std::string earlier = std::string(place) == "appended file" ? "earlier\n" : "";
    EXPECT_EQ(text, earlier + "before\na message\nafter\n");
  }
}

TEST(ChildRunner, ClosedStandardDescriptorsGetDevNull) {
  EXPECT_EXIT(reopen_closed_standard_fds(), testing::ExitedWithCode(0), "");
}

}  // namespace
