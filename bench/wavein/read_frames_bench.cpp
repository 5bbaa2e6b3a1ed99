// ReadFrames from a file in the page cache, beside the floor of the same work
// done plainly: read(2) of the file in 8192-byte blocks and one memcpy of each
// block into the destination. Every case reads an 8 MiB file whole per
// iteration, in requests of 4096 frames; bytes/s counts the file's bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "wavein/wavein.h"

namespace {

constexpr std::size_t data_bytes = 8 << 20;
constexpr std::int64_t request_frames = 4096;

// Low byte first, as RIFF requires whatever the host's byte order: Put32 of 16000 (0x3E80) appends
// 80 3E 00 00. The masks keep just the low 16 bits of v.
void Put16(std::string& s, int v) { s += static_cast<char>(v & 0xFF); s += static_cast<char>((v >> 8) & 0xFF); }
void Put32(std::string& s, std::uint32_t v) { Put16(s, static_cast<int>(v & 0xFFFF)); Put16(s, static_cast<int>(v >> 16)); }

// A RIFF file of `data_bytes` bytes of samples.
std::string MakeWave(const char* name, int channels, int bits) {
  const int blockAlign = channels * (bits / 8);
  std::string f = "RIFF";
  // The RIFF size leaves out its own 8-byte chunk head, so the 44 bytes of header count as 36.
  Put32(f, static_cast<std::uint32_t>(36 + data_bytes));
  f += "WAVEfmt ";
  Put32(f, 16);
  Put16(f, 1);
  Put16(f, channels);
  Put32(f, 16000);
  Put32(f, static_cast<std::uint32_t>(16000 * blockAlign));
  Put16(f, blockAlign);
  Put16(f, bits);
  f += "data";
  Put32(f, static_cast<std::uint32_t>(data_bytes));
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < data_bytes; ++i) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of this generator repeat after short periods. The
    // fixed seed gives the same bytes in every run.
    f += static_cast<char>(x >> 24);
  }
  const std::string path = std::string("/tmp/wavein-bench-") + name + ".wav";
  std::ofstream(path, std::ios::binary).write(f.data(), static_cast<std::streamsize>(f.size()));
  return path;
}

// The first call writes all three files, whichever one it asks for; later calls just return a
// path. Callers fetch the path before their timing loop, so the writing is not measured. With 8
// bits the channel count is ignored.
const std::string& File(int channels, int bits) {
  static const std::string mono16 = MakeWave("mono16", 1, 16);
  static const std::string stereo16 = MakeWave("stereo16", 2, 16);
  static const std::string mono8 = MakeWave("mono8", 1, 8);
  if (bits == 8) return mono8;
  return channels == 1 ? mono16 : stereo16;
}

void Floor(benchmark::State& state, int channels, int bits) {
  const std::string& path = File(channels, bits);
  wavein::WaveInBuffer buffer;
  // 4096 * 2 samples are 16384 bytes, enough for a whole 8192-byte block in one memcpy.
  std::vector<std::int16_t> destination(request_frames * 2);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ssize_t got;
    while ((got = ::read(fd, buffer.words, sizeof buffer.words)) > 0) {
      std::memcpy(destination.data(), buffer.words, static_cast<std::size_t>(got));
      // Keeps the compiler from dropping a copy whose result is never read.
      benchmark::DoNotOptimize(destination.data());
    }
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data_bytes));
}

void Reader(benchmark::State& state, int channels, int bits, int channel, int repeat, bool swap) {
  const std::string& path = File(channels, bits);
  wavein::WaveInBuffer buffer;
  std::vector<std::int16_t> destination(request_frames * 2);
  std::int64_t frames = 0;
  for (auto _ : state) {
    // A fresh record per iteration starts again at the head of the file, so opening and header
    // parsing are part of the measured time, as open and close are in Floor.
    wavein::WaveInFile in;
    if (!wavein::OpenWaveIn(in, path, buffer.words, sizeof buffer)) std::abort();
    std::int64_t total = 0;
    double sampleMs = 0, startMs = 0, stopMs = 0, range = 20, offset = 0;
    std::string units = "Volts";
    if (!wavein::ReadWaveHeader(in, total, sampleMs, startMs, stopMs, range, offset, units, "", -1, 1, channel,
                                repeat, 0, swap)) {
      std::abort();
    }
    // Reset on each pass, so the counter shows the frames of one pass and not a sum over
    // iterations.
    frames = 0;
    std::int64_t got;
    while ((got = wavein::ReadFrames(in, destination.data(), request_frames)) > 0) {
      frames += got;
      benchmark::DoNotOptimize(destination.data());
    }
    wavein::CloseWaveIn(in);
  }
  state.counters["frames"] = static_cast<double>(frames);
  // Counts the bytes of both channels even when one is picked, and leaves out the 44-byte header.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data_bytes));
}

BENCHMARK_CAPTURE(Floor, mono16, 1, 16);
BENCHMARK_CAPTURE(Reader, mono16, 1, 16, 1, 1, false);
BENCHMARK_CAPTURE(Reader, stereo16_channel2, 2, 16, 2, 1, false);
BENCHMARK_CAPTURE(Reader, mono8, 1, 8, 1, 1, false);
BENCHMARK_CAPTURE(Reader, mono16_swap_repeat2, 1, 16, 1, 2, true);

}  // namespace

BENCHMARK_MAIN();
