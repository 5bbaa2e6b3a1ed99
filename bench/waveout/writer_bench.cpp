// Throughput of WriteFrames into a file in the page cache, beside the floor
// of the same bytes written plainly: one memcpy into a buffer of their size
// and one write(2).
//
// Every iteration hands the writer one block of 16384 input bytes, the size
// of lotrun's output buffer. The files are rewound every 16 MiB so that they
// stay in memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "waveout/waveout.h"

namespace {

constexpr std::size_t buffer_bytes = 16384;
constexpr std::int64_t rewind_iterations = 1024;

std::string scratch_name() {
  const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/waveout-bench-" + std::to_string(::getpid()) + ".dat";
}

std::vector<std::int16_t> signal(std::size_t words) {
  std::vector<std::int16_t> samples(words);
  for (std::size_t i = 0; i < words; ++i) samples[i] = static_cast<std::int16_t>((i * 37) % 4096 - 2048);
  return samples;
}

// channels, decimation, resolution (16 headerless, else Riff), frames per call
void BM_WriteFrames(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const int decimation = static_cast<int>(state.range(1));
  const int resolution = static_cast<int>(state.range(2));
  const std::int64_t frames = state.range(3);
  const std::vector<std::int16_t> samples = signal(static_cast<std::size_t>(frames * channels));
  alignas(64) static std::int16_t buffer[buffer_bytes / 2];
  const std::string name = scratch_name();
  waveout::WaveOutFile out;
  if (!waveout::OpenWaveOut(out, name, buffer, sizeof buffer)) {
    state.SkipWithError("cannot create the output file");
    return;
  }
  if (resolution < 16)
    waveout::BeginRiff(out, 0, channels, 0.1, decimation, resolution);
  else
    waveout::BeginHeaderless(out, 0, channels, decimation);
  std::int64_t calls = 0;
  for (auto _ : state) {
    if (++calls % rewind_iterations == 0) platform::seek_to(out.file, 0);
    waveout::WriteFrames(out, samples.data(), frames);
  }
  const std::int64_t inputBytes = frames * channels * 2;
  state.SetBytesProcessed(state.iterations() * inputBytes);
  state.counters["out_bytes/call"] = static_cast<double>(inputBytes / decimation);
  platform::close_quietly(out.file);
  ::unlink(name.c_str());
}

// bytes per iteration
void BM_Floor(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::vector<std::int16_t> samples = signal(bytes / 2);
  alignas(64) static std::int16_t buffer[buffer_bytes / 2];
  const std::string name = scratch_name();
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    state.SkipWithError("cannot create the output file");
    return;
  }
  std::int64_t calls = 0;
  for (auto _ : state) {
    if (++calls % rewind_iterations == 0) ::lseek(fd, 0, SEEK_SET);
    std::memcpy(buffer, samples.data(), bytes);
    benchmark::ClobberMemory();
    if (::write(fd, buffer, bytes) != static_cast<ssize_t>(bytes)) {
      state.SkipWithError("short write");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
  ::close(fd);
  ::unlink(name.c_str());
}

}  // namespace

BENCHMARK(BM_Floor)->ArgName("bytes")->Arg(16384);
BENCHMARK(BM_WriteFrames)->ArgNames({"ch", "dec", "bits", "frames"})
    ->Args({1, 1, 16, 8192})   // undecimated block moves, one write per call
    ->Args({1, 1, 16, 1000})   // blocks that do not line up with the buffer
    ->Args({2, 3, 16, 4096})   // word-by-word decimation
    ->Args({1, 1, 12, 8192});  // Riff shifting 12-bit samples
BENCHMARK_MAIN();
