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

#include <cstddef>
#include <cstdint>
#include <linux/filter.h>

namespace platform {

enum class ChannelSyscall : std::uint8_t { None, Read, Readv, Write, Writev, MovesChannel };

// The calls of one system call interface; -1 where the interface has no such
// call. An x86_64 kernel also takes the i386 interface, whose iovec fields
// are 32 bits wide.
struct ArchCalls {
  std::uint32_t audit_arch;  // seccomp_data.arch
  int read, readv, write, writev;
  int close, dup2, dup3, close_range, fcntl, fcntl64, ioctl;
  bool iovec32;
};

// The interfaces of the machine this is built for, native first.
const ArchCalls* arch_table(std::size_t& count);

// Which reported call `nr` is on `arch`; None for any other.
ChannelSyscall channel_syscall(std::uint32_t arch, int nr, bool& iovec32);

inline constexpr std::size_t max_filter_length = 96;
std::size_t build_channel_filter(sock_filter (&program)[max_filter_length]);

}  // namespace platform
