// The channel filter's program, run by a small interpreter of classic BPF over
// every call number of each interface: exactly the channel calls on fd 0 or 1
// and the calls that can move those descriptors are reported.

#include "child_filter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <linux/seccomp.h>

namespace {

// Answers the action, or 0xdead for a program that runs off its end or uses
// an instruction the channel filter never needs.
std::uint32_t run_filter(const sock_filter* code, std::size_t length, const seccomp_data& data) {
  std::uint32_t a = 0;
  for (std::size_t pc = 0; pc < length; ++pc) {
    const sock_filter& op = code[pc];
    switch (op.code) {
      case BPF_LD | BPF_W | BPF_ABS: {
        if (op.k + 4 > sizeof data) return 0xdead;
        std::memcpy(&a, reinterpret_cast<const std::byte*>(&data) + op.k, 4);
        break;
      }
      case BPF_RET | BPF_K:
        return op.k;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += a == op.k ? op.jt : op.jf;
        break;
      case BPF_JMP | BPF_JGT | BPF_K:
        pc += a > op.k ? op.jt : op.jf;
        break;
      default:
        return 0xdead;
    }
  }
  return 0xdead;
}

bool reported(const platform::ArchCalls& c, int nr, std::uint32_t fd, std::uint32_t second, std::uint32_t third) {
  // A read of fd 1 or a write of fd 0 is reported too, and let go on.
  if (nr == c.read || nr == c.readv || nr == c.write || nr == c.writev) return fd <= 1;
  for (int positioned : {c.pread, c.pwrite, c.preadv, c.pwritev, c.preadv2, c.pwritev2, c.vmsplice})
    if (nr == positioned) return fd <= 1;
  if (nr == c.sendfile || (c.sendfile64 >= 0 && nr == c.sendfile64) || nr == c.tee) return fd <= 1 || second <= 1;
  if (nr == c.splice || nr == c.copy_file_range) return fd <= 1 || third <= 1;
  if (nr == c.close || nr == c.close_range) return fd <= 1;
  if (nr == c.dup2 || nr == c.dup3) return second <= 1;
  if (nr == c.fcntl || nr == c.fcntl64) return fd <= 1 && second == 2;  // F_SETFD
  if (nr == c.ioctl) return fd <= 1 && second == 0x5451;                // FIOCLEX
  return false;
}

TEST(ChannelFilter, ReportsExactlyTheChannelCallsOfEachInterface) {
  sock_filter code[platform::max_filter_length];
  std::size_t length = platform::build_channel_filter(code);
  ASSERT_LE(length, platform::max_filter_length);
  std::size_t arch_count = 0;
  const platform::ArchCalls* arches = platform::arch_table(arch_count);
  // High words are set in some arguments: only the low 32 bits name a descriptor.
  const std::uint64_t values[] = {0, 1, 2, 3, 0x5451, 0x100000000, 0x100000001, 0xffffffff};
  for (std::size_t i = 0; i < arch_count; ++i) {
    const platform::ArchCalls& c = arches[i];
    for (int nr = 0; nr < 1024; ++nr) {
      for (std::uint64_t first : values) {
        for (std::uint64_t second : values) {
          seccomp_data data = {};
          data.nr = nr;
          data.arch = c.audit_arch;
          data.args[0] = first;
          data.args[1] = second;
          data.args[2] = second;  // the third argument of splice and copy_file_range
          bool expected = reported(c, nr, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second),
                                   static_cast<std::uint32_t>(second));
          std::uint32_t action = expected ? SECCOMP_RET_USER_NOTIF : SECCOMP_RET_ALLOW;
          if (nr == c.io_uring_setup) action = SECCOMP_RET_ERRNO | ENOSYS;
          ASSERT_EQ(run_filter(code, length, data), action)
              << "arch " << std::hex << c.audit_arch << std::dec << " nr " << nr << " args " << first << ", "
              << second;
        }
      }
    }
  }
  seccomp_data other = {};
  other.arch = 0x12345678;
  EXPECT_EQ(run_filter(code, length, other), SECCOMP_RET_ALLOW);
  // The x32 interface shares the native arch value; its numbers have bit 30 set.
  for (std::size_t i = 0; i < arch_count; ++i) {
    if (!arches[i].x32) continue;
    for (std::uint32_t nr : {0x40000000u, 0x40000001u, 0x40000000u + 512u}) {
      seccomp_data x32 = {};
      x32.arch = arches[i].audit_arch;
      x32.nr = static_cast<int>(nr);
      EXPECT_EQ(run_filter(code, length, x32), SECCOMP_RET_ERRNO | ENOSYS) << nr;
    }
  }
}

}  // namespace
