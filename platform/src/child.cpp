#include "platform/child.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <linux/seccomp.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "child_filter.h"
#include "platform/run_time_error.h"
#include "platform/signals.h"

extern char** environ;

// Newer than the headers of the oldest supported system: used when the
// running kernel has them.
#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif
#ifndef SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV
#define SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV (1UL << 5)
#endif

namespace platform {

namespace {

constexpr int max_iovecs = 1024;  // the kernel's UIO_MAXIOV

long seccomp_call(unsigned operation, unsigned flags, void* argument) {
  return ::syscall(SYS_seccomp, operation, flags, argument);
}

// A descriptor at 3 or above, so that nothing the child is given lands on its
// standard descriptors.
int high_fd(int fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

// Every signal blocked for as long as it lives. Around a clone whose child
// runs in our memory, none of our handlers may run in the child.
struct AllSignalsBlocked {
  sigset_t before;
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
};

// Keeps the serving thread on the CPU it is on. At a served call the kernel
// wakes each side on the CPU the other ran on, so that the two take turns on
// one CPU; but the program's start (its execve ends our wait for the clone)
// and its end wake us on whichever CPU is idle, and on a virtual machine
// waking an idle CPU costs the waker more than a served call. A batch of
// short files paid that twice a file. So we stay on our CPU while the child
// starts there, and again from the first call to the end of a short run, on
// the CPU where that call found us. In between we are free: a program that
// the scheduler moved as it started takes us along, and the filters of
// batches run side by side stay spread over the CPUs. The program has the
// CPUs we had.
struct StayOnThisCpu {
  cpu_set_t allowed;  // the thread's CPUs before
  bool staying = false;

  StayOnThisCpu() = default;
  StayOnThisCpu(const StayOnThisCpu&) = delete;
  StayOnThisCpu& operator=(const StayOnThisCpu&) = delete;
  ~StayOnThisCpu() { leave(); }
  void stay() {
    if (staying || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    int cpu = ::sched_getcpu();
    if (cpu < 0) return;
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(cpu, &here);
    staying = ::sched_setaffinity(0, sizeof here, &here) == 0;
  }
  void leave() {
    if (staying) ::sched_setaffinity(0, sizeof allowed, &allowed);
    staying = false;
  }
};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int value = -1) {
    if (fd >= 0) ::close(fd);
    fd = value;
  }
};

// The program file for `word`: as given when it holds a "/", otherwise the
// first executable regular file of that name on PATH.
bool find_program(const std::string& word, std::string& path) {
  if (word.empty()) return false;
  if (word.find('/') != std::string::npos) {
    path = word;
    return true;
  }
  const char* search = std::getenv("PATH");
  std::string_view dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += word;
    struct stat info;
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      path = candidate;
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

// What the child is given to start the program with. It runs in the parent's
// memory (vfork semantics) until execve, so it writes its outcome here.
struct StartRequest {
  const char* path;
  char* const* argv;
  int channel_in, channel_out;
  // The socket the listener is sent over; -1 when the child shares the
  // parent's descriptor table and its listener is already the parent's.
  int socket_fd;
  const sigset_t* mask;
  const cpu_set_t* cpus;          // the program's CPUs; null: the parent's
  const sock_fprog* filter;
  pid_t parent;                   // this process: the child must not outlive it
  int listener = -1;              // the listener's number in a shared table
  int error = 0;                  // errno of the start, set by the child when it fails
};

// The kernel's struct sigaction, for the raw call.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// The child shares the parent's memory until execve: it makes raw system
// calls only (no wrappers that a sanitizer intercepts, no allocation) and
// touches nothing but its own stack and the request.
#define TOOLSET_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

TOOLSET_CHILD_CODE int failed_start(StartRequest& request) {
  request.error = errno;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

TOOLSET_CHILD_CODE int start_in_child(void* data) {
  auto& request = *static_cast<StartRequest*>(data);
  // The parent's handlers must not run here, in its memory: a handled signal
  // takes its default action until the program runs (execve resets them too).
  // Every signal is blocked until the caller's mask is set.
  for (int s = 1; s < 65; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    KernelSigaction old = {};
    if (::syscall(SYS_rt_sigaction, s, nullptr, &old, sizeof old.mask) != 0) continue;
    if (old.handler == SIG_DFL || old.handler == SIG_IGN) continue;
    KernelSigaction standard = {};
    ::syscall(SYS_rt_sigaction, s, &standard, nullptr, sizeof standard.mask);
  }
  if (::syscall(SYS_rt_sigprocmask, SIG_SETMASK, request.mask, nullptr, sizeof(std::uint64_t)) != 0)
    return failed_start(request);
  // Fails only when the CPUs were taken from us meanwhile; the program then
  // starts where it is.
  if (request.cpus != nullptr) ::syscall(SYS_sched_setaffinity, 0, sizeof(cpu_set_t), request.cpus);
  // The filter never outlives the host. Set first and checked after, so that
  // a host that died before it was set is not missed.
  if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) return failed_start(request);
  if (::syscall(SYS_getppid) != request.parent) ::syscall(SYS_exit_group, 127);
  if (request.channel_in != 0 && ::syscall(SYS_dup3, request.channel_in, 0, 0) < 0) return failed_start(request);
  if (request.channel_out != 1 && ::syscall(SYS_dup3, request.channel_out, 1, 0) < 0) return failed_start(request);
  if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed_start(request);

  // Once a call is received, only a fatal signal interrupts it: a handled
  // signal would otherwise restart a call whose command the parent has taken.
  long listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                            SECCOMP_FILTER_FLAG_NEW_LISTENER | SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, request.filter);
  if (listener < 0 && errno == EINVAL)
    listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, request.filter);
  if (listener < 0) return failed_start(request);

  // The listener is close-on-exec: the program never has it. In a shared
  // table execve first gives the child a copy of its own, then closes it there.
  int fd = static_cast<int>(listener);
  if (request.socket_fd < 0) {
    request.listener = fd;
    ::syscall(SYS_execve, request.path, request.argv, environ);
    return failed_start(request);
  }
  char payload = 0;
  iovec message_data = {&payload, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &message_data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  const auto* fd_bytes = reinterpret_cast<const unsigned char*>(&fd);
  for (std::size_t i = 0; i < sizeof fd; ++i) CMSG_DATA(header)[i] = fd_bytes[i];  // no library memcpy here
  if (::syscall(SYS_sendmsg, request.socket_fd, &message, 0) < 0) return failed_start(request);

  ::syscall(SYS_execve, request.path, request.argv, environ);
  return failed_start(request);
}


// Starts the child on `stack` sharing this memory, the parent waiting until
// it has called execve or exited. Answers the pid and its pidfd, or -1 with errno.
pid_t start_child(StartRequest& request, std::byte* stack, std::size_t stack_size, int& pidfd) {
  int flags = CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD | (request.socket_fd < 0 ? CLONE_FILES : 0);
  return ::clone(start_in_child, stack + stack_size, flags, &request, &pidfd);
}

int receive_listener(int socket_fd) {
  char payload = 0;
  iovec data = {&payload, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  for (;;) {
    ssize_t got = ::recvmsg(socket_fd, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return -1;  // the child ended before it got so far
    break;
  }
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// One conversation: the parent's side of the notifications.
struct Server {
  const ChildProgram& program;
  const ChannelHooks& hooks;
  TransferBuffer& buffer;
  int listener;
  pid_t self;
  // Some task under the filter may have changed its fd 0 or 1 since the
  // start; from then on each call's descriptor is compared (child_filter.h).
  bool channel_moved = false;
  bool kcmp_missing = false;
  std::uint64_t id = 0;     // the notification being served
  std::size_t answered_read = 0;  // bytes of the transfer buffer that a served read answers
  std::size_t written_after_answer = 0;  // bytes of a write answered whole, to be handed on once answered
  int denied_error = 0;     // errno of a copy this process was not allowed to make
  iovec remote[max_iovecs] = {};
  iovec piece[max_iovecs] = {};
};

// Whether the child's descriptor is the very open file the parent has as
// `own_fd`. kcmp compares open files; without it, device and inode must do.
bool same_open_file(Server& server, pid_t tid, int child_fd, int own_fd, std::uint64_t id) {
  if (!server.kcmp_missing) {
    long same = ::syscall(SYS_kcmp, server.self, tid, KCMP_FILE, own_fd, child_fd);
    // The tid must still be the caller's, not a task's that took its number.
    if (same >= 0) return same == 0 && ::ioctl(server.listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0;
    if (errno != ENOSYS && errno != EPERM) return false;
    server.kcmp_missing = true;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/%d/fd/%d", static_cast<int>(tid), child_fd);
  struct stat theirs, ours;
  if (::stat(link, &theirs) != 0 || ::fstat(own_fd, &ours) != 0) return false;
  // The /proc entry must still belong to the caller that is waiting.
  if (::ioctl(server.listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) != 0) return false;
  return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

// A copy that failed for want of permission, not for a bad buffer: the run
// cannot be served, which the caller is told.
void note_copy_error(Server& server) {
  if (errno == EPERM || errno == EACCES) server.denied_error = errno;
}

// The caller's buffers as a list of pieces of its memory. Answers 0 or an errno.
int caller_buffers(Server& server, pid_t tid, ChannelSyscall call, bool iovec32, const seccomp_data& data,
                   int& count, std::size_t& total) {
  if (call == ChannelSyscall::Read || call == ChannelSyscall::Write) {
    server.remote[0].iov_base = reinterpret_cast<void*>(data.args[1]);
    server.remote[0].iov_len = static_cast<std::size_t>(data.args[2]);
    if (iovec32) server.remote[0].iov_len &= 0xffffffffu;
    count = 1;
    total = server.remote[0].iov_len;
    return 0;
  }
  std::uint64_t wanted = iovec32 ? (data.args[2] & 0xffffffffu) : data.args[2];
  if (wanted > static_cast<std::uint64_t>(max_iovecs)) return EINVAL;
  count = static_cast<int>(wanted);
  std::size_t entry = iovec32 ? 8 : sizeof(iovec);
  std::size_t bytes = entry * static_cast<std::size_t>(count);
  // The 32-bit entries are read into the second half of the table and widened.
  std::byte* table = reinterpret_cast<std::byte*>(server.piece);
  iovec local = {table, bytes};
  iovec from = {reinterpret_cast<void*>(data.args[1]), bytes};
  if (bytes > 0 && ::process_vm_readv(tid, &local, 1, &from, 1, 0) != static_cast<ssize_t>(bytes)) {
    note_copy_error(server);
    return EFAULT;
  }
  total = 0;
  for (int i = 0; i < count; ++i) {
    std::uint64_t base, length;
    if (iovec32) {
      std::uint32_t pair[2];
      std::memcpy(pair, table + 8 * i, 8);
      base = pair[0];
      length = pair[1];
    } else {
      iovec v;
      std::memcpy(&v, table + sizeof(iovec) * i, sizeof v);
      base = reinterpret_cast<std::uintptr_t>(v.iov_base);
      length = v.iov_len;
    }
    if (length > static_cast<std::uint64_t>(SSIZE_MAX) - total) return EINVAL;
    server.remote[i].iov_base = reinterpret_cast<void*>(base);
    server.remote[i].iov_len = static_cast<std::size_t>(length);
    total += static_cast<std::size_t>(length);
  }
  return 0;
}

// The part [offset, offset + length) of the caller's buffers, as pieces.
int slice(Server& server, int count, std::size_t offset, std::size_t length) {
  int made = 0;
  for (int i = 0; i < count && length > 0; ++i) {
    std::size_t size = server.remote[i].iov_len;
    if (offset >= size) {
      offset -= size;
      continue;
    }
    std::size_t take = std::min(size - offset, length);
    server.piece[made].iov_base = static_cast<std::byte*>(server.remote[i].iov_base) + offset;
    server.piece[made].iov_len = take;
    ++made;
    length -= take;
    offset = 0;
  }
  return made;
}

// Whether the caller of the notification being served still waits: only then
// did a copy reach its memory, and not that of a task that took its number.
bool caller_waits(Server& server) {
  return ::ioctl(server.listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &server.id) == 0;
}

// The answer to a caller that is gone.
constexpr long caller_gone = -ECANCELED;

// Serves one call that the hooks accepted; answers val, or -errno.
long serve(Server& server, pid_t tid, ChannelSyscall call, bool iovec32, const seccomp_data& data) {
  int count = 0;
  std::size_t total = 0;
  bool reading = call == ChannelSyscall::Read || call == ChannelSyscall::Readv;
  // The table of iovecs shares storage with the pieces; it is read before any piece is made.
  if (int error = caller_buffers(server, tid, call, iovec32, data, count, total); error != 0) return -error;
  std::byte* bytes = server.buffer.bytes;

  if (reading) {
    std::size_t wanted = std::min(total, transfer_size);
    std::size_t got = server.hooks.read(server.hooks.context, bytes, wanted);
    if (got > wanted) got = wanted;
    if (got == 0) return 0;
    int pieces = slice(server, count, 0, got);
    iovec local = {bytes, got};
    ssize_t copied = ::process_vm_writev(tid, &local, 1, server.piece, static_cast<unsigned long>(pieces), 0);
    if (copied < 0) note_copy_error(server);
    std::size_t reached = copied > 0 ? static_cast<std::size_t>(copied) : 0;
    // What did not reach the caller is not taken from the server's input.
    if (reached < got && server.hooks.read_copied != nullptr)
      reached = server.hooks.read_copied(server.hooks.context, bytes, got, reached);
    // Whether the copy reached the caller and not a task that took its number
    // is known when the answer is sent: the kernel takes it only from a caller
    // that still waits (handle).
    server.answered_read = reached;
    return reached > 0 ? static_cast<long>(reached) : -EFAULT;
  }

  if (total == 0) {
    if (!caller_waits(server)) return caller_gone;
    return static_cast<long>(server.hooks.write(server.hooks.context, bytes, 0));
  }
  WriteOrder order = server.hooks.write_order != nullptr ? server.hooks.write_order(server.hooks.context, total)
                                                         : WriteOrder::Deferred;
  if (order == WriteOrder::Whole && total <= transfer_size) {
    // Answered first, used once the answer has reached the caller (handle):
    // the kernel takes an answer only from a caller that still waits.
    int pieces = slice(server, count, 0, total);
    iovec local = {bytes, total};
    ssize_t copied = ::process_vm_readv(tid, &local, 1, server.piece, static_cast<unsigned long>(pieces), 0);
    if (copied < 0) note_copy_error(server);
    if (copied <= 0) return -EFAULT;
    server.written_after_answer = static_cast<std::size_t>(copied);
    return static_cast<long>(copied);
  }
  std::size_t done = 0;
  while (done < total) {
    std::size_t size = std::min(total - done, transfer_size);
    int pieces = slice(server, count, done, size);
    iovec local = {bytes, size};
    // A buffer that ends early is written as far as it can be copied, as the
    // kernel would; only one that cannot be copied at all is EFAULT.
    ssize_t copied = ::process_vm_readv(tid, &local, 1, server.piece, static_cast<unsigned long>(pieces), 0);
    if (copied < 0) note_copy_error(server);
    if (!caller_waits(server)) return caller_gone;
    if (copied <= 0) return done > 0 ? static_cast<long>(done) : -EFAULT;
    std::size_t got = static_cast<std::size_t>(copied);
    std::size_t taken = server.hooks.write(server.hooks.context, bytes, got);
    done += std::min(taken, got);
    if (taken < got || got < size) break;
  }
  return static_cast<long>(done);
}

// False when the caller is gone (killed): nothing was answered.
bool answer(Server& server, seccomp_notif_resp& response) {
  while (::ioctl(server.listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0) {
    if (errno == EINTR) continue;
    return false;
  }
  return true;
}

void handle(Server& server, seccomp_notif& request, seccomp_notif_resp& response) {
  std::memset(&response, 0, sizeof response);
  response.id = request.id;
  bool iovec32 = false;
  ChannelSyscall call = channel_syscall(request.data.arch, request.data.nr, iovec32);
  if (call == ChannelSyscall::MovesChannel) server.channel_moved = true;
  bool reading = call == ChannelSyscall::Read || call == ChannelSyscall::Readv;
  int child_fd = static_cast<int>(request.data.args[0] & 0xffffffffu);
  int own_fd = reading ? server.program.channel_in : server.program.channel_out;
  pid_t tid = static_cast<pid_t>(request.pid);

  int fd_args[2];
  refused_call_fds(call, fd_args);
  if (fd_args[0] >= 0) {
    // Data moved on the channel past read and write would reach this
    // process's own standard input or output: refused as a pipe refuses it.
    bool on_channel = false;
    for (int arg : fd_args) {
      if (arg < 0) continue;
      int fd = static_cast<int>(request.data.args[arg] & 0xffffffffu);
      if (fd != 0 && fd != 1) continue;
      int own = fd == 0 ? server.program.channel_in : server.program.channel_out;
      if (!server.channel_moved || same_open_file(server, tid, fd, own, request.id)) on_channel = true;
    }
    if (on_channel) {
      response.error = -refused_call_error(call);
    } else {
      response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    answer(server, response);
    return;
  }

  bool served = call != ChannelSyscall::None && call != ChannelSyscall::MovesChannel && child_fd == (reading ? 0 : 1) &&
                (!server.channel_moved || same_open_file(server, tid, child_fd, own_fd, request.id));
  if (served) {
    std::size_t count = static_cast<std::size_t>(request.data.args[2]);
    if (call == ChannelSyscall::Readv || call == ChannelSyscall::Writev) {
      // The hooks only care whether a write is empty; a vector's total is known later.
      count = count == 0 ? 0 : 1;
    }
    served = server.hooks.serves(server.hooks.context, reading ? ChannelCall::Read : ChannelCall::Write, count);
  }
  if (!served) {
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    answer(server, response);
    return;
  }
  server.id = request.id;
  server.answered_read = 0;
  server.written_after_answer = 0;
  long result = serve(server, tid, call, iovec32, request.data);
  if (result == caller_gone) return;
  if (result < 0) {
    response.error = static_cast<std::int32_t>(result);
  } else {
    response.val = result;
  }
  bool answered = answer(server, response);
  if (!answered && server.answered_read > 0 && server.hooks.read_copied != nullptr) {
    // The reader was gone before its answer: the frames it was given wait for the next read.
    server.hooks.read_copied(server.hooks.context, server.buffer.bytes, server.answered_read, 0);
  }
  if (answered && server.written_after_answer > 0)
    server.hooks.write(server.hooks.context, server.buffer.bytes, server.written_after_answer);
}

// Children of this process that run under more seccomp filters than it
// does: descendants of a filter whose parents ended, handed to this process as
// their subreaper (PR_SET_CHILD_SUBREAPER). Any other child is not ours to
// touch.
int seccomp_filters_of(const char* status_path) {
  char text[4096];
  int fd = ::open(status_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* line = std::strstr(text, "\nSeccomp_filters:");
  if (line == nullptr) {
    // Kernels before 5.9 give only the mode.
    line = std::strstr(text, "\nSeccomp:");
    return line == nullptr ? -1 : (std::atoi(line + 9) == 2 ? 1 : 0);
  }
  return std::atoi(line + 17);
}

// The children of every thread of this process: an orphan handed here goes
// to one of them, not always to the thread that watches.
std::vector<pid_t> filtered_children(int own_filters) {
  std::vector<pid_t> found;
  if (own_filters < 0) return found;  // without /proc nothing is known to be ours
  std::string text;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (dirent* task = ::readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      char path[300];
      std::snprintf(path, sizeof path, "/proc/self/task/%s/children", task->d_name);
      int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char chunk[512];
      for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
      ::close(fd);
      text += ' ';
    }
    ::closedir(tasks);
  }
  const char* at = text.c_str();
  while (*at != '\0') {
    char* end = nullptr;
    long pid = std::strtol(at, &end, 10);
    if (end == at) break;
    at = end;
    char status[64];
    std::snprintf(status, sizeof status, "/proc/%ld/status", pid);
    if (seccomp_filters_of(status) > own_filters) found.push_back(static_cast<pid_t>(pid));
  }
  return found;
}

// The parent's side of one run beside the conversation: the child through
// its pidfd, the descendants handed to this process, the breaks, and the
// grace after a break or after the child's end.
struct Supervisor {
  pid_t child = -1;
  int pidfd = -1;
  int child_signals = -1;  // signalfd of SIGCHLD: a descendant handed here has ended
  BreakSignals* breaks = nullptr;
  int grace_ms = default_grace_ms;
  int own_filters = -2;  // this process's seccomp filters, read when first needed
  bool reaped = false;
  bool killed = false;
  int wait_status = 0;
  bool deadline_set = false;
  std::chrono::steady_clock::time_point deadline;
  int breaks_seen = 0;

  void start_grace() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    if (!deadline_set || end < deadline) deadline = end;
    deadline_set = true;
  }
  int poll_timeout() const {
    if (!deadline_set) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
  }
  bool grace_over() const { return deadline_set && std::chrono::steady_clock::now() >= deadline; }

  // The descendants handed here; the child itself is reaped through its pidfd.
  std::vector<pid_t> descendants() {
    if (own_filters == -2) own_filters = seccomp_filters_of("/proc/self/status");
    std::vector<pid_t> found = filtered_children(own_filters);
    std::erase(found, child);
    return found;
  }
  void signal_child(int s) {
    if (!reaped) ::syscall(SYS_pidfd_send_signal, pidfd, s, nullptr, 0);
  }
  // The child's end, once it has come.
  void reap() {
    if (reaped) return;
    siginfo_t info = {};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) != 0) {
      if (errno == EINTR) return;
      if (errno != ECHILD) raise_run_time_error("waitid", "child", errno);
      reaped = true;  // reaped elsewhere (SIGCHLD ignored): nothing more to learn
      return;
    }
    if (info.si_pid == 0) return;  // not yet
    reaped = true;
    wait_status = info.si_code == CLD_EXITED ? (info.si_status & 0xff) << 8 : (info.si_status & 0x7f);
    // The descendants it leaves behind get the same grace, then no longer.
    start_grace();
  }
  // Reaps the descendants handed here that have ended: the kernel lets go of
  // the filter only once its last task is reaped.
  void reap_descendants() {
    signalfd_siginfo info;
    while (::read(child_signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    reap();
    // Only when some child has ended and waits: the child itself is reaped above.
    siginfo_t any = {};
    if (::waitid(P_ALL, 0, &any, WEXITED | WNOHANG | WNOWAIT) != 0 || any.si_pid == 0) return;
    for (pid_t pid : descendants()) ::waitpid(pid, nullptr, WNOHANG);
  }
  // Ends the child and every descendant handed here; their own children come
  // here in turn and are ended too.
  void kill_all() {
    if (!reaped) killed = true;
    signal_child(SIGKILL);
    for (int round = 0; round < 200; ++round) {
      std::vector<pid_t> left = descendants();
      if (left.empty() && reaped) return;
      if (!left.empty()) killed = true;
      for (pid_t pid : left) ::kill(pid, SIGKILL);
      for (pid_t pid : left) ::waitpid(pid, nullptr, 0);
      if (!reaped) {
        pollfd end = {pidfd, POLLIN, 0};
        ::poll(&end, 1, 10);
        reap();
      }
    }
  }
  void take_breaks_now() {
    if (breaks == nullptr) return;
    // Also one taken while a question waited inside a served call.
    take_breaks(*breaks);
    if (breaks->to_pass_on != 0) signal_child(breaks->to_pass_on);
    breaks->to_pass_on = 0;
    if (breaks->count > breaks_seen) {
      // After a break the filter gets the grace; at a second one it is ended.
      if (breaks_seen == 0 && breaks->count == 1) start_grace();
      breaks_seen = breaks->count;
      if (breaks_seen >= 2) kill_all();
    }
  }
  // A break taken elsewhere (at a question inside a served call) starts the
  // grace too. Answers whether there was one.
  bool take_breaks_taken_elsewhere() {
    if (breaks == nullptr || (breaks->count == breaks_seen && breaks->to_pass_on == 0)) return false;
    take_breaks_now();
    return true;
  }
  // The three descriptors of the supervision's poll set: the child's end
  // (an ended child's pidfd stays readable, so it is left out then), the ends
  // of descendants handed here, and the breaks.
  void watch_set(pollfd* set) const {
    set[0] = {reaped ? -1 : pidfd, POLLIN, 0};
    set[1] = {child_signals, POLLIN, 0};
    set[2] = {breaks != nullptr ? breaks->fd : -1, POLLIN, 0};
  }
  void take_events(const pollfd* set) {
    if (set[2].revents & POLLIN) take_breaks_now();
    if (set[0].revents & POLLIN) reap();
    if (set[1].revents & POLLIN) reap_descendants();
  }
};

bool filter_has_no_tasks(int listener) {
  pollfd watch = {listener, POLLIN, 0};
  return ::poll(&watch, 1, 0) == 1 && (watch.revents & POLLIN) == 0 && (watch.revents & (POLLHUP | POLLERR)) != 0;
}

// The kernel's records may be larger than this build's headers know.
struct NotifSpace {
  alignas(16) std::byte request_space[512];
  alignas(16) std::byte response_space[512];
  std::size_t request_size = 0;
  seccomp_notif* request = reinterpret_cast<seccomp_notif*>(request_space);
  seccomp_notif_resp* response = reinterpret_cast<seccomp_notif_resp*>(response_space);

  NotifSpace() {
    seccomp_notif_sizes sizes = {};
    if (seccomp_call(SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) raise_run_time_error("seccomp", "notif sizes", errno);
    request_size = std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif));
    std::size_t response_size = std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp));
    if (request_size > sizeof request_space || response_size > sizeof response_space)
      raise_run_time_error("seccomp", "notif sizes", EOVERFLOW);
  }
  // Answers whether a call was received into `request`. None is after an
  // interruption, nor after ENOENT: a caller killed before it was received,
  // or no task left at all.
  bool receive(int listener) {
    std::memset(request_space, 0, request_size);
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) == 0) return true;
    if (errno != EINTR && errno != ENOENT) raise_run_time_error("ioctl", "seccomp listener", errno);
    return false;
  }
};

// Serves notifications until no task is left under the filter, or until the
// grace after the child's end (or after a break) is over; then ends whatever
// is left. One poll set watches the listener, the child's pidfd, SIGCHLD and
// the breaks, so that none of them is missed between a check and a wait.
// Answers false when it stopped after `calls` served calls, the rest to be
// served beside a watcher.
bool serve_from_one_poll_set(Server& server, Supervisor& supervisor, NotifSpace& notif, std::size_t calls,
                             StayOnThisCpu& cpu) {
  // One set for the calls, the child's end, the ends of descendants handed
  // here and the breaks. poll(2), not epoll: a call's notification wakes a
  // poll on the CPU the caller ran on (the listener's synchronous wake-up),
  // while an epoll set passes the wake-up on to any CPU, and every served
  // call then costs a move between CPUs.
  for (;;) {
    supervisor.take_breaks_taken_elsewhere();
    if (supervisor.grace_over()) {
      // Not ended within the grace: the filter or what it left behind. Their
      // later calls on the channel fail: nobody serves them any more.
      supervisor.kill_all();
      return true;
    }
    if (calls == 0) return false;
    pollfd set[4];
    set[0] = {server.listener, POLLIN, 0};
    supervisor.watch_set(set + 1);
    int ready = ::poll(set, 4, supervisor.poll_timeout());
    if (ready < 0) {
      if (errno == EINTR) continue;
      raise_run_time_error("poll", "seccomp listener", errno);
    }
    supervisor.take_events(set + 1);
    const auto listener_seen = static_cast<std::uint32_t>(set[0].revents);
    if ((listener_seen & POLLIN) == 0) {
      if (listener_seen & (POLLHUP | POLLERR)) {
        // No task left under the filter; the child's end is there to reap.
        while (!supervisor.reaped) {
          pollfd end = {supervisor.pidfd, POLLIN, 0};
          ::poll(&end, 1, 100);
          supervisor.reap();
        }
        return true;
      }
      continue;
    }
    if (!notif.receive(server.listener)) continue;  // the poll sees a hang-up
    cpu.stay();
    handle(server, *notif.request, *notif.response);
    if (calls != SIZE_MAX) --calls;
  }
}

// The supervision beside a receive that waits by itself: a thread of its own
// waits in one poll set for the child's end, the ends of descendants handed
// here, the breaks and the end of the grace, while the serving thread waits
// in the receive, which ends at a call or once no task is left under the
// filter. So a served call costs no poll, and no end or signal is missed
// between a check and a wait. The two act only under `lock`: a served call
// and the supervision never overlap.
struct Watcher {
  Supervisor& supervisor;
  std::mutex lock;
  int wake = -1;  // eventfd: the serving thread changed the grace, or is done
  bool done = false;
  std::exception_ptr failure;

  explicit Watcher(Supervisor& watched) : supervisor(watched) {}
  void poke() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t put = ::write(wake, &one, sizeof one);
  }

  void watch() {
    // A descriptor table of its own: while the serving thread's table is
    // shared, the kernel counts a reference for every call it makes with a
    // descriptor, which the served calls would pay. The copy's descriptors
    // go when this thread ends, before the run does.
    ::unshare(CLONE_FILES);
    std::unique_lock held(lock);
    try {
      for (;;) {
        if (done) return;
        supervisor.take_breaks_taken_elsewhere();
        if (supervisor.grace_over()) {
          // Nobody is served any more: once all are killed, the receive ends.
          supervisor.kill_all();
          return;
        }
        pollfd set[4];
        supervisor.watch_set(set);
        set[3] = {wake, POLLIN, 0};
        int timeout = supervisor.poll_timeout();
        held.unlock();
        int ready = ::poll(set, 4, timeout);
        int error = errno;
        held.lock();
        if (ready < 0) {
          if (error == EINTR) continue;
          raise_run_time_error("poll", "child", error);
        }
        if (set[3].revents & POLLIN) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t got = ::read(wake, &count, sizeof count);
        }
        // The child's end, once reaped, lets the filter go when it was the last task.
        supervisor.take_events(set);
      }
    } catch (...) {
      failure = std::current_exception();
      // The serving thread's receive ends once nobody is left.
      try {
        supervisor.kill_all();
      } catch (...) {
      }
    }
  }
};

// Serves notifications until no task is left under the filter, the
// supervision on a thread of its own (Watcher).
void serve_beside_watcher(Server& server, Supervisor& supervisor, NotifSpace& notif) {
  Watcher watcher(supervisor);
  watcher.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watcher.wake < 0) raise_run_time_error("eventfd", "child watch", errno);
  Fd wake_fd(watcher.wake);
  std::thread watching([&watcher] { watcher.watch(); });
  // However serving ends, the watcher ends before the run goes on alone.
  struct Join {
    Watcher& watcher;
    std::thread& thread;
    ~Join() {
      {
        std::lock_guard held(watcher.lock);
        watcher.done = true;
      }
      watcher.poke();
      thread.join();
    }
  };
  {
    Join join{watcher, watching};
    for (;;) {
      if (!notif.receive(server.listener)) {
        if (filter_has_no_tasks(server.listener)) break;
        continue;
      }
      std::lock_guard held(watcher.lock);
      handle(server, *notif.request, *notif.response);
      if (supervisor.take_breaks_taken_elsewhere()) watcher.poke();  // the grace may have begun
    }
  }
  if (watcher.failure) std::rethrow_exception(watcher.failure);
}

// Blocks SIGCHLD while a child runs, so that its ends are read from a
// signalfd, with the disposition that keeps ended children to be reaped; the
// old disposition and mask come back after it.
struct ChildSignals {
  sigset_t old_mask;
  struct sigaction old_action;
  int fd = -1;
  ChildSignals() {
    sigset_t child_signal;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &child_signal, &old_mask);
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, &old_action);
    fd = ::signalfd(-1, &child_signal, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      restore();
      raise_run_time_error("signalfd", "SIGCHLD", error);
    }
  }
  void restore() {
    ::sigaction(SIGCHLD, &old_action, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  }
  ~ChildSignals() {
    if (fd >= 0) ::close(fd);
    restore();
  }
  ChildSignals(const ChildSignals&) = delete;
  ChildSignals& operator=(const ChildSignals&) = delete;
};

}  // namespace

std::vector<std::string> interpreter_words(std::string_view interpreter, std::string_view command) {
  return {std::string(interpreter), "-c", std::string(command)};
}

std::uint16_t exit_code_of_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    int s = WTERMSIG(wait_status) & 0xff;
    return static_cast<std::uint16_t>((s == SIGINT ? 0x100 : 0x200) | s);
  }
  if (WIFEXITED(wait_status)) return static_cast<std::uint16_t>(WEXITSTATUS(wait_status) & 0xff);
  return 0;
}

void give_stdout_an_open_file_of_its_own() {
  const pid_t self = ::getpid();
  if (::syscall(SYS_kcmp, self, self, KCMP_FILE, 1, 2) != 0) return;  // apart already, or no kcmp
  struct stat out;
  if (::fstat(1, &out) != 0) return;
  int flags = ::fcntl(1, F_GETFL);
  if (flags < 0) return;
  if (S_ISREG(out.st_mode)) {
    // Two open files of one regular file have offsets of their own and would
    // write over each other's lines. Both appending, every line lands at the
    // end in the order written, as with the one offset they shared; but only
    // where the writing already goes on at the end (a file made by `>` or
    // `>>`), never into the middle of one.
    if ((flags & O_ACCMODE) == O_RDONLY) return;
    if ((flags & O_APPEND) == 0) {
      if (::lseek(1, 0, SEEK_CUR) != out.st_size || ::fcntl(1, F_SETFL, flags | O_APPEND) != 0) return;
      flags |= O_APPEND;
    }
  } else if (!S_ISCHR(out.st_mode) && !S_ISFIFO(out.st_mode)) {
    return;  // a socket cannot be opened anew
  }
  // The same terminal or pipe, opened anew. Should that fail, they stay one.
  int reopened = ::open("/proc/self/fd/1", (flags & (O_ACCMODE | O_APPEND | O_NONBLOCK)) | O_NOCTTY | O_CLOEXEC);
  if (reopened < 0) return;
  ::dup2(reopened, 1);
  ::close(reopened);
}

void open_missing_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) raise_run_time_error("open", "/dev/null", errno);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

namespace {

// What the probe's child is given. It shares our memory, so the word it sets
// is ours too; what the probe tests is that the kernel lets us copy from a
// child under the filter, as every served call does.
struct ProbeRequest {
  const sock_fprog* filter;
  int ready;                    // written once the filter is in place
  int gate;                     // read until we close its other end
  int ours[2];                  // our ends, closed in the child's copy of the table
  volatile std::uint32_t word;  // set by the child under the filter
  int error;                    // errno of a filter the kernel refused
};

constexpr std::uint32_t probe_mark = 0x5eccu;

TOOLSET_CHILD_CODE int probe_in_child(void* data) {
  auto& request = *static_cast<ProbeRequest*>(data);
  ::syscall(SYS_close, request.ours[0]);
  ::syscall(SYS_close, request.ours[1]);
  long listener = -1;
  if (::syscall(SYS_prctl, PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      (listener = ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER,
                            request.filter)) < 0) {
    request.error = errno;
    ::syscall(SYS_close, request.ready);  // ends our wait with nothing read
    return 1;
  }
  // Nobody serves this child: with the listener closed a reported call fails at once.
  ::syscall(SYS_close, listener);
  request.word = probe_mark;
  char byte = 1;
  // Both descriptors are above 2: neither call is a channel call.
  ::syscall(SYS_write, request.ready, &byte, 1);
  ::syscall(SYS_read, request.gate, &byte, 1);
  return 0;
}

}  // namespace

bool interception_available(std::string& reason) {
  std::uint32_t action = SECCOMP_RET_USER_NOTIF;
  if (seccomp_call(SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) {
    reason = std::string("seccomp user notification is not available: ") + std::strerror(errno);
    return false;
  }
  // A child installs the real filter, says so through `ready` and waits on
  // `gate`; we then copy a word of its memory, as every served call does.
  // Nothing is timed, so a slow machine cannot make the probe fail. The child
  // shares our memory (no copy of it is made, which costs more than the rest
  // of the probe) and has its own descriptor table.
  int gate[2];
  int ready[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) {
    reason = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    reason = std::string("pipe: ") + std::strerror(errno);
    ::close(gate[0]);
    ::close(gate[1]);
    return false;
  }
  sock_filter code[max_filter_length];
  sock_fprog filter = {static_cast<unsigned short>(build_channel_filter(code)), code};
  ready[0] = high_fd(ready[0]);
  gate[1] = high_fd(gate[1]);
  ProbeRequest request = {&filter, high_fd(ready[1]), high_fd(gate[0]), {ready[0], gate[1]}, 0, 0};
  alignas(64) std::byte child_stack[16384];
  // Blocked before the child exists and until it has ended: it also shares
  // our errno, which no interrupted call of ours may set meanwhile.
  AllSignalsBlocked blocked;
  pid_t child = ::clone(probe_in_child, child_stack + sizeof child_stack, CLONE_VM | SIGCHLD, &request);
  const int clone_error = errno;
  ::close(request.ready);
  ::close(request.gate);
  if (child < 0) {
    reason = std::string("clone: ") + std::strerror(clone_error);
    ::close(ready[0]);
    ::close(gate[1]);
    return false;
  }
  char byte = 0;
  const ssize_t got = ::read(ready[0], &byte, 1);
  ::close(ready[0]);
  std::uint32_t seen = 0;
  int copy_error = 0;
  if (got == 1) {
    iovec local = {&seen, sizeof seen};
    iovec remote = {const_cast<std::uint32_t*>(&request.word), sizeof seen};
    if (::process_vm_readv(child, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof seen)) copy_error = errno;
  }
  ::close(gate[1]);
  ::waitpid(child, nullptr, 0);
  if (request.error != 0) {
    reason = std::string("seccomp filter with a listener: ") + std::strerror(request.error);
    return false;
  }
  if (seen != probe_mark) {
    reason = std::string("reading a child's memory (process_vm_readv): ") +
             std::strerror(copy_error != 0 ? copy_error : EIO);
    return false;
  }
  return true;
}

ChildResult run_child(const ChildProgram& program, const ChannelHooks& hooks, TransferBuffer& buffer) {
  ChildResult result;
  std::string path;
  if (program.words.empty() || !find_program(program.words[0], path)) {
    result.dos_error = ENOENT;
    return result;
  }
  std::vector<char*> argv;
  for (const std::string& word : program.words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // A channel descriptor that is not open gives the child none to start with.
  bool channel_open = ::fcntl(program.channel_in, F_GETFD) >= 0 && ::fcntl(program.channel_out, F_GETFD) >= 0;
  // A child that needs no descriptors of its own before execve shares the
  // table, and the listener it makes is ours without being sent.
  bool share_files = channel_open && program.channel_in == 0 && program.channel_out == 1;
  Fd ours, theirs;
  if (!share_files) {
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0)
      raise_run_time_error("socketpair", path, errno);
    ours.reset(high_fd(sockets[0]));
    theirs.reset(high_fd(sockets[1]));
  }

  sock_filter code[max_filter_length];
  sock_fprog filter = {static_cast<unsigned short>(build_channel_filter(code)), code};
  // Descendants that the filter leaves behind come here, to be ended and reaped.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  ChildSignals child_signals;
  // A program gets the mask from before the breaks were blocked.
  const sigset_t* child_mask = program.breaks != nullptr && program.breaks->installed ? &program.breaks->saved_mask
                                                                                      : &child_signals.old_mask;
  StayOnThisCpu cpu;
  cpu.stay();
  StartRequest request{path.c_str(), argv.data(), program.channel_in, program.channel_out, theirs.fd,
                       child_mask, cpu.staying ? &cpu.allowed : nullptr, &filter, ::getpid()};
  // The child borrows this memory and a stack of its own until execve, and
  // the parent waits meanwhile: no copy of the parent's pages is made.
  alignas(64) std::byte child_stack[16384];
  int pidfd = -1;
  pid_t child;
  int clone_error;
  {
    AllSignalsBlocked blocked;
    child = start_child(request, child_stack, sizeof child_stack, pidfd);
    clone_error = errno;
  }
  if (child < 0) raise_run_time_error("clone", path, clone_error);
  Fd child_fd(pidfd);
  theirs.reset();

  Supervisor supervisor;
  supervisor.child = child;
  supervisor.pidfd = pidfd;
  supervisor.child_signals = child_signals.fd;
  supervisor.breaks = program.breaks;
  supervisor.grace_ms = program.grace_ms;
  try {
    Fd listener(share_files ? request.listener : receive_listener(ours.fd));
    if (listener.fd >= 0) {
      // Wakes the served caller on this CPU. Kernels that have it (6.6) also
      // end a waiting receive once the filter's last task is gone.
      bool receive_ends = ::ioctl(listener.fd, SECCOMP_IOCTL_NOTIF_SET_FLAGS, SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP) == 0;
      Server server{program, hooks, buffer, listener.fd, ::getpid()};
      server.channel_moved = !channel_open;
      // A short run costs no thread; one that goes on past a few calls
      // saves a poll at every call after them.
      NotifSpace notif;
      std::size_t calls = receive_ends ? program.calls_before_watching : SIZE_MAX;
      // The first call may come from another CPU, if the program was moved.
      cpu.leave();
      if (!serve_from_one_poll_set(server, supervisor, notif, calls, cpu)) {
        // A long run: its calls wake each side where the other is, and the
        // watcher and the host go where the scheduler puts them.
        cpu.leave();
        serve_beside_watcher(server, supervisor, notif);
      }
      result.denied_error = server.denied_error;
    }
    while (!supervisor.reaped) {
      pollfd end = {pidfd, POLLIN, 0};
      ::poll(&end, 1, -1);
      supervisor.reap();
    }
  } catch (...) {
    // Whatever stops the run, the filter and what it started do not go on.
    supervisor.kill_all();
    throw;
  }
  result.killed = supervisor.killed;
  if (request.error != 0) {
    result.dos_error = request.error;
    return result;
  }
  result.exit_code = exit_code_of_status(supervisor.wait_status);
  return result;
}

}  // namespace platform
