// Decoded samples per second of compressed files: ten seconds of a 44.1 kHz
// signal, encoded by the test encoder with predictors of order 0 (alpha 1 and
// 0.9), 8 and 32, read from a file in the page cache through the reader's
// 8192-byte buffer, in calls of 4096 samples. Beside them the floor of the
// Rice values alone (order 0 without the synthesis).
//
//   decoder_bench [benchmark options]
//   decoder_bench --signal FILE [SECONDS]
//                 writes the signal as raw 16-bit little-endian mono samples,
//                 for the comparison in vs_flac.sh
//   decoder_bench --file FILE SECONDS ORDER ALPHA_X1000
//                 writes the same signal as a compressed recording with a
//                 ZARB92 header, for lotrun to decode in vs_flac.sh

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "decoder.h"
#include "platform/files.h"
#include "rice_encoder.h"
#include "wavein/wavein.h"

namespace {

constexpr std::size_t signal_samples = 441000;  // 10 s at 44.1 kHz
constexpr std::int64_t call_samples = 4096;
constexpr int buffer_words = 4096;  // lotrun's 8192-byte input buffer

using Samples = std::vector<std::int16_t>;

// A tone that wanders in pitch and loudness, with noise: residuals of a few
// bits like those of a recording, so Rice parameters vary from frame to frame.
Samples Signal(std::size_t samples = signal_samples) {
  Samples out(samples);
  const Samples slow = decoder_testing::ToneSignal(samples, 9000, 17);
  const Samples fast = decoder_testing::ToneSignal(samples / 7 + 1, 3000, 23);
  std::uint32_t noise = 4711;
  for (std::size_t i = 0; i < samples; ++i) {
    noise = noise * 1103515245u + 12345u;
    const int v = slow[i] + fast[i / 7] + static_cast<int>((noise >> 20) & 255) - 128;
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
  }
  return out;
}

std::string ScratchName(const char* what) {
  const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(dir) + "/decoder-bench-" + std::to_string(::getpid()) + "-" + what + ".dat";
}

decoder_testing::StreamParams Params(int order, float alpha, const Samples& s) {
  decoder_testing::StreamParams p;
  p.order = order;
  p.alpha = alpha;
  p.frameLength = 256;
  p.blockLength = order > 0 ? 4096 : 0;
  p.logAreaScale = 16;
  if (order > 0) {
    for (std::size_t from = 0; from < s.size(); from += 4096) {
      const std::size_t to = std::min(s.size(), from + 4096);
      p.coefficients.push_back(decoder_testing::QuantisedLars(
          Samples(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to)),
          order, p.logAreaScale));
    }
  }
  return p;
}

struct EncodedFile {
  std::string name;
  decoder_testing::StreamParams params;
  std::size_t words = 0;
  ~EncodedFile() {
    if (!name.empty()) ::unlink(name.c_str());
  }
};

EncodedFile& Encoded(int order, float alpha) {
  static EncodedFile files[4];
  const int slot = order == 0 ? (alpha == 1.0f ? 0 : 1) : (order == 8 ? 2 : 3);
  EncodedFile& f = files[slot];
  if (f.name.empty()) {
    f.params = Params(order, alpha, Signal());
    const auto encoded = decoder_testing::Encode(Signal(), f.params);
    f.words = encoded.words.size();
    f.name = ScratchName(std::to_string(slot).c_str());
    std::ofstream out(f.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(encoded.words.data()),
              static_cast<std::streamsize>(encoded.words.size() * 2));
  }
  return f;
}

// Opens the file and sets the record up as the reader does after a compressed header.
void Start(wavein::WaveInFile& in, const EncodedFile& f, std::int16_t* buffer, int capacityWords) {
  platform::open_read(in.file, f.name);
  in.buffer = buffer;
  in.capacityWords = capacityWords;
  in.fillWords = static_cast<int>(platform::read_bytes(in.file, buffer, static_cast<std::size_t>(capacityWords) * 2) / 2);
  in.bufferStartWord = 0;
  in.position = 0;
  in.bitPosition = 0;
  in.riceFrameLength = f.params.frameLength;
  in.riceFrameIndex = 0;
  in.blockLength = f.params.blockLength;
  in.blockIndex = 0;
  in.predictorOrder = f.params.order;
  in.coefficientsRead = 0;
  in.alpha = f.params.alpha;
  in.logAreaScale = f.params.logAreaScale;
  in.maxRun = std::min(1024, capacityWords / 4);
  in.lastSample = 0;
  in.emphasisState = 0.0f;
  std::fill(std::begin(in.history), std::end(in.history), 0.0f);
}

// order, alpha x 1000
void BM_DecodeCompressed(benchmark::State& state) {
  const EncodedFile& f = Encoded(static_cast<int>(state.range(0)), static_cast<float>(state.range(1)) / 1000.0f);
  alignas(64) static std::int16_t buffer[buffer_words];
  Samples out(call_samples);
  std::int64_t samples = 0;
  for (auto _ : state) {
    wavein::WaveInFile in;
    Start(in, f, buffer, buffer_words);
    std::int64_t got;
    while ((got = wavein::DecodeCompressed(in, out.data(), call_samples)) > 0) samples += got;
    benchmark::DoNotOptimize(out.data());
    platform::close_file(in.file);
  }
  if (samples != static_cast<std::int64_t>(signal_samples) * state.iterations()) {
    state.SkipWithError("the decoder delivered the wrong number of samples");
  }
  state.SetItemsProcessed(samples);
  state.counters["stream_bits/sample"] = static_cast<double>(f.words) * 16.0 / signal_samples;
}
BENCHMARK(BM_DecodeCompressed)
    ->ArgNames({"order", "alpha_x1000"})
    ->Args({0, 1000})
    ->Args({0, 900})
    ->Args({8, 900})
    ->Args({32, 900})
    ->Unit(benchmark::kMillisecond);

// The floor: the Rice values of the order-0 stream without the synthesis.
void BM_RiceValuesOnly(benchmark::State& state) {
  const EncodedFile& f = Encoded(0, 1.0f);
  alignas(64) static std::int16_t buffer[buffer_words];
  Samples out(1024);
  std::int64_t values = 0;
  for (auto _ : state) {
    wavein::WaveInFile in;
    Start(in, f, buffer, buffer_words);
    std::int64_t got;
    while ((got = wavein::ReadRiceValues(in, out.data(), 1024)) > 0) values += got;
    benchmark::DoNotOptimize(out.data());
    platform::close_file(in.file);
  }
  state.SetItemsProcessed(values);
}
BENCHMARK(BM_RiceValuesOnly)->Unit(benchmark::kMillisecond);

// A compressed recording of `seconds` of the signal at 44.1 kHz, as lotrun reads it.
int WriteRecording(const char* name, int seconds, int order, int alphaX1000) {
  const Samples s = Signal(static_cast<std::size_t>(seconds) * 44100);
  const float alpha = static_cast<float>(alphaX1000) / 1000.0f;
  const decoder_testing::StreamParams p = Params(order, alpha, s);
  char alphaText[32];
  std::snprintf(alphaText, sizeof alphaText, "alpha=%.3f", static_cast<double>(alpha));
  const double periodMs = 1000.0 / 44100.0;
  char stop[64];
  std::snprintf(stop, sizeof stop, "stop_ms=%.9f", periodMs * static_cast<double>(s.size() - 1));
  char period[64];
  std::snprintf(period, sizeof period, "sample_ms=%.9f", periodMs);
  const std::string items[] = {"ZARB92", period, "start_ms=0.000000", stop,
                               "nframe_compress=" + std::to_string(p.frameLength),
                               "nblock=" + std::to_string(p.blockLength), "ncoef=" + std::to_string(p.order),
                               alphaText, "log2_area_scale=" + std::to_string(p.logAreaScale)};
  std::string header;
  for (const std::string& item : items) header += item + '\0';
  header.resize(1024, '\0');
  const auto encoded = decoder_testing::Encode(s, p);
  std::ofstream out(name, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(encoded.words.data()),
            static_cast<std::streamsize>(encoded.words.size() * 2));
  return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--signal") == 0) {
    const Samples s = Signal(argc == 4 ? static_cast<std::size_t>(std::atoi(argv[3])) * 44100 : signal_samples);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
    return out ? 0 : 1;
  }
  if (argc == 6 && std::strcmp(argv[1], "--file") == 0) {
    return WriteRecording(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
