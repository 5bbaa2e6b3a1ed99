#pragma once
// The seccomp side of the child runner: the system call numbers of each
// architecture and the BPF program that reports a child's channel calls.
//
// Besides the channel calls themselves the filter reports every call that can
// make a child's fd 0 or 1 refer to another open file: close, dup2 and dup3
// onto them, close_range from 0 or 1, and marking them close-on-exec (fcntl
// F_SETFD, ioctl FIOCLEX). Until one of these is seen, every task under the
// filter still has the channel it started with, and the per-call identity
// check can be skipped; after it, every call is checked.
//
// It also reports the calls that would move data on fd 0 or 1 past read and
// write (positioned reads and writes, sendfile, splice, tee, vmsplice,
// copy_file_range): on the channel they would run on the host's own standard
// input and output, so the runner refuses them there with the error a pipe
// gives, and programs fall back to plain reads and writes. io_uring_setup and
// the x32 interface, whose calls no filter could see, fail at once (ENOSYS).

#include <cstddef>
#include <cstdint>
#include <linux/filter.h>

namespace platform {

enum class ChannelSyscall : std::uint8_t {
  None,
  Read,
  Readv,
  Write,
  Writev,
  MovesChannel,
  Positioned,   // pread, pwrite, preadv(2), pwritev(2) on fd 0 or 1: ESPIPE
  CopyFirstTwo, // sendfile, tee with fd 0 or 1 as first or second argument: EINVAL
  CopyFirstThird,  // splice, copy_file_range with fd 0 or 1 as first or third argument: EINVAL
  VmSplice,     // vmsplice on fd 0 or 1: EBADF, as for a descriptor that is no pipe
};

// The calls of one system call interface; -1 where the interface has no such
// call. An x86_64 kernel also takes the i386 interface, whose iovec fields
// are 32 bits wide.
struct ArchCalls {
  std::uint32_t audit_arch;  // seccomp_data.arch
  int read, readv, write, writev;
  int close, dup2, dup3, close_range, fcntl, fcntl64, ioctl;
  int pread, pwrite, preadv, pwritev, preadv2, pwritev2;
  int sendfile, sendfile64, tee, splice, copy_file_range, vmsplice;
  int io_uring_setup;
  bool iovec32;
  bool x32;  // numbers with bit 30 set are the x32 interface's
};

// The interfaces of the machine this is built for, native first.
const ArchCalls* arch_table(std::size_t& count);

// Which reported call `nr` is on `arch`; None for any other.
ChannelSyscall channel_syscall(std::uint32_t arch, int nr, bool& iovec32);

// The argument numbers (0 to 5) whose descriptor decides a refused call, -1 for none.
void refused_call_fds(ChannelSyscall call, int (&args)[2]);
// The errno with which a refused call on the channel is answered.
int refused_call_error(ChannelSyscall call);

inline constexpr std::size_t max_filter_length = 255;
std::size_t build_channel_filter(sock_filter (&program)[max_filter_length]);

}  // namespace platform
