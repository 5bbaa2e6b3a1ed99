// wavsave under the batch host: a directory of recordings in several input
// formats becomes WAV files beside them, which sox reads back.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

// The demo recordings' tone, by the generator's integer formula.
std::vector<int> demo_tone() {
  std::vector<int> samples;
  for (long n = 0; n < 4000; ++n) {
    long phase = (n * 440 * 65536 / 8000) % 65536;
    long half = phase % 32768;
    long x = half * 180 / 32768;
    long value = 16000 * 4 * x * (180 - x) / (40500 - x * (180 - x));
    samples.push_back(static_cast<int>(phase < 32768 ? value : -value));
  }
  return samples;
}

std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

std::vector<int> words_of(const std::string& bytes) {
  std::vector<int> words;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    words.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
  return words;
}

TEST(WavsaveUnderLotrun, ConvertsEveryRecordingOfADirectoryToWav) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  testing_support::TempDir dir;
  const std::string data = dir.file("data");
  std::filesystem::create_directory(data);
  ASSERT_EQ(std::system(("/usr/bin/python3 " DEMO_GENERATOR " " + data + " >/dev/null").c_str()), 0);

  // Run in the recordings' directory: outputs are made in the directory the
  // batch starts in.
  const std::string console = command_output("cd " + data + " && " LOTRUN_PATH " /R:16 '*.dat' " WAVSAVE_PATH
                                              " /RIFF .wav </dev/null 2>&1");
  const std::vector<int> tone = demo_tone();
  int converted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    if (entry.path().extension() != ".dat") continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::filesystem::path wav = entry.path();
    wav.replace_extension(".wav");
    ASSERT_TRUE(std::filesystem::exists(wav)) << console;
    const std::string name = wav.string();
    EXPECT_EQ(command_output("sox --i -r " + name), "8000\n");
    EXPECT_EQ(command_output("sox --i -c " + name), "1\n");
    EXPECT_EQ(command_output("sox --i -b " + name), "16\n");
    std::vector<int> samples = words_of(command_output("sox " + name + " -t raw -e signed -b 16 -L -"));
    ASSERT_EQ(samples.size(), tone.size());
    // An 8-bit input keeps only the high byte of each sample.
    const int tolerance = entry.path().filename() == "riff8.dat" ? 255 : 0;
    for (std::size_t i = 0; i < tone.size(); ++i)
      ASSERT_LE(std::abs(samples[i] - tone[i]), tolerance) << "sample " << i;
    ++converted;
  }
  EXPECT_GE(converted, 5) << console;
}

}  // namespace
