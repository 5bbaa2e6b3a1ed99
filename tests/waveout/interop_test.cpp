// Files written by the writer, read by other tools: sox (soxi and a
// conversion to raw words) and libsndfile's sndfile-info.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "output_file.h"
#include "waveout/waveout.h"

namespace {

using waveout::OutputFormat;
using waveout_testing::Bytes;
using waveout_testing::OutputFile;

bool have_tool(const std::string& tool) {
  // The shell answers 0 only for a name it can run; the tests turn any other answer into a skip,
  // not a failure.
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The standard output of a shell command; empty when it fails.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return output;
  // Output is gathered by byte count, not as C strings, because raw samples may contain zero
  // bytes.
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  // The exit status is known only after the output has been read. Partial output of a failed
  // command is dropped so that it cannot pass for a result.
  return ::pclose(pipe) == 0 ? output : std::string();
}

std::string shell_quoted(const std::string& path) { return "'" + path + "'"; }

// The expected rate is written out as 1000 / samplePeriodMs, for example 1000 / 0.0625 = 16000,
// and not taken from the writer.
struct ToolCase {
  const char* name;
  OutputFormat format;
  const char* extension;
  int channels;
  double samplePeriodMs;
  int resolution;
  int rate;
};

// Three periods of a slow sawtooth per channel, distinct between channels.
std::vector<std::int16_t> test_signal(int frames, int channels) {
  // Values stay within -2048 to 2047, the range of 12 bits, so the 12-bit cases can hold them and
  // a shift by 4 still fits the word. Neighbouring channels are 977 apart, which makes swapped
  // channels show.
  std::vector<std::int16_t> words;
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c) words.push_back(static_cast<std::int16_t>((f * 61 + c * 977) % 4096 - 2048));
  return words;
}

class OtherTools : public testing::TestWithParam<ToolCase> {
 protected:
  static constexpr int frames = 1000;

  // Writes the signal in uneven blocks into a file of known length.
  void write(OutputFile& file, const ToolCase& c, const std::vector<std::int16_t>& signal) {
    // Any format but Riff is set up as Sphere; the table below uses just these two.
    if (c.format == OutputFormat::Riff)
      waveout::BeginRiff(file.out, frames, c.channels, c.samplePeriodMs, 1, c.resolution);
    else
      waveout::BeginSphere(file.out, frames, c.channels, c.samplePeriodMs, 1, c.resolution);
    // Blocks start at frames 0, 333, 666 and 999, so the last one holds a single frame. Frames are
    // interleaved: frame f starts at word f * channels.
    for (int f = 0; f < frames; f += 333)
      waveout::WriteFrames(file.out, signal.data() + f * c.channels, std::min(333, frames - f));
    // A failure here leaves only this function; the calling test goes on.
    ASSERT_FALSE(file.out.isOpen) << "finished by the last frame";
  }
};

TEST_P(OtherTools, SoxReadsRateChannelsFramesAndSamples) {
  const ToolCase& c = GetParam();
  if (!have_tool("sox") || !have_tool("soxi")) GTEST_SKIP() << "sox is not installed";
  OutputFile file(16384, std::string("signal.") + c.extension);
  const std::vector<std::int16_t> signal = test_signal(frames, c.channels);
  write(file, c, signal);

  EXPECT_EQ(run("soxi -r " + shell_quoted(file.path)), std::to_string(c.rate) + "\n");
  EXPECT_EQ(run("soxi -c " + shell_quoted(file.path)), std::to_string(c.channels) + "\n");
  EXPECT_EQ(run("soxi -s " + shell_quoted(file.path)), std::to_string(frames) + "\n");
  std::string raw = run("sox " + shell_quoted(file.path) + " -t raw -e signed -b 16 -L -");
  // Has to hold before the memcpy below, which copies raw.size() bytes into room for signal.size()
  // words.
  ASSERT_EQ(raw.size(), signal.size() * 2);
  // Riff samples are moved up to fill the word, 12 bits by 4. Sphere samples stay as they are.
  const int shift = c.format == OutputFormat::Riff ? 16 - c.resolution : 0;
  std::vector<std::int16_t> expected;
  // The shift works on the unsigned word: -2048 is 0xF800, and shifted by 4 its low 16 bits are
  // 0x8000, which is -32768.
  for (std::int16_t w : signal) expected.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(w) << shift));
  std::vector<std::int16_t> got(signal.size());
  std::memcpy(got.data(), raw.data(), raw.size());
  EXPECT_EQ(got, expected);
}

TEST_P(OtherTools, SndfileInfoReadsRateChannelsAndFrames) {
  const ToolCase& c = GetParam();
  if (!have_tool("sndfile-info")) GTEST_SKIP() << "sndfile-info is not installed";
  OutputFile file(16384, std::string("signal.") + c.extension);
  write(file, c, test_signal(frames, c.channels));
  const std::string info = run("sndfile-info " + shell_quoted(file.path));
  ASSERT_FALSE(info.empty());
  // The newline closes the number, so 16000 cannot match the start of 160000.
  EXPECT_NE(info.find("Sample Rate : " + std::to_string(c.rate) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Channels    : " + std::to_string(c.channels) + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Frames      : " + std::to_string(frames) + "\n"), std::string::npos) << info;
}

INSTANTIATE_TEST_SUITE_P(Waveout, OtherTools,
                         testing::Values(ToolCase{"RiffTwoChannels", OutputFormat::Riff, "wav", 2, 0.0625, 16, 16000},
                                         ToolCase{"Riff12Bits", OutputFormat::Riff, "wav", 1, 0.125, 12, 8000},
                                         ToolCase{"SphereOneChannel", OutputFormat::Sphere, "sph", 1, 0.1, 16, 10000},
                                         ToolCase{"SphereThreeChannels", OutputFormat::Sphere, "sph", 3, 0.05, 12,
                                                  20000}),
                         [](const testing::TestParamInfo<ToolCase>& param) { return param.param.name; });

}  // namespace
