// libFuzzer target of the reader: any byte sequence goes through detection,
// the header parsers and ReadFrames, with request settings taken from the
// input's last byte. The buffer and every destination are allocated at their
// exact sizes, so AddressSanitizer reports the first byte read or written
// outside them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wavein/wave_info.h"
#include "wavein/wavein.h"

namespace {

// The file is a memory file, reopened by name like any input.
int MemoryFile() {
  static const int fd = memfd_create("wavein-fuzz", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[size - 1];
  --size;
  const int fd = MemoryFile();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

  // Options: bits 0-1 channel (1 to 3, 0 gives channel 0), bit 2 repetition 3,
  // bit 3 a small buffer, bit 4 headerless with 3 words of header, bit 5 swap,
  // bits 6-7 channels asked of SelectChannels.
  const std::size_t bufferBytes = (options & 8) ? 14 : 8192;
  std::unique_ptr<std::int16_t[]> buffer(new std::int16_t[bufferBytes / 2]);
  wavein::WaveInFile in;
  if (!wavein::OpenWaveIn(in, "/proc/self/fd/" + std::to_string(fd), buffer.get(), bufferBytes)) return 0;

  std::int64_t frameTotal = 0;
  double sampleMs = 0.0, startMs = 0.0, stopMs = 0.0, range = 20.0, offset = 0.0;
  std::string units = "Volts";
  const bool ok = wavein::ReadWaveHeader(in, frameTotal, sampleMs, startMs, stopMs, range, offset, units,
                                         (options & 1) ? "*A" : "", (options & 16) ? 3 : -1, 2, options & 3,
                                         (options & 4) ? 3 : 1, 0, (options & 32) != 0);
  if (ok) {
    const int channels = wavein::SelectChannels(in, 1 + (options >> 6));
    static const std::int64_t sizes[] = {1, 7, 4096, 333, 2, 8191};
    std::int64_t delivered = 0;
    for (int call = 0; call < 100000 && delivered < (1 << 22); ++call) {
      const std::int64_t n = sizes[call % 6];
      std::unique_ptr<std::int16_t[]> destination(new std::int16_t[static_cast<std::size_t>(n * channels)]);
      const std::int64_t got = wavein::ReadFrames(in, destination.get(), n);
      if (got < 0 || got > n) __builtin_trap();
      if (got == 0) break;
      delivered += got;
    }
  }
  wavein::CloseWaveIn(in);

  // The info face walks the same parsers with their per-channel notes on.
  wavein::ReadOptions read;
  read.channel = options & 3;
  read.sequenceName = (options & 1) ? "*A" : "";
  read.headerWords = (options & 16) ? 3 : -1;
  read.defaultChannels = 2;
  read.repeatFactor = (options & 4) ? 3 : 1;
  read.defaultResolution = (options & 64) ? 12 : 0;
  const wavein::WaveInfo info = wavein::ReadWaveInfo("/proc/self/fd/" + std::to_string(fd), read);
  // Accepted with no reason, or refused with one.
  if (info.accepted != info.reason.empty()) __builtin_trap();
  return 0;
}
