#include "child_filter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>

namespace platform {

namespace {

// Numbers from the kernel's syscall tables, so that building for one target
// does not need the other's headers.
constexpr ArchCalls known_arches[] = {
#if defined(__x86_64__)
    {AUDIT_ARCH_X86_64, 0, 19, 1, 20, false},
    {AUDIT_ARCH_I386, 3, 145, 4, 146, true},
#elif defined(__aarch64__)
    {AUDIT_ARCH_AARCH64, 63, 65, 64, 66, false},
#else
#error "no system call table for this architecture"
#endif
};

constexpr std::uint32_t arg0_low = offsetof(seccomp_data, args[0])
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                                   + 4
#endif
    ;

sock_filter statement(std::uint16_t code, std::uint32_t k) { return sock_filter{code, 0, 0, k}; }

}  // namespace

const ArchCalls* arch_table(std::size_t& count) {
  count = sizeof known_arches / sizeof known_arches[0];
  return known_arches;
}

ChannelSyscall channel_syscall(std::uint32_t arch, int nr, bool& iovec32) {
  for (const ArchCalls& calls : known_arches) {
    if (calls.audit_arch != arch) continue;
    iovec32 = calls.iovec32;
    if (nr == calls.read) return ChannelSyscall::Read;
    if (nr == calls.readv) return ChannelSyscall::Readv;
    if (nr == calls.write) return ChannelSyscall::Write;
    if (nr == calls.writev) return ChannelSyscall::Writev;
    return ChannelSyscall::None;
  }
  return ChannelSyscall::None;
}

// Layout, all jumps forward:
//   load arch; one test per interface jumping to its block; allow
//   per interface: load nr; four tests jumping to the fd checks; allow
//   fd 0 check, fd 1 check, allow, notify
std::size_t build_channel_filter(sock_filter (&program)[max_filter_length]) {
  constexpr std::size_t arch_count = sizeof known_arches / sizeof known_arches[0];
  constexpr std::size_t block_length = 6;
  const std::size_t blocks = 1 + arch_count + 1;
  const std::size_t tail = blocks + arch_count * block_length;
  const std::size_t fd0 = tail, fd1 = tail + 2, allow = tail + 4, notify = tail + 5;
  static_assert(1 + arch_count + 1 + arch_count * block_length + 6 <= max_filter_length);

  std::size_t at = 0;
  auto jump_to = [&](std::size_t target) { return static_cast<std::uint8_t>(target - at - 1); };
  auto test = [&](std::uint32_t k, std::size_t if_equal) {
    program[at] = sock_filter{BPF_JMP | BPF_JEQ | BPF_K, jump_to(if_equal), 0, k};
    ++at;
  };

  program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  for (std::size_t i = 0; i < arch_count; ++i) test(known_arches[i].audit_arch, blocks + i * block_length);
  program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  for (const ArchCalls& calls : known_arches) {
    program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    test(static_cast<std::uint32_t>(calls.read), fd0);
    test(static_cast<std::uint32_t>(calls.readv), fd0);
    test(static_cast<std::uint32_t>(calls.write), fd1);
    test(static_cast<std::uint32_t>(calls.writev), fd1);
    program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  }
  // The kernel takes a descriptor as an unsigned int: the low 32 bits decide.
  program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, arg0_low);
  program[at] = sock_filter{BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint8_t>(notify - at - 1),
                            static_cast<std::uint8_t>(allow - at - 1), 0};
  ++at;
  program[at++] = statement(BPF_LD | BPF_W | BPF_ABS, arg0_low);
  program[at] = sock_filter{BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint8_t>(notify - at - 1),
                            static_cast<std::uint8_t>(allow - at - 1), 1};
  ++at;
  program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  program[at++] = statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF);
  return at;
}

}  // namespace platform
