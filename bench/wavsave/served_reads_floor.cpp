// The floor of any host that serves a filter's reads by intercepting them:
// a child reads N blocks of 2048 bytes from fd 0, and every read is answered
// by this process with the least work a served read can cost: one receive,
// one process_vm_writev of the block, one answer. The child's filter has six
// instructions, nothing is read from or written to a file, and both processes
// share one CPU, as lotrun and its filter do.
//
//   served_reads_floor [N]      default 51200, the blocks of 100 MB
//
// Prints the milliseconds taken, from before the child is started to after it
// has been reaped.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef SECCOMP_IOCTL_NOTIF_SET_FLAGS
#define SECCOMP_IOCTL_NOTIF_SET_FLAGS SECCOMP_IOW(4, __u64)
#endif
#ifndef SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP
#define SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP (1UL << 0)
#endif

namespace {

constexpr std::size_t block_bytes = 2048;

// One byte, with room for one descriptor beside it.
struct FdMessage {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  char byte = 0;
  iovec data{&byte, 1};
  msghdr header{};
  FdMessage() {
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
  }
};

void send_fd(int socket, int fd) {
  FdMessage message;
  cmsghdr* header = CMSG_FIRSTHDR(&message.header);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  if (::sendmsg(socket, &message.header, 0) != 1) std::_Exit(3);
}

int receive_fd(int socket) {
  FdMessage message;
  if (::recvmsg(socket, &message.header, 0) != 1 || CMSG_FIRSTHDR(&message.header) == nullptr) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message.header)), sizeof fd);
  return fd;
}

[[noreturn]] void read_blocks(int socket, long blocks) {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_read, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) std::_Exit(3);
  const int listener =
      static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
  if (listener < 0) std::_Exit(3);
  send_fd(socket, listener);
  ::close(listener);
  static char block[block_bytes];
  long total = 0;
  for (long i = 0; i < blocks; ++i) total += ::read(0, block, sizeof block);
  std::_Exit(total == blocks * static_cast<long>(block_bytes) ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  const long blocks = argc > 1 ? std::atol(argv[1]) : 51200;
  cpu_set_t one_cpu;
  CPU_ZERO(&one_cpu);
  CPU_SET(static_cast<unsigned>(::sched_getcpu()), &one_cpu);
  ::sched_setaffinity(0, sizeof one_cpu, &one_cpu);
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 3;

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) return 3;
  if (child == 0) read_blocks(sockets[1], blocks);
  const int listener = receive_fd(sockets[0]);
  if (listener < 0) return 3;
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SET_FLAGS, SECCOMP_USER_NOTIF_FD_SYNC_WAKE_UP);
  static char block[block_bytes];
  std::memset(block, 7, sizeof block);
  for (long i = 0; i < blocks; ++i) {
    seccomp_notif request{};
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) break;
    iovec ours{block, sizeof block};
    iovec theirs{reinterpret_cast<void*>(request.data.args[1]), sizeof block};
    seccomp_notif_resp answer{};
    answer.id = request.id;
    answer.val = ::process_vm_writev(request.pid, &ours, 1, &theirs, 1, 0);
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer) != 0) break;
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::chrono::duration<double, std::milli> taken = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "served_reads_floor: the child was not served every block\n");
    return 1;
  }
  std::printf("%.1f\n", taken.count());
  return 0;
}
