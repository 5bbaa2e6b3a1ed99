#include "child_filter.h"

#include <cerrno>
#include <initializer_list>
#include <linux/audit.h>
#include <linux/seccomp.h>

namespace platform {

namespace {

// Numbers from the kernel's syscall tables, so that building for one target
// does not need the other's headers.
constexpr ArchCalls known_arches[] = {
// Per row: read readv write writev; close dup2 dup3 close_range fcntl fcntl64
// ioctl; pread64 pwrite64 preadv pwritev preadv2 pwritev2; sendfile sendfile64
// tee splice copy_file_range vmsplice; io_uring_setup.
#if defined(__x86_64__)
    {AUDIT_ARCH_X86_64, 0, 19, 1, 20, 3, 33, 292, 436, 72, -1, 16, 17, 18, 295, 296, 327, 328, 40, -1, 276, 275, 326,
     278, 425, false, true},
    {AUDIT_ARCH_I386, 3, 145, 4, 146, 6, 63, 330, 436, 55, 221, 54, 180, 181, 333, 334, 378, 379, 187, 239, 315, 313,
     377, 316, 425, true, false},
#elif defined(__aarch64__)
    {AUDIT_ARCH_AARCH64, 63, 65, 64, 66, 57, -1, 24, 436, 25, -1, 29, 67, 68, 69, 70, 286, 287, 71, -1, 77, 76, 285, 75,
     425, false, false},
#else
#error "no system call table for this architecture"
#endif
};
constexpr std::size_t arch_count = sizeof known_arches / sizeof known_arches[0];

constexpr std::uint32_t arg_low(int n) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * n
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                                    + 4
#endif
  );
}

constexpr std::uint32_t set_fd_flags = 2;    // F_SETFD
constexpr std::uint32_t close_on_exec = 0x5451;  // FIOCLEX
constexpr std::uint32_t x32_first_call = 0x40000000;  // __X32_SYSCALL_BIT
constexpr std::uint32_t no_such_call = SECCOMP_RET_ERRNO | ENOSYS;

// A program with forward jumps to labels that are placed later.
struct Assembler {
  sock_filter (&code)[max_filter_length];
  std::size_t at = 0;
  struct Fixup {
    std::size_t instruction;
    int label;
    bool if_true;
  };
  Fixup fixups[max_filter_length * 2] = {};
  std::size_t fixup_count = 0;
  static constexpr int max_labels = 128;
  std::size_t labels[max_labels] = {};
  int label_count = 0;

  int new_label() { return label_count++; }
  void load(std::uint32_t offset) { code[at++] = sock_filter{BPF_LD | BPF_W | BPF_ABS, 0, 0, offset}; }
  void ret(std::uint32_t action) { code[at++] = sock_filter{BPF_RET | BPF_K, 0, 0, action}; }
  // A conditional jump; label -1 is the next instruction.
  void jump(std::uint16_t test, std::uint32_t k, int if_true, int if_false) {
    if (if_true >= 0) fixups[fixup_count++] = {at, if_true, true};
    if (if_false >= 0) fixups[fixup_count++] = {at, if_false, false};
    code[at++] = sock_filter{static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), 0, 0, k};
  }
  void place(int label) { labels[label] = at; }
  std::size_t finish() {
    for (std::size_t i = 0; i < fixup_count; ++i) {
      const Fixup& f = fixups[i];
      auto offset = static_cast<std::uint8_t>(labels[f.label] - f.instruction - 1);
      (f.if_true ? code[f.instruction].jt : code[f.instruction].jf) = offset;
    }
    return at;
  }
};

struct Route {
  std::uint32_t nr;
  int label;
};

// The routes [first, last), sorted by number, as a search tree: every call
// number not among them reaches `allow` after a few comparisons. The kernel
// evaluates the filter for each call number when it is installed, to know
// the calls it always allows, so the path of the other calls is kept short;
// and it compiles the program for every child, at a cost that grows with
// its length, so the leaves share one "allow".
void route_tree(Assembler& a, const Route* first, const Route* last, int allow) {
  if (last - first <= 3) {
    for (const Route* r = first; r != last; ++r) a.jump(BPF_JEQ, r->nr, r->label, r + 1 == last ? allow : -1);
    return;
  }
  const Route* middle = first + (last - first) / 2;
  int upper = a.new_label();
  a.jump(BPF_JGT, (middle - 1)->nr, upper, -1);
  route_tree(a, first, middle, allow);
  a.place(upper);
  route_tree(a, middle, last, allow);
}

}  // namespace

const ArchCalls* arch_table(std::size_t& count) {
  count = arch_count;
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
    for (int moving : {calls.close, calls.dup2, calls.dup3, calls.close_range, calls.fcntl, calls.fcntl64, calls.ioctl})
      if (moving >= 0 && nr == moving) return ChannelSyscall::MovesChannel;
    for (int positioned : {calls.pread, calls.pwrite, calls.preadv, calls.pwritev, calls.preadv2, calls.pwritev2})
      if (positioned >= 0 && nr == positioned) return ChannelSyscall::Positioned;
    for (int copy : {calls.sendfile, calls.sendfile64, calls.tee})
      if (copy >= 0 && nr == copy) return ChannelSyscall::CopyFirstTwo;
    if (nr == calls.splice || nr == calls.copy_file_range) return ChannelSyscall::CopyFirstThird;
    if (nr == calls.vmsplice) return ChannelSyscall::VmSplice;
    return ChannelSyscall::None;
  }
  return ChannelSyscall::None;
}

void refused_call_fds(ChannelSyscall call, int (&args)[2]) {
  args[0] = -1;
  args[1] = -1;
  switch (call) {
    case ChannelSyscall::Positioned:
    case ChannelSyscall::VmSplice: args[0] = 0; break;
    case ChannelSyscall::CopyFirstTwo: args[0] = 0, args[1] = 1; break;
    case ChannelSyscall::CopyFirstThird: args[0] = 0, args[1] = 2; break;
    default: break;
  }
}

int refused_call_error(ChannelSyscall call) {
  switch (call) {
    case ChannelSyscall::Positioned: return ESPIPE;
    case ChannelSyscall::VmSplice: return EBADF;
    default: return EINVAL;
  }
}

// Descriptors are unsigned int in the kernel, so only the low 32 bits of an
// argument decide; "fd 0 or 1" is the unsigned test "not above 1".
std::size_t build_channel_filter(sock_filter (&program)[max_filter_length]) {
  Assembler a{program};
  // Reads and writes on either of fd 0 and 1 are reported, like every call
  // that names a channel descriptor: a read of fd 1 or a write of fd 0 is
  // rare, and the runner lets it go on, while one test fewer is compiled.
  const int Allow = a.new_label(), Notify = a.new_label(), Arg0Channel = a.new_label(),
            Arg1Channel = a.new_label(), FcntlCall = a.new_label(),
            IoctlCall = a.new_label(), Arg01Channel = a.new_label(), Arg02Channel = a.new_label(),
            NoSuchCall = a.new_label();
  int blocks[arch_count];
  for (int& block : blocks) block = a.new_label();
  a.load(offsetof(seccomp_data, arch));
  for (std::size_t i = 0; i < arch_count; ++i)
    a.jump(BPF_JEQ, known_arches[i].audit_arch, blocks[i], i + 1 == arch_count ? Allow : -1);
  for (std::size_t i = 0; i < arch_count; ++i) {
    const ArchCalls& c = known_arches[i];
    a.place(blocks[i]);
    a.load(offsetof(seccomp_data, nr));
    if (c.x32) a.jump(BPF_JGT, x32_first_call - 1, NoSuchCall, -1);
    const struct {
      int nr;
      int label;
    } calls[] = {{c.read, Arg0Channel},     {c.readv, Arg0Channel},     {c.write, Arg0Channel},
                 {c.writev, Arg0Channel},   {c.close, Arg0Channel},     {c.dup2, Arg1Channel},
                 {c.dup3, Arg1Channel},     {c.close_range, Arg0Channel}, {c.fcntl, FcntlCall},
                 {c.fcntl64, FcntlCall},    {c.ioctl, IoctlCall},       {c.pread, Arg0Channel},
                 {c.pwrite, Arg0Channel},   {c.preadv, Arg0Channel},    {c.pwritev, Arg0Channel},
                 {c.preadv2, Arg0Channel},  {c.pwritev2, Arg0Channel},  {c.sendfile, Arg01Channel},
                 {c.sendfile64, Arg01Channel}, {c.tee, Arg01Channel},   {c.splice, Arg02Channel},
                 {c.copy_file_range, Arg02Channel}, {c.vmsplice, Arg0Channel}, {c.io_uring_setup, NoSuchCall}};
    Route routes[sizeof calls / sizeof calls[0]];
    std::size_t count = 0;
    for (const auto& call : calls) {
      if (call.nr < 0) continue;
      Route route{static_cast<std::uint32_t>(call.nr), call.label};
      std::size_t j = count++;
      for (; j > 0 && routes[j - 1].nr > route.nr; --j) routes[j] = routes[j - 1];  // kept sorted by number
      routes[j] = route;
    }
    route_tree(a, routes, routes + count, Allow);
  }
  a.place(Arg0Channel);
  a.load(arg_low(0));
  a.jump(BPF_JGT, 1, Allow, Notify);
  a.place(Arg02Channel);
  a.load(arg_low(0));
  a.jump(BPF_JGT, 1, -1, Notify);
  a.load(arg_low(2));
  a.jump(BPF_JGT, 1, Allow, Notify);
  a.place(Arg01Channel);
  a.load(arg_low(0));
  a.jump(BPF_JGT, 1, -1, Notify);  // on to the second argument
  a.place(Arg1Channel);
  a.load(arg_low(1));
  a.jump(BPF_JGT, 1, Allow, Notify);
  a.place(NoSuchCall);
  a.ret(no_such_call);
  a.place(FcntlCall);
  a.load(arg_low(0));
  a.jump(BPF_JGT, 1, Allow, -1);
  a.load(arg_low(1));
  a.jump(BPF_JEQ, set_fd_flags, Notify, Allow);
  a.place(IoctlCall);
  a.load(arg_low(0));
  a.jump(BPF_JGT, 1, Allow, -1);
  a.load(arg_low(1));
  a.jump(BPF_JEQ, close_on_exec, Notify, Allow);
  a.place(Allow);
  a.ret(SECCOMP_RET_ALLOW);
  a.place(Notify);
  a.ret(SECCOMP_RET_USER_NOTIF);
  return a.finish();
}

}  // namespace platform
