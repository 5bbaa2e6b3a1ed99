// libFuzzer target of the writer's set-up: random counts, channels,
// decimation, resolutions, periods and buffer sizes for every format, then a
// few frames and a finish. A refused set-up must leave the record closed; an
// accepted one must finish. The buffer is allocated at its exact size, so
// AddressSanitizer reports a header built past it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/run_time_error.h"
#include "waveout/waveout.h"

namespace {

int MemoryFile() {
  static const int fd = memfd_create("waveout-fuzz", 0);
  return fd;
}

template <typename T>
T Take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = MemoryFile();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  const auto format = static_cast<waveout::OutputFormat>(Take<std::uint8_t>(data, size) % 5);
  const int channels = static_cast<std::int8_t>(Take<std::uint8_t>(data, size));
  const int decimation = Take<std::int16_t>(data, size);
  const int resolution = static_cast<std::int8_t>(Take<std::uint8_t>(data, size));
  const std::int64_t frames = Take<std::int64_t>(data, size);
  const double period = Take<double>(data, size);
  const std::size_t bufferBytes = 2 + Take<std::uint16_t>(data, size) % 20000;
  const bool partial = (Take<std::uint8_t>(data, size) & 1) != 0;

  std::unique_ptr<std::int16_t[]> buffer(new std::int16_t[bufferBytes / 2]);
  waveout::WaveOutFile out;
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (!waveout::OpenWaveOut(out, name, buffer.get(), bufferBytes / 2 * 2)) return 0;
  double ranges[waveout::max_channels + 1] = {};
  double offsets[waveout::max_channels + 1] = {};
  std::string units[waveout::max_channels + 1];
  for (int c = 1; c <= waveout::max_channels; ++c) {
    ranges[c] = 10.0 * c;
    offsets[c] = 0.5 * c;
    units[c] = "V";
  }
  try {
    // A format before EDF (the % 5 above): none of them takes labels.
    waveout::BeginFormat(out, format, frames, channels, period, 0.0, ranges, offsets, units, nullptr, decimation,
                         resolution);
  } catch (const platform::RunTimeError&) {
    if (out.isOpen) std::abort();  // a refused set-up leaves the record closed
    waveout::AbandonWaveOut(out);
    return 0;
  }
  // The rest of the input is samples, in whole frames.
  const std::size_t frameWords = static_cast<std::size_t>(out.channelCount);
  const std::size_t n = size / 2 / frameWords;
  std::unique_ptr<std::int16_t[]> samples(new std::int16_t[n * frameWords + 1]);
  std::memcpy(samples.get(), data, n * frameWords * 2);
  try {
    waveout::WriteFrames(out, samples.get(), static_cast<std::int64_t>(n));
    // Padding a huge announced count would only fill memory: such a file is
    // closed with the frames written.
    if (partial || out.frameCount > (1 << 16)) {
      waveout::FinishWrittenFrames(out);
    } else {
      waveout::FinishWaveOut(out);
    }
  } catch (const platform::RunTimeError&) {
    if (out.isOpen) std::abort();  // a failed write or finish closes the record
  }
  waveout::AbandonWaveOut(out);
  return 0;
}
