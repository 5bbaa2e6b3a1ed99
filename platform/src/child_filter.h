#pragma once
// The seccomp side of the child runner: the system call numbers of each
// architecture and the BPF program that reports a child's channel calls.

#include <cstddef>
#include <cstdint>
#include <linux/filter.h>

namespace platform {

enum class ChannelSyscall : std::uint8_t { None, Read, Readv, Write, Writev };

// The calls of one system call interface. An x86_64 kernel also takes the
// i386 interface, whose iovec fields are 32 bits wide.
struct ArchCalls {
  std::uint32_t audit_arch;  // seccomp_data.arch
  int read, readv, write, writev;
  bool iovec32;
};

// The interfaces of the machine this is built for, native first.
const ArchCalls* arch_table(std::size_t& count);

// Which channel call `nr` is on `arch`; None for any other.
ChannelSyscall channel_syscall(std::uint32_t arch, int nr, bool& iovec32);

// The filter: read/readv with fd 0 and write/writev with fd 1 go to the
// listener, everything else is allowed.
inline constexpr std::size_t max_filter_length = 64;
std::size_t build_channel_filter(sock_filter (&program)[max_filter_length]);

}  // namespace platform
