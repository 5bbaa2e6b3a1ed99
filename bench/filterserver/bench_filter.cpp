// The filter side of the channel benchmarks, the same program for the
// intercepted run and for the pipes:
//   bench_filter trips N      N times: a query written on fd 1, its reply read on fd 0
//   bench_filter copy K       reads of K bytes on fd 0, each written back on fd 1, until a read gives 0
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  long n = std::atol(argv[2]);
  if (std::strcmp(argv[1], "trips") == 0) {
    char reply[128];
    for (long i = 0; i < n; ++i) {
      if (::write(1, "sample_ms?", 10) != 10) return 3;
      if (::read(0, reply, sizeof reply) <= 0) return 4;
    }
    return 0;
  }
  std::vector<char> block(static_cast<std::size_t>(n) + 64);
  char* bytes = block.data() + (64 - reinterpret_cast<std::uintptr_t>(block.data()) % 64) % 64;
  for (;;) {
    ssize_t got = ::read(0, bytes, static_cast<std::size_t>(n));
    if (got <= 0) return got < 0 ? 5 : 0;
    if (::write(1, bytes, static_cast<std::size_t>(got)) != got) return 6;
  }
}
