/*
 * Opens a writer record on a file in a temporary directory, so that tests can set it up, write
 * through it and read the result back. The buffer lies inside the fixture, and a test chooses how
 * much of it the writer may use. The set-up helper starts any of the six formats from one argument
 * list. Reading back goes to the file itself, so frames still waiting in the buffer do not show.
 */
#pragma once
// A writer record with its buffer and a file in a temporary directory.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "waveout/waveout.h"

namespace waveout_testing {

using Bytes = std::vector<unsigned char>;

// A missing file reads as no bytes, just like an empty one.
inline Bytes file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// dir stands before path, which is built from it. The destructor abandons the record before the
// members go, so that happens while the directory object still exists.
struct OutputFile {
  testing_support::TempDir dir;
  std::string path;
  alignas(64) std::int16_t buffer[8192] = {};
  waveout::WaveOutFile out;

  // Opens `name` with the first `bufferBytes` bytes of the buffer.
  explicit OutputFile(std::size_t bufferBytes = sizeof buffer, const std::string& name = "out.dat")
      : path(dir.file(name)) {
    if (!waveout::OpenWaveOut(out, path, buffer, bufferBytes)) throw std::runtime_error("cannot create " + path);
  }
  ~OutputFile() { waveout::AbandonWaveOut(out); }

  Bytes bytes() const { return file_bytes(path); }
};

// Sets up one channel of format `format` with plain parameters: 0.1 ms,
// range 10 "V", 16 bits.
inline void begin(waveout::WaveOutFile& out, waveout::OutputFormat format, std::int64_t frames, int channels = 1,
                  int decimation = 1, int resolution = 16) {
  using waveout::OutputFormat;
  const double ranges[17] = {0, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  const double offsets[17] = {};
  const std::string units[17] = {"", "V", "V", "V", "V", "V", "V", "V", "V", "V", "V", "V", "V", "V", "V", "V", "V"};
  switch (format) {
    case OutputFormat::Headerless: waveout::BeginHeaderless(out, frames, channels, decimation); break;
    case OutputFormat::Zarb:
      waveout::BeginZarb(out, frames, channels, 0.1, 0.0, ranges, offsets, units, decimation, resolution);
      break;
    case OutputFormat::Sphere: waveout::BeginSphere(out, frames, channels, 0.1, decimation, resolution); break;
    // BeginMorvane takes no channel count, so `channels` has no effect here.
    case OutputFormat::Morvane: waveout::BeginMorvane(out, frames, 0.1, 10.0, "V", decimation, resolution); break;
    case OutputFormat::Riff: waveout::BeginRiff(out, frames, channels, 0.1, decimation, resolution); break;
    case OutputFormat::Edf:
      waveout::BeginEdf(out, frames, channels, 0.1, 0.0, ranges, offsets, units, nullptr, decimation, resolution);
      break;
  }
}

}  // namespace waveout_testing
