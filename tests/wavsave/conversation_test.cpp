// wavsave as its hosts see it: the real program under the stand-in host,
// which logs every command, reply and byte count. Each case compares the
// exact command sequence and the file that was (or was not) made.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "wavsave/wavsave.h"

namespace {

using Commands = std::vector<std::string>;

// Replies every save needs; a case adds its own lines.
const std::string base_script =
    "sample_ms? = 0.100000000\n"
    "start_ms? = 0.000000\n"
    "RES? = 16\n"
    "range? = 10.000000000\n"
    "offset? = 0.000000000\n"
    "units_name? = Volts\n";

// `frames` frames of `channels` words; word c of frame f is 1000 * c + f.
std::string raw_input(int frames, int channels) {
  std::string bytes;
  for (int f = 0; f < frames; ++f)
    for (int c = 1; c <= channels; ++c) {
      int word = 1000 * c + f;
      bytes += static_cast<char>(word & 0xFF);
      bytes += static_cast<char>(word >> 8);
    }
  return bytes;
}

std::string read_file(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

struct HostRun {
  int status = -1;
  std::string log;
  std::string host_stdout;  // what reached the host's own standard output
  std::string errors;       // the standard error of the host and of wavsave
  Commands commands;        // the "> " lines of the log
  std::vector<std::string> reads;  // the binary "read N -> M" lines
};

HostRun run_wavsave(const testing_support::TempDir& dir, const std::string& script, std::vector<std::string> arguments,
                int channels = 1, int frames = 1000) {
  {
    // The case's own lines first: lines of one command are used in turn.
    std::ofstream(dir.file("script.txt")) << script << base_script;
    std::ofstream(dir.file("input.raw"), std::ios::binary) << raw_input(frames, channels);
  }
  std::vector<std::string> words = {FILTERHOST_PATH, "--script", "script.txt", "--input", "input.raw",
                                    "--channels", std::to_string(channels), "--log", "host.log", "--",
                                    WAVSAVE_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(dir.path.c_str()) != 0) _exit(120);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open("host.stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open("host.stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(121);
  }
  HostRun run;
  ::waitpid(pid, &run.status, 0);
  run.log = read_file(dir.file("host.log"));
  run.host_stdout = read_file(dir.file("host.stdout"));
  run.errors = read_file(dir.file("host.stderr"));
  std::size_t at = 0;
  while (at < run.log.size()) {
    std::size_t end = run.log.find('\n', at);
    std::string line = run.log.substr(at, end - at);
    if (line.starts_with("> ")) run.commands.push_back(line.substr(2));
    if (line.starts_with("read ")) run.reads.push_back(line);
    at = end + 1;
  }
  return run;
}

// The parameter queries of one save, channels counted down from `channels`.
Commands channel_queries(int first, int channels) {
  Commands out = {"start_ms?", "RES?", "ICHAN?"};
  for (int c = channels; c >= 1; --c) {
    out.push_back("ICHAN=" + std::to_string(first + c - 1));
    out.insert(out.end(), {"range?", "offset?", "units_name?"});
  }
  return out;
}

Commands join(std::initializer_list<Commands> parts) {
  Commands out;
  for (const Commands& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  const char* title;
  std::vector<std::string> arguments;
  std::string script;
  int channels;
  Commands expected;
  std::vector<std::string> made;     // files that must exist afterwards
  std::vector<std::string> not_made;  // files that must not
  int status = 0;                     // 1: nothing saved, which the host must count as a failure
};

TEST(WavsaveConversation, CommandSequencesOfTheMainCases) {
  const Commands ename_save = {"leader", "NSAMP?", "ename=out.mv", "sample_ms?"};
  const Case cases[] = {
      {"no arguments: the name from ename?", {}, "ename? = out.mv\n", 1,
       join({{"extension=", "input", "ename?"}, ename_save, channel_queries(1, 1), {"initiate_binary_IO"}}),
       {"out.mv"}, {}},
      {"a name", {"given.mv"}, "", 1,
       join({{"extension=", "input", "leader", "NSAMP?", "ename=given.mv", "sample_ms?"}, channel_queries(1, 1),
             {"initiate_binary_IO"}}),
       {"given.mv"}, {}},
      {"an extension before a plain argument", {"/RIFF", ".wav", "plain"}, "fname? = a.wav\n", 1,
       join({{"extension=wav", "input", "source", "fname?", "leader", "NSAMP?", "ename=a.wav", "sample_ms?"},
             channel_queries(1, 1), {"initiate_binary_IO"}}),
       {"a.wav"}, {"plain"}},
      {"/X with the host's ok", {"/X", "/RIFF", ".wav", "plain"}, "fname? = a.wav\noverwrite=a.wav = ok\n", 1,
       join({{"extension=wav", "input", "label_output", "fname?", "leader", "overwrite=a.wav", "NSAMP?",
              "dname=a.wav", "sample_ms?"},
             channel_queries(1, 1), {"initiate_binary_IO"}}),
       {"a.wav"}, {}},
      {"/X without an ok", {"/X", "given.mv"}, "overwrite=* = no\n", 1,
       {"extension=", "input", "leader", "overwrite=given.mv"}, {}, {"given.mv"}},
      // A host that does not answer cannot ask the user: nothing saved is a failure.
      {"/X with no answer to overwrite=", {"/X", "given.mv"}, "", 1,
       {"extension=", "input", "leader", "overwrite=given.mv"}, {}, {"given.mv"}, 1},
      {"/M with no answer to NCHAN?", {"/M"}, "NCHAN? =\n", 1, {"NCHAN?"}, {}, {}, 1},
      {"/E legend of one channel", {"/E", "given.mv"}, "text_lines=1 = ok\n", 1,
       join({{"extension=", "input", "leader", "NSAMP?", "ename=given.mv", "sample_ms?"}, channel_queries(1, 1),
             {"text_lines=1", "legend=Waveform output to given.mv", "initiate_binary_IO"}}),
       {"given.mv"}, {}},
      {"/E legend of two channels", {"/E", "/ZARB", "/N:2", "two.zrb"}, "text_lines=1 = ok\n", 2,
       join({{"extension=", "input", "in_NCHAN=2", "leader", "NSAMP?", "ename=two.zrb", "sample_ms?"},
             channel_queries(1, 2), {"text_lines=1", "legend=2 channel output to two.zrb", "initiate_binary_IO"}}),
       {"two.zrb"}, {}},
      {"/E refused by the host", {"/E", "given.mv"}, "", 1,
       join({{"extension=", "input", "leader", "NSAMP?", "ename=given.mv", "sample_ms?"}, channel_queries(1, 1),
             {"text_lines=1", "initiate_binary_IO"}}),
       {"given.mv"}, {}},
      {"/F: the name from dname?", {"/F", "ignored.mv"}, "dname? = f.mv\n", 1,
       join({{"extension=", "input", "dname?", "leader", "NSAMP?", "ename=f.mv", "sample_ms?"},
             channel_queries(1, 1), {"initiate_binary_IO"}}),
       {"f.mv"}, {"ignored.mv"}},
      {"/M over three channels, the second unnamed", {"/M"}, "gname? = a.mv\ngname? =\ngname? = c.mv\n", 3,
       join({{"NCHAN?", "ICHAN=1", "input_reset", "gname?", "leader", "NSAMP?", "ename=a.mv", "sample_ms?"},
             channel_queries(1, 1),
             {"initiate_binary_IO", "ICHAN=2", "input_reset", "gname?", "ICHAN=3", "input_reset", "gname?", "leader",
              "NSAMP?", "ename=c.mv", "sample_ms?"},
             channel_queries(3, 1), {"initiate_binary_IO"}}),
       {"a.mv", "c.mv"}, {}},
      {"/ADC", {"/ADC", "/RIFF", "/N:2", "adc.wav"}, "overwrite=adc.wav = ok\n", 2,
       join({{"extension=", "input_ADC", "leader", "overwrite=adc.wav", "initiate_ADC_t", "in_NCHAN=2",
              "ename=adc.wav", "sample_ms?"},
             channel_queries(1, 2), {"ADC_wait", "initiate_binary_IO"}}),
       {"adc.wav"}, {}},
      {"two channels asked, one delivered", {"/ZARB", "/N:2", "z.zrb"}, "", 1,
       {"extension=", "input", "in_NCHAN=2", "prompt=", "alert_msg=Please select 1st of 2 channels",
        "alert_ack=with the same units"},
       {}, {"z.zrb"}, 1},
      {"/ZARB-N asks for channels before the input", {"/ZARB-N", "/N:2", "z.zrb"}, "", 1,
       join({{"extension=", "in_NCHAN=2", "input", "leader", "NSAMP?", "ename=z.zrb", "sample_ms?"},
             channel_queries(1, 1), {"initiate_binary_IO"}}),
       {"z.zrb"}, {}},
      {"/N:3 with /Morvane saves one channel", {"/N:3", "/Morvane", "m.mv"}, "", 3,
       join({{"extension=", "input", "leader", "NSAMP?", "ename=m.mv", "sample_ms?"}, channel_queries(1, 1),
             {"initiate_binary_IO"}}),
       {"m.mv"}, {}},
      {"no positive sample period: no file", {"given.mv"}, "sample_ms? = 0\n", 1,
       {"extension=", "input", "leader", "NSAMP?", "ename=given.mv", "sample_ms?"}, {}, {"given.mv"}, 1},
      {"17 channels are refused", {"/ZARB", "/N:17", "z.zrb"}, "", 1,
       {"alert_msg=Cannot save 17 channels: 1 to 16 are possible"}, {}, {"z.zrb"}, 1},
      {"no channel from the host is refused", {"/ZARB-N", "/N:2", "z.zrb"}, "in_NCHAN=* = 0\n", 1,
       {"extension=", "in_NCHAN=2", "input", "alert_msg=Cannot save 0 channels: 1 to 16 are possible"}, {},
       {"z.zrb"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    testing_support::TempDir dir;
    HostRun run = run_wavsave(dir, c.script, c.arguments, c.channels);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == c.status) << run.log;
    EXPECT_EQ(run.commands, c.expected);
    for (const std::string& name : c.made) EXPECT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    for (const std::string& name : c.not_made) EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
  }
}

// /ZARB-N saves the channels the host delivers when asked before the input;
// fewer than /N: asked for are said on stderr, and the file is saved.
TEST(WavsaveConversation, ZarbNSaysWhenItSavesFewerChannelsThanAsked) {
  for (int delivered : {1, 2}) {
    testing_support::TempDir dir;
    HostRun run = run_wavsave(dir, "", {"/ZARB-N", "/N:2", "z.zrb"}, delivered);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.log;
    EXPECT_TRUE(std::filesystem::exists(dir.file("z.zrb")));
    EXPECT_EQ(run.errors, delivered == 1 ? "wavsave: z.zrb: warning: the host delivered 1 of the 2 channels asked for "
                                           "(/ZARB-N asks before the input); 1 saved\n"
                                         : "");
  }
}

// The words of a file from byte `from` on.
std::vector<int> words_from(const std::string& bytes, std::size_t from) {
  std::vector<int> words;
  for (std::size_t i = from; i + 1 < bytes.size(); i += 2)
    words.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(bytes[i]) |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8));
  return words;
}

// Frames first, first + step, ... of raw_input, channels `from` to `to`.
std::vector<int> expected_words(int frames, int step, int from, int to) {
  std::vector<int> words;
  for (int f = 0; f < frames; f += step)
    for (int c = from; c <= to; ++c) words.push_back(1000 * c + f);
  return words;
}

TEST(WavsaveConversation, ThreeChannelsAreReadInBlocksOf2046Bytes) {
  testing_support::TempDir dir;
  HostRun run = run_wavsave(dir, "", {"/nohdr", "/N:3", "t.raw"}, 3);
  ASSERT_EQ(run.reads.size(), 4u) << run.log;
  EXPECT_EQ(run.reads[0], "read 2046 -> 2046");  // 341 frames
  EXPECT_EQ(run.reads[2], "read 2046 -> 1908");  // the last 318 of 1000
  EXPECT_EQ(run.reads[3], "read 2046 -> 0");
  EXPECT_EQ(words_from(read_file(dir.file("t.raw")), 0), expected_words(1000, 1, 1, 3));
}

TEST(WavsaveConversation, DecimationKeepsOneFrameInEvery) {
  struct Decimation {
    const char* option;
    int step;
  } cases[] = {{"/D:0", 1}, {"/D:3", 3}, {"/D:x", 1}, {"/D:1000", 1000}};
  for (const Decimation& c : cases) {
    SCOPED_TRACE(c.option);
    testing_support::TempDir dir;
    run_wavsave(dir, "", {"/nohdr", c.option, "d.raw"}, 1);
    // The known length holds 1000 div step frames.
    std::vector<int> expected = expected_words(1000 / c.step * c.step, c.step, 1, 1);
    EXPECT_EQ(words_from(read_file(dir.file("d.raw")), 0), expected);
  }
}

TEST(WavsaveConversation, EachChannelOfM_IsSavedFromTheChannelTheHostSelected) {
  testing_support::TempDir dir;
  run_wavsave(dir, "gname? = a.mv\ngname? =\ngname? = c.mv\n", {"/M"}, 3, 10);
  // Morvane: 28 header bytes, then the words.
  std::vector<int> words = words_from(read_file(dir.file("c.mv")), 28);
  words.resize(10);
  EXPECT_EQ(words, expected_words(10, 1, 3, 3));
  words = words_from(read_file(dir.file("a.mv")), 28);
  words.resize(10);
  EXPECT_EQ(words, expected_words(10, 1, 1, 1));
}

TEST(WavsaveConversation, AdcWritesTheDeferredHeaderWithTheFramesWritten) {
  testing_support::TempDir dir;
  HostRun run = run_wavsave(dir, "overwrite=* = ok\n", {"/ADC", "/RIFF", "/N:2", "/D:3", "adc.wav"}, 2);
  std::string file = read_file(dir.file("adc.wav"));
  ASSERT_EQ(file.size(), 44u + 334u * 4u) << run.log;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
    return v;
  };
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(u32(4), 36u + 334u * 4u);
  EXPECT_EQ(file.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 334u * 4u);
  EXPECT_EQ(words_from(file, 44), expected_words(1000, 3, 1, 2));
}

TEST(WavsaveConversation, ADiskFullWriteEndsWithTheErrorReportAndExitCode101) {
  testing_support::TempDir dir;
  // Samples are left after the block that fills the writer's buffer, so the
  // report's read finds a frame.
  const int frames = static_cast<int>(wavsave::writerBytes / 2) + 3000;
  HostRun run = run_wavsave(dir, "ename? = /dev/full\n", {"/nohdr"}, 1, frames);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 101) << run.status;
  // In Binary mode without "output" the host still takes the report as one:
  // nothing of it reaches the host's own standard output.
  EXPECT_NE(run.log.find("read 3 -> 2\n> error_cmd= code = 101 addr = 0000:0000\nexit 101\n"), std::string::npos)
      << run.log;
  EXPECT_EQ(run.host_stdout, "");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// A name that cannot be created is an error the host hears of, with the
// reason on stderr, never a save that ends well having written nothing.
TEST(WavsaveConversation, ANameThatCannotBeCreatedIsReportedWithItsReason) {
  testing_support::TempDir dir;
  HostRun run = run_wavsave(dir, "ename? = missing/out.raw\n", {"/nohdr"});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == ENOENT) << run.status;
  EXPECT_NE(run.log.find("> error_cmd= code = 2 addr = 0000:0000\n"), std::string::npos) << run.log;
  EXPECT_EQ(run.errors, "wavsave: create: missing/out.raw: No such file or directory\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

}  // namespace

TEST(WavsaveConversation, ARefusedSetUpReportsTheErrorAndLeavesNoFile) {
  testing_support::TempDir dir;
  // The case's line is used first: the host could not settle a resolution.
  HostRun run = run_wavsave(dir, "RES? = 0\n", {"/RIFF", "r.wav"});
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 22) << run.log;
  ASSERT_FALSE(run.commands.empty());
  EXPECT_EQ(run.commands.back(), "error_cmd= code = 22 addr = 0000:0000") << run.log;
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.wav")));
}
