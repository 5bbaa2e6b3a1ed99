// wavsave as a user meets it. Under the batch host a directory of recordings
// in several input formats becomes WAV files beside them, which sox reads
// back; started by hand at a terminal it says that it needs a host.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files.h"
#include "spawn_program.h"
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

// A pseudo-terminal, as a user's prompt gives a program for its standard
// input and output.
struct Terminal {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  std::string device;
  Terminal() {
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) device = ::ptsname(master);
  }
  ~Terminal() {
    if (master >= 0) ::close(master);
  }
  std::string shown() {  // what the programs wrote on it so far
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
};

// The exit status of `pid`, or -1 when it had not ended within ten seconds
// (it is killed then). The terminal is read meanwhile, so that no write waits.
int status_within_ten_seconds(pid_t pid, Terminal& terminal, std::string& shown) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    shown += terminal.shown();
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    ::usleep(10000);
  }
  shown += terminal.shown();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool under_a_seccomp_filter() {
  const std::string status = testing_support::read_file("/proc/self/status");
  const auto at = status.find("\nSeccomp:");
  return at != std::string::npos && status.compare(at + 9, 3, "\t0\n") != 0;
}

// At the prompt, with its input from /dev/null or its output in a file, and
// with neither end a terminal: input from /dev/null would give empty replies,
// and it would end with 0 as though it had saved.
TEST(WavsaveWithoutAHost, StartedByHandItSaysItNeedsAHostAndSavesNothing) {
  if (under_a_seccomp_filter()) GTEST_SKIP() << "this test runs under a seccomp filter already";
  Terminal terminal;
  testing_support::TempDir dir;
  const std::string log = dir.file("log");
  const std::string replies = dir.file("replies");
  std::ofstream(replies) << "out.wav\n1000\n0.125\n";
  std::vector<testing_support::Console> consoles = {{"/dev/null", log, dir.file("stderr")},
                                                    {replies, log, dir.file("stderr")}};
  if (!terminal.device.empty()) {
    consoles.push_back({terminal.device, terminal.device, dir.file("stderr")});
    consoles.push_back({"/dev/null", terminal.device, dir.file("stderr")});
    consoles.push_back({terminal.device, log, dir.file("stderr")});
  }
  for (const auto& console : consoles) {
    SCOPED_TRACE(console.in.string() + " " + console.out.string());
    const pid_t pid =
        testing_support::spawn_program({WAVSAVE_PATH, "/RIFF", "out.wav"}, dir.path, console, environ, false);
    ASSERT_GT(pid, 0);
    std::string shown;
    EXPECT_EQ(status_within_ten_seconds(pid, terminal, shown), 2);
    EXPECT_EQ(shown, "");  // no word of the protocol reaches the user
    if (console.out == log) {
      EXPECT_EQ(testing_support::read_file(log), "");
    }
    const std::string error = testing_support::read_file(dir.file("stderr"));
    EXPECT_EQ(error.rfind("wavsave: no host runs this filter; run it through one, as in\n", 0), 0) << error;
    EXPECT_NE(error.find("usage: wavsave"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav")));
  }
}

TEST(WavsaveAtATerminal, UnderLotrunAtATerminalItSaves) {
  Terminal terminal;
  if (terminal.device.empty()) GTEST_SKIP() << "no pseudo-terminal can be opened here";
  testing_support::TempDir dir;
  std::ofstream(dir.file("quiet.dat"), std::ios::binary) << std::string(16000, '\0');  // 1 s of silence at 8 kHz
  const testing_support::Console console{terminal.device, terminal.device, dir.file("stderr")};
  const pid_t pid = testing_support::spawn_program(
      {LOTRUN_PATH, "/H:0", "/s:8", "/R:16", "quiet.dat", WAVSAVE_PATH, "/RIFF", ".wav"}, dir.path, console, environ,
      false);
  ASSERT_GT(pid, 0);
  std::string shown;
  EXPECT_EQ(status_within_ten_seconds(pid, terminal, shown), 0) << shown << testing_support::read_file(dir.file("stderr"));
  EXPECT_NE(shown.find("processing quiet.dat => quiet.wav"), std::string::npos) << shown;
  EXPECT_EQ(std::filesystem::file_size(dir.file("quiet.wav")), 44u + 16000u);
}

}  // namespace
