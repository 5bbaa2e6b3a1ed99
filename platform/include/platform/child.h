#pragma once
// Child programs whose reads of standard input and writes of standard output
// are served by the parent.
//
// The child runs under a seccomp filter that reports its read/readv on fd 0 and
// write/writev on fd 1 to the parent (seccomp user notification); every other
// system call runs natively. The parent serves the reported calls one at a
// time, in order, until the child and every descendant that inherited the
// filter are gone. A reported call is served only when the child's fd is still
// the protocol channel, the very open file that the parent has as `channel_in`
// (fd 0) or `channel_out` (fd 1); otherwise, and whenever the hooks decline it,
// the kernel runs it itself on the child's own file ("chaining"). The filter
// also reports the calls that can point a child's fd 0 or 1 elsewhere (close,
// dup2/dup3 onto them, close_range, close-on-exec); until one is seen every
// task still has the channel it was started with and the comparison (kcmp) is
// skipped, which saves a quarter of a query's round trip.
//
// A served call copies the child's buffer with process_vm_readv/writev and
// answers a byte count, never an error, except EFAULT for a buffer that cannot
// be copied, as the kernel would.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/signals.h"

namespace platform {

enum class ChannelCall : std::uint8_t { Read, Write };

// When a served write is answered, against when its bytes are used.
enum class WriteOrder : std::uint8_t {
  Deferred,   // the bytes are used first: their effect comes before the caller goes on
  Whole,      // the whole count is answered first, the bytes used after
};

// How a served call is answered; the runner knows nothing of what it means.
struct ChannelHooks {
  void* context = nullptr;
  // Whether a call of `count` bytes on the channel is served; false chains it.
  bool (*serves)(void* context, ChannelCall call, std::size_t count) = nullptr;
  // A served read: fills at most `capacity` bytes, answers the bytes delivered.
  std::size_t (*read)(void* context, std::byte* destination, std::size_t capacity) = nullptr;
  // A served write, in pieces of at most transfer_size bytes (even, except the
  // last): answers the bytes taken; fewer than given ends the call. A write of
  // 0 bytes is one piece of 0 bytes.
  std::size_t (*write)(void* context, const std::byte* source, std::size_t count) = nullptr;
  // A served read whose `count` bytes could be copied to the caller only as far
  // as `copied` (a buffer that ends early): answers the bytes to report, 0 for
  // none. Missing: `copied` is reported.
  std::size_t (*read_copied)(void* context, const std::byte* delivered, std::size_t count,
                             std::size_t copied) = nullptr;
  // For a write of `count` bytes that `serves` accepted; missing: Deferred. A
  // Whole write of up to transfer_size bytes is answered with the bytes
  // copied, then handed to `write` (whose answer then no longer counts).
  WriteOrder (*write_order)(void* context, std::size_t count) = nullptr;
};

// Two seconds: enough for a filter to finish its output after a break, short
// enough that a hung one does not hold the batch.
inline constexpr int default_grace_ms = 2000;

// Bytes moved per copy. A read asking for more is served with at most this many
// (a short read, which every reader must accept); a longer write is served in
// pieces and reported whole. Large, because each served call costs two
// switches between the processes whatever it moves.
inline constexpr std::size_t transfer_size = 262144;

// The runner's transfer buffer, owned by the caller. 64-byte aligned: glibc's
// memcpy is many times slower when source and destination are 8 or 16 bytes
// apart modulo 64.
struct TransferBuffer {
  alignas(64) std::byte bytes[transfer_size];
};

struct ChildProgram {
  // The program and its arguments; a first word without "/" is looked up on PATH.
  std::vector<std::string> words;
  // The parent's descriptors that are the protocol channel. When they are not
  // 0 and 1, the child gets them as its fds 0 and 1 (tests use this).
  int channel_in = 0;
  int channel_out = 1;
  // The batch's breaks, watched while the child runs; may be null. After the
  // first break the child has `grace_ms` to end, at the second it is killed.
  BreakSignals* breaks = nullptr;
  // After a break, and after the child's own end for the descendants it left
  // running: how long they may go on before they are killed.
  int grace_ms = default_grace_ms;
  // The runner first waits for the calls in the same poll set as for the
  // child's end and the breaks. After this many served calls it starts a
  // watching thread for those and waits in the receive itself, which saves a
  // poll at every call (kernels from 6.6; before them it never does). 0
  // starts the thread at once, SIZE_MAX never (tests run each way).
  std::size_t calls_before_watching = 64;
};

struct ChildResult {
  // errno of the start (2: no such program); 0 when the program started.
  int dos_error = 0;
  // Normal end: the exit status in the low byte, 0 in the high byte. Death by
  // SIGINT: high byte 1, by any other signal: high byte 2; the signal number
  // in the low byte.
  std::uint16_t exit_code = 0;
  // errno of a copy from or to the child's memory that this process was not
  // allowed to make (a filter that made itself undumpable): its calls could
  // not be served. 0 when every copy was allowed.
  int denied_error = 0;
  // The runner killed the child or what it left running: it had not ended
  // within the grace, or a second break came.
  bool killed = false;
};

// The words that run `command` through the command interpreter:
// interpreter, "-c", command.
std::vector<std::string> interpreter_words(std::string_view interpreter, std::string_view command);

// Whether this kernel can serve a child's calls. When not, `reason` says why in
// one line; no filter must then be started.
bool interception_available(std::string& reason);

// Opens /dev/null on each of fds 0, 1 and 2 that is closed, so that a child
// always has a channel to be identified by.
void open_missing_standard_fds();

// When stdout and stderr are one open file (a terminal, `2>&1` into a pipe or
// a log file), gives stdout an open file of its own on the same terminal,
// pipe or file. Else a filter that sends its stdout to its stderr (a shell's
// `>&2`) would still write on the channel's open file, and its message be
// taken for a command. A log file is then written by both in append mode. A
// regular file written into its middle (`1<>file`), and a socket, which
// cannot be opened anew, stay as they are.
void give_stdout_an_open_file_of_its_own();

// Starts the program, serves its channel calls through `hooks` and returns when
// it and its descendants under the filter have ended. The child is watched
// through a pidfd, SIGCHLD and the breaks through signalfds, all in one poll
// set, so no end and no signal is missed between a check and the wait: in the
// same set as the calls, and once the run has gone on past
// `calls_before_watching` calls on a thread of its own while the calls are
// waited for in the receive itself. The hooks are only ever called from the
// thread that called run_child, one call at a time. A termination signal sent
// to this process alone is passed on to the child. After a break the child has
// `grace_ms` to end, at a second break or after the grace it is killed; once it
// has ended, the descendants it left running get the same grace and are then
// killed, so their later calls are never taken as another run's. This process
// becomes a child subreaper for that, and the child gets SIGKILL if this
// process dies. While it runs SIGCHLD is blocked and its disposition the
// default, so one child runs at a time. The calling thread keeps to its CPU
// while the child starts there, and from the first served call until the
// watching thread starts (in a short run, to the end) to the CPU of that call;
// the program itself has the thread's CPUs from before. Failing system calls
// of the parent itself are run-time errors; the child and its descendants are
// killed first.
ChildResult run_child(const ChildProgram& program, const ChannelHooks& hooks, TransferBuffer& buffer);

// The exit_code layout of a waitpid status.
std::uint16_t exit_code_of_status(int wait_status);

}  // namespace platform
