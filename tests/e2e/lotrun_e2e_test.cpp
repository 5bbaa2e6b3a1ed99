// lotrun as a user runs it: the real binary, real filters in a temporary
// directory, console lines compared exactly.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "spawn_program.h"
#include "temp_dir.h"
#include "wavein/wavein.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;

const std::string lotrun = LOTRUN_PATH;
const std::string copy_filter = COPY_FILTER_PATH;
const std::string script = SCRIPT_FILTER_PATH;
const std::string gain = GAIN_FILTER_PATH;
const std::string copy_py = COPY_PY_FILTER_PATH;
const std::string wavsave = WAVSAVE_PATH;

std::string words_bytes(const std::vector<std::int16_t>& words) {
  return {reinterpret_cast<const char*>(words.data()), words.size() * 2};
}

std::vector<std::int16_t> ramp(int n, int step = 7) {
  std::vector<std::int16_t> words(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) words[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * step - 3000);
  return words;
}

struct Outcome {
  int status = -1;  // exit status, or -1 after a signal
  std::string out;
  std::string err;
};

struct Lotrun {
  TempDir dir;
  std::string input;  // standard input of lotrun
  std::vector<std::string> launcher;  // words that run lotrun, such as a shell that sets a limit first

  pid_t start(const std::vector<std::string>& args, bool own_group = false) {
    write_file(dir.path / ".stdin", input);
    std::vector<std::string> words = launcher;
    words.push_back(lotrun);
    words.insert(words.end(), args.begin(), args.end());
    pid_t pid = testing_support::spawn_program(
        words, dir.path, {dir.path / ".stdin", dir.path / ".stdout", dir.path / ".stderr"}, environ, own_group);
    EXPECT_GT(pid, 0);
    return pid;
  }
  Outcome finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    Outcome run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(dir.path / ".stdout");
    run.err = read_file(dir.path / ".stderr");
    return run;
  }
  Outcome operator()(const std::vector<std::string>& args) { return finish(start(args)); }
  fs::path operator/(const std::string& name) const { return dir.path / name; }
  std::string log() const { return read_file(dir.path / "log"); }
  std::string log_path() const { return (dir.path / "log").string(); }
};

std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string>& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// The recording that the reader finds in a file, with its period.
struct ReadBack {
  bool ok = false;
  std::vector<std::int16_t> frames;
  double sample_ms = 0.0;
};

ReadBack read_back(const fs::path& path, int header_words = -1) {
  ReadBack r;
  wavein::WaveInFile in;
  alignas(64) static std::int16_t buffer[4096];
  if (!wavein::OpenWaveIn(in, path.string(), buffer, sizeof buffer)) return r;
  std::int64_t count = 0;
  double start = 0.0, stop = 0.0, range = 20.0, offset = 0.0;
  std::string units = "Volts";
  r.ok = wavein::ReadWaveHeader(in, count, r.sample_ms, start, stop, range, offset, units, "", header_words, 1, 1,
                                1, 0, false);
  std::int16_t block[512];
  for (std::int64_t n; r.ok && (n = wavein::ReadFrames(in, block, 512)) > 0;) r.frames.insert(r.frames.end(), block, block + n);
  wavein::CloseWaveIn(in);
  return r;
}

std::string head_lines(const std::string& program, const std::string& args) {
  return "--->" + program + " " + args + "\n----Default resolution 16 bits\n----Press ctrl-Break key to terminate\n";
}

// Every output format holds the samples of a copy filter's input, with the period.
struct FormatCase {
  const char* option;
  int header_words;  // for reading back
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.option; }

class ConversionFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ConversionFormats, TheCopyFiltersOutputHoldsTheInput) {
  Lotrun l;
  std::vector<std::int16_t> samples = ramp(3000);
  write_file(l / "a.dat", words_bytes(samples));
  Outcome run = l({"/H:0", "/s:10", "/R:16", GetParam().option, "*.dat", copy_filter, "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, head_lines(copy_filter, "out") + "--------processing a.dat => a.out\n");
  ReadBack back = read_back(l / "a.out", GetParam().header_words);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.frames, samples);
  if (GetParam().header_words < 0) {
    EXPECT_DOUBLE_EQ(back.sample_ms, 0.1);
  }
  EXPECT_EQ(read_file(l / "a.dat"), words_bytes(samples));  // the input is untouched
}

INSTANTIATE_TEST_SUITE_P(Formats, ConversionFormats,
                         ::testing::Values(FormatCase{"/nohdr", 0}, FormatCase{"/Morvane", -1},
                                           FormatCase{"/ZARB", -1}, FormatCase{"/SPHERE", -1},
                                           FormatCase{"/RIFF", -1}),
                         [](const ::testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.option + 1); });

TEST(Conversations, ThePythonExamplesConvertAndScale) {
  Lotrun l;
  std::vector<std::int16_t> samples = ramp(5000, 3);
  write_file(l / "a.dat", words_bytes(samples));
  Outcome copied = l({"/G", "/H:0", "/s:16", "/R:16", "/RIFF", "a.dat", copy_py, "wav"});
  EXPECT_EQ(copied.status, 0) << copied.err;
  ReadBack back = read_back(l / "a.wav");
  EXPECT_EQ(back.frames, samples);
  EXPECT_DOUBLE_EQ(back.sample_ms, 0.0625);

  Outcome scaled = l({"/G", "/H:0", "/s:16", "/R:16", "/nohdr", "a.dat", gain, "0.5", "half"});
  EXPECT_EQ(scaled.status, 0) << scaled.err;
  std::vector<std::int16_t> half;
  for (std::int16_t s : samples) half.push_back(static_cast<std::int16_t>(std::nearbyint(s * 0.5)));
  EXPECT_EQ(read_file(l / "a.half"), words_bytes(half));
}

// The example filters take their extension with or without its dot.
TEST(Conversations, TheExampleFiltersTakeAnExtensionWithItsDot) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes({5, 6, 7}));
  for (const std::vector<std::string>& filter : {std::vector<std::string>{copy_py, ".one"}, {copy_filter, ".two"},
                                                  {gain, "1", ".three"}}) {
    Outcome run = l(with({"/G", "/H:0", "/s:1", "/R:16", "/nohdr", "a.dat"}, filter));
    EXPECT_EQ(run.status, 0) << run.err;
  }
  for (const char* name : {"a.one", "a.two", "a.three"}) EXPECT_EQ(read_file(l / name), words_bytes({5, 6, 7})) << name;
}

TEST(Conversations, AGeneratorGetsAHeaderForBufferMsOverSampleMs) {
  Lotrun l;
  write_file(l / "g.dat", "");
  Outcome run = l({"/R:16", "/RIFF", "g.dat", script, l.log_path(), "cmd:buffer_ms=10", "cmd:sample_ms=0.1",
               "cmd:output", "cmd:initiate_binary_IO", "gen:60:9"});
  EXPECT_EQ(run.status, 0) << run.err;
  ReadBack back = read_back(l / "g.dat");
  ASSERT_TRUE(back.ok);
  ASSERT_EQ(back.frames.size(), 100u);  // padded to the announced count
  EXPECT_EQ(back.frames[59], 9);
  EXPECT_EQ(back.frames[60], 0);
}

// An output holds the length its header announced. What the program did not
// give becomes zero frames and what it gave beyond is dropped; the file still
// counts as done, and stderr says what was mended.
TEST(Conversations, AnOutputLengthMendedIsSaid) {
  const struct {
    std::vector<std::string> steps;
    std::size_t zero_frames;
    std::string warning;
  } cases[] = {
      {{"write:30:7"}, 70, "lotrun: a.out: warning: the program gave 30 of the 100 frames announced; 70 zero frames complete it\n"},
      {{"write:30:7", "end"}, 70,
       "lotrun: a.out: warning: the program gave 30 of the 100 frames announced; 70 zero frames complete it\n"},
      {{"write:0:7"}, 100, "lotrun: a.out: warning: the program gave 0 of the 100 frames announced; 100 zero frames complete it\n"},
      {{"write:130:7", "end"}, 0, "lotrun: a.out: warning: the program gave 30 frames beyond the 100 announced; they were dropped\n"},
      {{"write:60:7", "write:70:7", "end"}, 0,
       "lotrun: a.out: warning: the program gave 30 frames beyond the 100 announced; they were dropped\n"},
      {{"write:100:7", "end"}, 0, ""},
  };
  // EDF counts its frames apart from the other formats.
  for (const std::string format : {"/RIFF", "/EDF"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(format + " " + (c.steps.size() > 1 ? c.steps[0] + " " + c.steps[1] : c.steps[0]));
      Lotrun l;
      write_file(l / "a.dat", words_bytes(ramp(100)));
      Outcome run = l(with({"/H:0", "/s:1", "/R:16", "/nohdr", format, "a.dat", script, l.log_path(), "cmd:input",
                            "cmd:extension=out", "cmd:output", "cmd:initiate_binary_IO"},
                           c.steps));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, c.warning);
      ReadBack back = read_back(l / "a.out");
      ASSERT_TRUE(back.ok);
      ASSERT_EQ(back.frames.size(), 100u);
      EXPECT_EQ(std::count(back.frames.begin(), back.frames.end(), 0), static_cast<std::ptrdiff_t>(c.zero_frames));
    }
  }
}

TEST(Conversations, TwoPassesReadTheInputTwice) {
  Lotrun l;
  std::vector<std::int16_t> samples = ramp(5000);
  write_file(l / "a.dat", words_bytes(samples));
  Outcome run = l({"/H:0", "/s:1", "/R:16", "/nohdr", "a.dat", script, l.log_path(), "cmd:input_reset",
               "cmd:initiate_binary_IO", "read", "ask:NSAMP?", "cmd:input", "cmd:extension=two", "cmd:output",
               "cmd:initiate_binary_IO", "copy"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(l.log(), "read=10000\nNSAMP?=5000\n");
  EXPECT_EQ(read_file(l / "a.two"), words_bytes(samples));
}

void wait_for_log(const Lotrun& l, const std::string& text);
void expect_no_temporaries(const Lotrun& l);

class ManyFiles : public ::testing::TestWithParam<int> {};

TEST_P(ManyFiles, EveryFileIsConvertedAndNoListFileStays) {
  Lotrun l;
  const int count = GetParam();
  for (int i = 0; i < count; ++i) write_file(l / ("f" + std::to_string(1000 + i) + ".dat"), words_bytes(ramp(10, i)));
  Outcome run = l({"/G", "/H:0", "/s:1", "/R:16", "/nohdr", "*.dat", copy_filter, "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(read_file(l / ("f" + std::to_string(1000 + i) + ".out")), words_bytes(ramp(10, i))) << i;
  }
  for (const auto& entry : fs::directory_iterator(l.dir.path)) {
    EXPECT_EQ(entry.path().filename().string().find("$lotrun$"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyFiles, ::testing::Values(64, 65));

// The list of the names after the 64th has no name in $TMPDIR, so even a
// lotrun killed with SIGKILL leaves nothing behind, there or here.
// A working directory that cannot be written: the names after the 64th are
// kept in $TMPDIR, and /D puts the outputs beside the inputs.
TEST(ListFile, AReadOnlyWorkingDirectoryTakesMoreThan64Files) {
  // root writes anywhere: the run drops to nobody, as a user would be.
  bool root = ::geteuid() == 0;
  if (root && std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string as_nobody = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (std::system((as_nobody + "test -x " + lotrun + " -a -x " + copy_filter).c_str()) != 0) {
    GTEST_SKIP() << "the build directory is closed to other users";
  }
  Lotrun l;
  fs::create_directories(l / "ro");
  fs::create_directories(l / "data");
  for (int i = 100; i < 166; ++i) write_file(l / ("data/f" + std::to_string(i) + ".dat"), words_bytes({1, 2}));
  fs::permissions(l.dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(l / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  if (root) {
    for (const auto& entry : fs::recursive_directory_iterator(l / "data")) ::chown(entry.path().c_str(), 65534, 65534);
    ::chown((l / "data").c_str(), 65534, 65534);
  }
  std::string command = "cd '" + (l / "ro").string() + "' && " +
                        as_nobody + lotrun +
                        " /G /D /H:0 /s:1 /R:16 /nohdr '../data/*.dat' " + copy_filter + " out </dev/null 2>'" +
                        (l / "err").string() + "'";
  int status = std::system(command.c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(l / "err");
  for (int i = 100; i < 166; ++i) {
    EXPECT_EQ(read_file(l / ("data/f" + std::to_string(i) + ".out")), words_bytes({1, 2})) << i;
  }
  EXPECT_TRUE(fs::is_empty(l / "ro"));
}

TEST(ListFile, NothingStaysAfterSigkill) {
  Lotrun l;
  TempDir temp;
  for (int i = 1; i <= 66; ++i) write_file(l / ("f" + std::to_string(100 + i) + ".dat"), words_bytes({1}));
  ::setenv("TMPDIR", temp.path.c_str(), 1);
  pid_t pid = l.start({"/G", "*.dat", script, l.log_path(), "log-name", "sleep:5"});
  ::unsetenv("TMPDIR");
  wait_for_log(l, "f101.dat");
  EXPECT_TRUE(fs::is_empty(temp.path));
  ::kill(pid, SIGKILL);
  l.finish(pid);
  EXPECT_TRUE(fs::is_empty(temp.path));
  expect_no_temporaries(l);
}

TEST(Batch, DirectoryModeTakesTheNamedFileOfEveryDirectory) {
  Lotrun l;
  fs::create_directory(l / "s1.dir");
  fs::create_directory(l / "s2");
  write_file(l / "s1.dir/rec.dat", words_bytes({1, 2}));
  write_file(l / "s2/rec.dat", words_bytes({3, 4}));
  write_file(l / "plain.dat", words_bytes({5}));
  Outcome run = l({"/G", "/H:0", "/s:1", "/R:16", "/nohdr", "/F:rec.dat", "*", copy_filter, "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(l / "s1dir.out"), words_bytes({1, 2}));
  EXPECT_EQ(read_file(l / "s2.out"), words_bytes({3, 4}));
  EXPECT_FALSE(fs::exists(l / "plain.out"));
}

TEST(Batch, DirectoryModeElsewhereReadsEachInputByItsFullPath) {
  Lotrun l;
  fs::create_directories(l / "top/s1.x");
  write_file(l / "top/s1.x/rec.dat", words_bytes({7, 8, 9}));
  Outcome run = l({"/H:0", "/s:1", "/R:16", "/nohdr", "/F:rec.dat", "top/*", copy_filter, "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string input = (l / "top/s1.x/rec.dat").string();
  EXPECT_TRUE(run.out.ends_with("--------processing " + input + " => s1x.out\n")) << run.out;
  EXPECT_EQ(read_file(l / "s1x.out"), words_bytes({7, 8, 9}));
}

TEST(Batch, NamesWithFullPathsAndExchanged) {
  Lotrun l;
  fs::create_directory(l / "sub");
  write_file(l / "sub/a.dat", words_bytes({1}));
  Outcome full = l({"/G", "/D", "/H:0", "sub/*.dat", script, l.log_path(), "log-name", "cmd:extension=wav", "cmd:input",
                    "ask:fname?"});
  EXPECT_EQ(full.status, 0) << full.err;
  std::string sub = (l / "sub").string();
  EXPECT_EQ(l.log(), "sname?=" + sub + "/a.dat\nfname?=" + sub + "/a.wav\n");

  // With /X the listed file is the output and "extension=" names the input.
  write_file(l / "b.out", "");
  write_file(l / "b.dat", words_bytes({4, 5}));
  Outcome swapped = l({"/G", "/X", "/H:0", "/s:1", "/R:16", "/nohdr", "b.out", copy_filter, "dat"});
  EXPECT_EQ(swapped.status, 0) << swapped.err;
  EXPECT_EQ(read_file(l / "b.out"), words_bytes({4, 5}));
  EXPECT_EQ(read_file(l / "b.dat"), words_bytes({4, 5}));
}

TEST(Batch, MonitorEchoesCommandsAndReplies) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes({1, 2, 3}));
  Outcome run = l({"/M", "/H:0", "a.dat", script, l.log_path(), "cmd:input", "ask:NSAMP?"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("filter command >input\nfilter command >NSAMP?\nfilter response=3\n")) << run.out;
}

TEST(Batch, TerminateInTheSecondOfFiveFilesEndsTheBatch) {
  Lotrun l;
  for (const char* name : {"1.dat", "2.dat", "3.dat", "4.dat", "5.dat"}) write_file(l / name, words_bytes({1}));
  Outcome run = l({"/G", "*.dat", script, l.log_path(), "log-name", "stop-at:2.dat"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(l.log(), "sname?=1.dat\nsname?=2.dat\n");
}

TEST(Batch, DoubleAnswersAreGivenOnceAndReused) {
  Lotrun l;
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) write_file(l / name, words_bytes({100, -200}));
  l.input = "2\n";
  Outcome run = l({"/H:0", "/s:1", "/R:16", "/nohdr", "*.dat", gain, "-", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string out = run.out;
  EXPECT_EQ(out.find("Gain = "), out.rfind("Gain = "));
  EXPECT_NE(out.find("Gain = "), std::string::npos);
  for (const char* name : {"a.out", "b.out", "c.out"}) EXPECT_EQ(read_file(l / name), words_bytes({200, -400})) << name;
}

TEST(Batch, ThePromptsAreAskedOnceForTheRun) {
  Lotrun l;
  for (const char* name : {"a.dat", "b.dat"}) write_file(l / name, words_bytes({1, 2, 3}));
  l.input = "10\n16\n";
  Outcome run = l({"/H:0", "/nohdr", "*.dat", script, l.log_path(), "ask:sample_ms?", "ask:RES?"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The "?" makes the command one for the interpreter: "--->/bin/sh -c ...".
  EXPECT_EQ(run.out.substr(run.out.find('\n') + 1),
            "----Press ctrl-Break key to terminate\nSampling freq (kHz) = Res (bits, 12-16)      = ");
  EXPECT_EQ(l.log(), "sample_ms?=0.100000000\nRES?=16\nsample_ms?=0.100000000\nRES?=16\n");
}

// Mistakes on the command line: refused before anything runs, with the
// reason and the usage line on stderr and exit status 2.
TEST(UsageErrors, AreRefusedBeforeAnythingRuns) {
  const std::string usage = "usage: lotrun [options] file-pattern program [arguments]\n";
  struct Case {
    std::vector<std::string> words;
    std::string reason;
  } cases[] = {
      {{}, "no file pattern and no program given"},
      {{"/RIFF"}, "no file pattern and no program given"},
      {{"/R:16", "*.dat"}, "no program given to run for the files of '*.dat'"},
      {{"/riff", "*.dat", "wavsave"}, "unknown option '/riff': did you mean '/RIFF'? (options are case-sensitive)"},
      {{"/R=16", "*.dat", "wavsave"}, "unknown option '/R=16': did you mean '/R:16'? (options are case-sensitive)"},
      {{"/nosuch", "*.dat", "wavsave"}, "unknown option '/nosuch'"},
      {{"*.dat", "/R:16", "wavsave"},
       "'/R:16' after the file pattern is taken for the program to run: options come before the file pattern"},
      {{"**/*.dat", "wavsave"},
       "the file pattern '**/*.dat' holds '**': a batch searches one directory and does not descend into "
       "subdirectories"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Lotrun l;
    write_file(l / "a.dat", words_bytes({1, 2}));
    Outcome run = l(with(c.words, {}));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "lotrun: " + c.reason + "\n" + usage);
  }
}

TEST(UsageErrors, HelpAndVersionBeforeThePattern) {
  Lotrun l;
  for (std::vector<std::string> words : {std::vector<std::string>{"-h"}, {"--help"}, {"/RIFF", "--help", "*.dat"}}) {
    Outcome run = l(words);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("usage: lotrun [options] file-pattern program [arguments]\n")) << run.out;
    EXPECT_EQ(run.err, "");
  }
  Outcome version = l({"/G", "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lotrun 1.0.0\n");
}

// A question that standard input cannot answer stops the batch: the file
// and the option are named, nothing half-made stays, and no later file starts.
TEST(Questions, TheEndOfStandardInputStopsTheBatchWithStatusTwo) {
  struct Case {
    std::vector<std::string> options;
    std::string prompt;
    std::string reason;
  } cases[] = {
      {{"/R:16"}, "Sampling freq (kHz) = ", "the sampling frequency is not known and standard input has ended; give it with /s:kHz"},
      {{"/s:10"}, "Res (bits, 12-16)      = ", "the resolution is not known and standard input has ended; give it with /R:bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompt);
    Lotrun l;
    write_file(l / "a.dat", words_bytes(ramp(100)));
    write_file(l / "b.dat", words_bytes(ramp(100)));
    Outcome run = l(with(with({"/H:0", "/nohdr"}, c.options), {"*.dat", copy_filter, "out"}));
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.ends_with("----Press ctrl-Break key to terminate\n" + c.prompt)) << run.out;
    EXPECT_EQ(run.err, "lotrun: a.dat: " + c.reason + "\n");
    EXPECT_FALSE(fs::exists(l / "a.out"));
    EXPECT_FALSE(fs::exists(l / "b.out"));
  }
}

TEST(ConsoleLines, NoMatch) {
  Lotrun l;
  fs::create_directory(l / "sub");
  struct Case {
    std::vector<std::string> words;
    std::string out;
    std::string err;
  } cases[] = {
      {{"sub/*.wav", copy_filter}, "----" + (l / "sub").string() + "/*.wav matches no files\n",
       "lotrun: no file matches 'sub/*.wav'\n"},
      {{"/G", "sub/*.wav", copy_filter}, "", "lotrun: no file matches 'sub/*.wav'\n"},
      {{"/F:a.dat", "q*", copy_filter}, "----" + l.dir.path.string() + "/q* matches no files\n",
       "lotrun: no directory matches 'q*'\n"},
  };
  for (const Case& c : cases) {
    Outcome run = l(c.words);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

// Every failed file: its console lines as they always were, one reason on
// stderr, and exit status 1.
TEST(Failures, EachFileThatFailsHasAReasonAndTheStatusIsOne) {
  const std::string hint =
      "----Quote the file pattern, as in '*.dat': unquoted, the shell expands it and the second file name becomes "
      "the program to run\n";
  Lotrun l;
  const std::string log = l.log_path();
  struct Case {
    std::vector<std::string> words;
    std::string out_tail;  // the end of stdout
    std::string err;
  } cases[] = {
      {{"a.dat", script, log, "exit:1"}, "----Press ctrl-Break key to terminate\n------------DOS exit code =      1\n",
       "lotrun: " + script + " ended with status 1 on a.dat\n"},
      {{"a.dat", script, log, "kill:SEGV"}, "------------DOS exit code =    523\n",
       "lotrun: " + script + " killed by SIGSEGV on a.dat\n"},
      {{"a.dat", script, log, "report"}, "------------filter error code = 5 addr = 0000:0000\n",
       "lotrun: " + script + " reported error 5 on a.dat\n"},
      // An unquoted *.dat: the shell made b.dat the program.
      {{"a.dat", "b.dat"}, "------------DOS error     =  2\n" + hint,
       "lotrun: a.dat: program not found: b.dat (searched PATH and the toolset's directory)\n"},
      {{"a.dat", "a.dir"}, "------------DOS error     =  2\n" + hint,
       "lotrun: a.dat: program not found: a.dir (searched PATH and the toolset's directory)\n"},
      {{"a.dat", "./b.dat"}, "------------DOS error     = 13\n" + hint,
       "lotrun: a.dat: cannot start ./b.dat: Permission denied\n"},
      {{"a.dat", "wavsav", "/RIFF"}, "----Press ctrl-Break key to terminate\n------------DOS error     =  2\n",
       "lotrun: a.dat: program not found: wavsav (searched PATH and the toolset's directory)\n"},
      {{"a.dat", "nosuch.exe"}, "------------DOS error     =  2\n",
       "lotrun: a.dat: program not found: nosuch.exe (looked here and in the toolset's directory)\n"},
      {{"/H:0", "a.dat", "./missing/filter"}, "------------DOS error     =  2\n",
       "lotrun: a.dat: program not found: ./missing/filter\n"},
      // Refused inputs, and an output that cannot be made.
      {{"text.dat", script, log, "cmd:input"}, "--------text.dat not a waveform\n",
       "lotrun: text.dat: not a waveform: no header that lotrun knows (headerless samples are read with /H:0)\n"},
      {{"empty.dat", script, log, "cmd:input"}, "--------empty.dat not a waveform\n",
       "lotrun: empty.dat: not a waveform: the file is empty\n"},
      // A kind the reader recognises and refuses: its own reason.
      {{"mulaw.wav", script, log, "cmd:input"}, "--------mulaw.wav not a waveform\n",
       "lotrun: mulaw.wav: RIFF WAVE with format tag 7 (mu-law): only 16-bit and 8-bit PCM are read\n"},
      {{"/H:0", "/N:2", "/C:3", "a.dat", script, log, "cmd:input"}, "--------a.dat not a waveform\n",
       "lotrun: a.dat: has no channel 3 (/C:)\n"},
      // A header without channels: the header is at fault, not /C:.
      {{"nochan.zrb", script, log, "cmd:input"}, "--------nochan.zrb not a waveform\n",
       "lotrun: nochan.zrb: the header gives 0 channels\n"},
      {{"/H:100", "a.dat", script, log, "cmd:input"}, "--------a.dat not a waveform\n",
       "lotrun: a.dat: not a waveform: the 100 header words of /H: leave no samples\n"},
      {{"/S:seq", "a.dat", script, log, "cmd:input"}, "--------sequence seq not found in a.dat\n",
       "lotrun: a.dat: has no sequence seq (/S:)\n"},
      {{"/X", "/H:0", "a.dat", script, log, "cmd:extension=gone", "cmd:input"}, "--------file a.gone not found\n",
       "lotrun: a.gone: cannot open: No such file or directory\n"},
      {{"/H:0", "/s:1", "a.dat", script, log, "cmd:extension=dir", "cmd:input", "cmd:output",
        "cmd:initiate_binary_IO"},
       "----Press ctrl-Break key to terminate\n", "lotrun: a.dir: cannot create: Is a directory\n"},
  };
  write_file(l / "a.dat", words_bytes({1, 2, 3}));
  write_file(l / "b.dat", "");
  write_file(l / "empty.dat", "");
  write_file(l / "text.dat", "just some words of text, no waveform at all\n");
  write_file(l / "nochan.zrb", std::string("ZARB92\0NCHAN=0\0", 15) + std::string(1024 - 15, '\0') + words_bytes({1, 2}));
  // RIFF WAVE, fmt: tag 7, 1 channel, 8000 Hz, 8000 bytes/s, block align 1, 8 bits; data: 4 bytes.
  write_file(l / "mulaw.wav", std::string("RIFF\x2c\0\0\0WAVEfmt \x10\0\0\0\x07\0\x01\0\x40\x1f\0\0\x40\x1f\0\0"
                                          "\x01\0\x08\0data\x04\0\0\0\x01\x02\x03\x04", 48));
  fs::create_directory(l / "a.dir");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Outcome run = l(with({"/R:16"}, c.words));
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.ends_with(c.out_tail)) << run.out;
    EXPECT_EQ(run.err, c.err);
  }
  // Through the shell, whose own words come first.
  Outcome shell = l({"a.dat", "nosuchcommand", "'x'"});
  EXPECT_EQ(shell.status, 1);
  EXPECT_TRUE(shell.err.ends_with("lotrun: nosuchcommand ended with status 127 (the shell found no such command) on "
                                  "a.dat\n"))
      << shell.err;
}

// A header that promises more than the file holds: a warning, and the frames
// that are there.
TEST(Failures, AHeaderThatAnnouncesMoreFramesIsAWarning) {
  Lotrun l;
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string riff = "RIFF" + u32(36 + 200) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(10000) + u32(20000) +
                     u16(2) + u16(16) + "data" + u32(200);  // 100 frames announced
  write_file(l / "cut.wav", riff + words_bytes(ramp(10)));
  Outcome run = l({"/R:16", "/nohdr", "cut.wav", copy_filter, "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("--------processing cut.wav => cut.out\n")) << run.out;
  EXPECT_EQ(run.err, "lotrun: cut.wav: warning: data chunk announced beyond the end of the file (cut at 64 bytes)\n");
  EXPECT_EQ(read_file(l / "cut.out"), words_bytes(ramp(10)));
}

// A 12-bit RIFF sample lies in the high bits of its word: copied to RIFF it
// keeps its word, to a headerless file at 12 bits it is the 12-bit value.
TEST(Conversations, TwelveBitRiffSamplesKeepTheirValues) {
  Lotrun l;
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const std::vector<std::int16_t> values = {2047, -2048, 1, -1, 0, 1000};
  std::vector<std::int16_t> words;
  for (std::int16_t v : values) words.push_back(static_cast<std::int16_t>(v * 16));
  const std::string data = words_bytes(words);
  write_file(l / "a.wav", "RIFF" + u32(36 + 12) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(8000) +
                              u32(16000) + u16(2) + u16(12) + "data" + u32(12) + data);
  Outcome riff = l({"/G", "/RIFF", "a.wav", copy_filter, "w2"});
  EXPECT_EQ(riff.status, 0) << riff.err;
  EXPECT_EQ(read_file(l / "a.w2").substr(44), data);
  Outcome raw = l({"/G", "/nohdr", "/R:12", "a.wav", copy_filter, "raw"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(read_file(l / "a.raw"), words_bytes(values));
}

// A named-channel file counts no frames: a cut one shows only at its end.
TEST(Failures, ASegmentCutByTheEndOfTheFileIsAWarning) {
  Lotrun l;
  auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto be16 = [](std::uint16_t v) { return std::string{char(v >> 8), char(v)}; };
  std::string f = std::string("\x59\xA6\x6A\x3C", 4) + std::string(8, '\0') + be32(10) + be32(0) + be32(16) + be32(1) +
                  be32(36 + 116) + std::string(4, '\0');
  f += std::string("A") + std::string(23, '\0') + be32(0) + be32(10) + be32(0) + std::string(80, '\0');
  f += be32(3) + std::string(4, '\0') + be16(1) + be16(2) + be16(3) + std::string(2, '\0');
  f += be32(3) + std::string(4, '\0') + be16(4) + be16(5);  // the file ends before the sixth sample
  write_file(l / "cut.dat", f);
  Outcome run = l({"/G", "/R:16", "/nohdr", "cut.dat", copy_filter, "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "lotrun: cut.dat: warning: the file ends inside a segment of channel 1: 2 of its 3 samples are there\n");
  EXPECT_EQ(read_file(l / "cut.out"), words_bytes({1, 2, 3, 4, 5}));
}

TEST(Failures, OneFailedFileAmongGoodOnesMakesTheStatusOne) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes({1, 2}));
  write_file(l / "b.dat", "no waveform here");
  write_file(l / "c.dat", words_bytes({3, 4}));
  Outcome good = l({"/G", "/H:0", "/s:1", "/R:16", "/nohdr", "a.dat", copy_filter, "out"});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.err, "");
  Outcome run = l({"/G", "/s:1", "/R:16", "/nohdr", "*.dat", copy_filter, "out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Without /H:0 only b.dat is read as what it is: a.dat and c.dat are headerless too.
  EXPECT_EQ(run.err,
            "lotrun: a.dat: not a waveform: no header that lotrun knows (headerless samples are read with /H:0)\n"
            "lotrun: b.dat: not a waveform: no header that lotrun knows (headerless samples are read with /H:0)\n"
            "lotrun: c.dat: not a waveform: no header that lotrun knows (headerless samples are read with /H:0)\n");
}

TEST(ConsoleLines, SilentWithG) {
  Lotrun l;
  write_file(l / "a.dat", "");
  EXPECT_EQ(l({"/G", "a.dat", "nosuch.exe"}).out, "");
  EXPECT_EQ(l({"/G", "a.dat", script, l.log_path(), "exit:3"}).out, "");
  EXPECT_EQ(l({"/G", "*.none", script}).out, "");
}

void wait_for_log(const Lotrun& l, const std::string& text) {
  for (int i = 0; i < 1000 && l.log().find(text) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The filter is asleep by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void expect_no_temporaries(const Lotrun& l) {
  for (const auto& entry : fs::directory_iterator(l.dir.path)) {
    EXPECT_EQ(entry.path().filename().string().find("$lotrun$"), std::string::npos) << entry.path();
  }
}

// A run-time error between two files ends lotrun with the errno, and the list
// of the names after the 64th goes all the same.
TEST(RunTimeErrors, AListedDirectoryThatIsGoneEndsTheRunWithoutItsListFile) {
  Lotrun l;
  for (int i = 1; i <= 65; ++i) fs::create_directory(l / ("d" + std::string(i < 10 ? "0" : "") + std::to_string(i)));
  // The first file's program removes the 65th directory, which stands in the list file.
  Outcome run = l({"/G", "/F:rec.dat", "d*", "rm", "-rf", "d65"});
  EXPECT_EQ(run.status, ENOENT) << run.err;
  EXPECT_EQ(run.err, "lotrun: chdir: d65: No such file or directory\n");
  expect_no_temporaries(l);
}

TEST(RunTimeErrors, AFullDiskEndsTheProgramAfterTheFiltersRun) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes(ramp(20000)));
  write_file(l / "b.dat", words_bytes(ramp(20000)));
  fs::create_symlink("/dev/full", l / "a.out");
  Outcome run = l({"/H:0", "/s:10", "/R:16", "/nohdr", "*.dat", copy_filter, "out"});
  EXPECT_EQ(run.status, 101);
  EXPECT_EQ(run.err, "lotrun: write: a.out: disk full\n");
  EXPECT_FALSE(fs::exists(l / "b.out"));  // the batch ended with the error
}

// A write that fails at the output's end, also inside EDFlib's close or after
// the filter has ended, fails the run: the original keeps its name, and an
// output under another name is not left cut short.
TEST(RunTimeErrors, AnOutputCutShortByAFileSizeLimitKeepsTheOriginal) {
  struct Case {
    std::string format;
    std::vector<std::string> filter;
    std::string output;
  };
  const std::vector<std::string> half = {script, "log", "cmd:input", "cmd:output", "cmd:initiate_binary_IO",
                                         "write:500:1"};  // ends without the zero-length write
  const std::vector<Case> cases = {
      {"/EDF", {copy_filter}, "a.dat"},   {"/EDF", {copy_filter, "edf"}, "a.edf"},
      {"/ASCII", {copy_filter}, "a.dat"}, {"/ASCII", {copy_filter, "txt"}, "a.txt"},
      {"/RIFF", half, "a.dat"},           {"/EDF", half, "a.dat"},
  };
  for (const Case& c : cases) {
    Lotrun l;
    // Output files of lotrun may hold 1 KB; lotrun, not killed by SIGXFSZ, meets the error EFBIG.
    l.launcher = {"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" \"$@\""};
    const std::string original = words_bytes(ramp(1000));
    write_file(l / "a.dat", original);
    Outcome run = l(with({"/G", "/H:0", "/s:8", "/R:16", c.format, "a.dat"}, c.filter));
    SCOPED_TRACE(c.format + " " + c.filter.back());
    EXPECT_EQ(run.status, EFBIG) << run.err;
    EXPECT_NE(run.err.find("lotrun: write: " + c.output + ": File too large\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(l / "a.dat"), original);
    if (c.output != "a.dat") {
      EXPECT_FALSE(fs::exists(l / c.output));
    }
    expect_no_temporaries(l);
  }
}

// A full disk that the filter reports ends the batch as lotrun's own does.
TEST(RunTimeErrors, AFullDiskReportedByTheFilterEndsTheBatch) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes(ramp(10)));
  write_file(l / "b.dat", words_bytes(ramp(10)));
  Outcome run = l({"/G", "/H:0", "/s:1", "/R:16", "*.dat", script, l.log_path(), "log-name", "report-full"});
  EXPECT_EQ(run.status, 101) << run.err;
  EXPECT_EQ(l.log(), "sname?=a.dat\n") << "b.dat never runs";
  EXPECT_NE(run.err.find("disk full"), std::string::npos) << run.err;
}

TEST(Breaks, SigintStopsTheBatchAfterTheCurrentFile) {
  Lotrun l;
  for (int i = 1; i <= 65; ++i) write_file(l / ((i < 10 ? "0" : "") + std::to_string(i) + ".dat"), words_bytes(ramp(100)));
  pid_t pid = l.start({"/H:0", "/s:1", "/R:16", "/nohdr", "*.dat", script, l.log_path(), "log-name", "cmd:input",
                       "cmd:extension=out", "cmd:output", "cmd:initiate_binary_IO", "write:10:1", "sleep:2", "write:90:1", "end"},
                      true);
  // While the second file's filter sleeps, a terminal's Ctrl-C reaches the whole group.
  wait_for_log(l, "02.dat");
  ::kill(-pid, SIGINT);
  Outcome run = l.finish(pid);
  EXPECT_EQ(run.status, 130);
  // The break is the user's doing, not the file's (the Python filter has its own words).
  EXPECT_EQ(run.err.find("lotrun:"), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.ends_with("Terminated by ctrl-Break/ctrl-C\n")) << run.out;
  EXPECT_TRUE(fs::exists(l / "01.out"));
  EXPECT_FALSE(fs::exists(l / "02.out"));  // half-written: removed
  EXPECT_FALSE(fs::exists(l / "03.out"));  // never started
  EXPECT_EQ(l.log().find("03.dat"), std::string::npos);
  expect_no_temporaries(l);  // the list file of the names after the 64th is gone too
}

TEST(Breaks, ATerminationSentToLotrunAloneReachesTheFilterAndKeepsTheOriginal) {
  Lotrun l;
  std::string original = words_bytes(ramp(100));
  write_file(l / "a.dat", original);
  pid_t pid = l.start({"/H:0", "/s:1", "/R:16", "/RIFF", "a.dat", script, l.log_path(), "log-name", "cmd:input",
                       "cmd:output", "cmd:initiate_binary_IO", "write:10:1", "sleep:5", "copy"});
  wait_for_log(l, "a.dat");
  ::kill(pid, SIGTERM);
  Outcome run = l.finish(pid);
  EXPECT_EQ(run.status, 143) << run.err;
  EXPECT_NE(run.out.find("------------DOS exit code =    527\n"), std::string::npos) << run.out;  // SIGTERM
  EXPECT_TRUE(run.out.ends_with("Terminated by ctrl-Break/ctrl-C\n")) << run.out;
  EXPECT_EQ(read_file(l / "a.dat"), original);
  expect_no_temporaries(l);
}

// A helper the filter left running that is killed amid the transfer of
// samples had not done the work: the file fails and keeps its original,
// though the filter itself ended with status 0.
TEST(Breaks, AHelperKilledAmidTheTransferFailsTheFile) {
  Lotrun l;
  const std::string original = words_bytes(ramp(1000));
  write_file(l / "a.dat", original);
  // A shell gives a background command /dev/null for its input unless told.
  write_file(l / "wrapper.sh", "#!/bin/sh\nexec 3<&0\n" + script + " " + l.log_path() +
                                   " cmd:input cmd:output cmd:initiate_binary_IO write:10:1 touch:started sleep:5 copy"
                                   " <&3 3<&- &\n"
                                   "while [ ! -e started ]; do sleep 0.05; done\nexit 0\n");
  fs::permissions(l / "wrapper.sh", fs::perms::owner_all);
  Outcome run = l({"/G", "/H:0", "/s:1", "/R:16", "/RIFF", "a.dat", (l / "wrapper.sh").string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("lotrun: a.dat: the transfer of samples had not ended when the processes the filter left "
                         "running were ended\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(read_file(l / "a.dat"), original);
  expect_no_temporaries(l);
}

// A half-written output is removed after a break, but a device is no
// half-written file: a name that leads to one stays.
TEST(Breaks, AnOutputThatIsADeviceStays) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes(ramp(100)));
  fs::create_symlink("/dev/null", l / "a.out");
  pid_t pid = l.start({"/H:0", "/s:1", "/R:16", "/nohdr", "a.dat", script, l.log_path(), "log-name", "cmd:input",
                       "cmd:extension=out", "cmd:output", "cmd:initiate_binary_IO", "write:10:1", "sleep:5", "copy"});
  wait_for_log(l, "a.dat");
  ::kill(pid, SIGTERM);
  Outcome run = l.finish(pid);
  EXPECT_EQ(run.status, 143) << run.err;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(l / "a.out")));
}

// After a break, an output the filter was told to write is removed only when
// the filter wrote it: an earlier file under that name it never touched stays.
TEST(Breaks, AnEarlierOutputIsRemovedOnlyWhenTheFilterWroteIt) {
  for (bool touched : {false, true}) {
    SCOPED_TRACE(touched ? "written" : "untouched");
    Lotrun l;
    write_file(l / "a.dat", words_bytes(ramp(100)));
    write_file(l / "a.wav", "an earlier output");
    std::vector<std::string> steps{"/H:0", "/s:1", "/R:16", "a.dat", script, l.log_path(), "cmd:input",
                                   "cmd:extension=wav", "ask:fname?"};
    if (touched) steps.push_back("touch:a.wav");
    steps.insert(steps.end(), {"log-name", "sleep:5"});
    pid_t pid = l.start(steps, true);
    wait_for_log(l, "a.dat");
    ::kill(-pid, SIGINT);
    Outcome run = l.finish(pid);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(fs::exists(l / "a.wav"), !touched);
    if (!touched) {
      EXPECT_EQ(read_file(l / "a.wav"), "an earlier output");
    }
  }
}

// In-place conversion: the output takes the input's name.
struct InPlaceCase {
  const char* name;
  std::vector<std::string> steps;
  bool replaced;
  const char* line;    // the outcome line, if any
  const char* reason;  // after the script's path on stderr; empty when the run succeeded
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlace, TheOriginalIsKeptUnlessTheRunSucceeded) {
  Lotrun l;
  std::string original = words_bytes(ramp(2000));
  write_file(l / "a.dat", original);
  Outcome run = l(with({"/H:0", "/s:1", "/R:16", "/RIFF", "a.dat", script, l.log_path(), "cmd:input", "cmd:output"},
                   GetParam().steps));
  std::string reason = GetParam().reason;
  EXPECT_EQ(run.status, reason.empty() ? 0 : 1);
  EXPECT_EQ(run.err, reason.empty() ? "" : "lotrun: " + script + reason + "\n");
  std::string now = read_file(l / "a.dat");
  if (GetParam().replaced) {
    EXPECT_EQ(now.substr(0, 4), "RIFF");
    EXPECT_EQ(read_back(l / "a.dat").frames.size(), 2000u);
  } else {
    EXPECT_EQ(now, original);
  }
  EXPECT_NE(run.out.find(GetParam().line), std::string::npos) << run.out;
  for (const auto& entry : fs::directory_iterator(l.dir.path)) {
    EXPECT_EQ(entry.path().filename().string().find("$lotrun$"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, InPlace,
    ::testing::Values(
        InPlaceCase{"succeeding", {"cmd:initiate_binary_IO", "copy"}, true, "--------processing a.dat => a.dat\n", ""},
        InPlaceCase{"unfinished", {"cmd:initiate_binary_IO", "write:2000:1"}, true,
                    "--------processing a.dat => a.dat\n", ""},
        InPlaceCase{"crashing", {"cmd:initiate_binary_IO", "write:100:1", "kill:SEGV"}, false,
                    "------------DOS exit code =    523\n", " killed by SIGSEGV on a.dat"},
        InPlaceCase{"killed", {"cmd:initiate_binary_IO", "write:100:1", "kill:KILL"}, false,
                    "------------DOS exit code =    521\n", " killed by SIGKILL on a.dat"},
        InPlaceCase{"failing", {"cmd:initiate_binary_IO", "copy", "exit:2"}, false, "------------DOS exit code =      2\n",
                    " ended with status 2 on a.dat"},
        InPlaceCase{"reporting", {"report"}, false, "------------filter error code = 5 addr = 0000:0000\n",
                    " reported error 5 on a.dat"},
        InPlaceCase{"no_output", {}, false, "--->", ""}),
    [](const ::testing::TestParamInfo<InPlaceCase>& p) { return std::string(p.param.name); });

TEST(InPlace, AFilterThatNamesTheInputAsItsOutputGetsItMovedAside) {
  Lotrun l;
  std::string original = words_bytes(ramp(10));
  write_file(l / "a.dat", original);
  // The filter writes its own file under the name "fname?" answers, as a save filter does.
  Outcome run = l({"/H:0", "/s:1", "/R:16", "a.dat", script, l.log_path(), "cmd:input", "ask:fname?", "ask:fname?",
               "touch:a.dat", "cmd:initiate_binary_IO", "read"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(l.log(), "fname?=a.dat\nfname?=a.dat\nread=20\n");  // read from where it was moved
  EXPECT_EQ(read_file(l / "a.dat"), "");  // the filter's own output replaced it after success

  // The same filter reporting an error gets the original back.
  write_file(l / "a.dat", original);
  Outcome failed = l({"/H:0", "/s:1", "/R:16", "a.dat", script, l.log_path(), "cmd:input", "ask:fname?", "touch:a.dat",
                  "report"});
  EXPECT_EQ(read_file(l / "a.dat"), original);
  EXPECT_TRUE(failed.out.ends_with("------------filter error code = 5 addr = 0000:0000\n")) << failed.out;

  // Named before "input", by a query or by the filter's announcement (a
  // query after it makes sure it was carried out), the input goes aside all
  // the same: the filter reads it whole, and a failure gives it back.
  const std::vector<std::vector<std::string>> namings = {
      {"ask:fname?"}, {"ask:dname?"}, {"cmd:ename=a.dat", "ask:sname?"}};
  for (const std::vector<std::string>& naming : namings) {
    for (const std::string end : {"exit:0", "exit:1"}) {
      SCOPED_TRACE(naming.front() + " " + end);
      write_file(l / "a.dat", original);
      fs::remove(l / "log");
      Outcome early = l(with(with({"/G", "/H:0", "/s:1", "/R:16", "a.dat", script, l.log_path()}, naming),
                             {"touch:a.dat", "cmd:input", "cmd:initiate_binary_IO", "read", end}));
      EXPECT_EQ(early.status, end == "exit:0" ? 0 : 1) << early.err;
      EXPECT_TRUE(l.log().ends_with("read=20\n")) << l.log();
      EXPECT_EQ(read_file(l / "a.dat"), end == "exit:0" ? "" : original);
      expect_no_temporaries(l);
    }
  }
}

// A device or a fifo read as the input is never moved aside nor replaced by
// a regular file, whatever name leads the output to it: here the output of
// directory d, d.dat, is a link to d's input.
TEST(InPlace, AnInputThatIsNoRegularFileIsRefusedAndStays) {
  for (bool node : {false, true}) {
    SCOPED_TRACE(node ? "a device node" : "a link to /dev/zero");
    Lotrun l;
    fs::create_directory(l / "d");
    const fs::path input = l / "d/x.dat";
    if (node) {
      if (::mknod(input.c_str(), S_IFCHR | 0644, ::makedev(1, 5)) != 0) {
        std::cout << "a device node needs root: " << std::strerror(errno) << "\n";
        continue;
      }
    } else {
      fs::create_symlink("/dev/zero", input);
    }
    fs::create_symlink("d/x.dat", l / "d.dat");
    Outcome run = l({"/G", "/H:0", "/s:1", "/R:16", "/nohdr", "/F:x.dat", "d", copy_filter, "dat"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "lotrun: " + input.string() +
                           ": not a regular file: not converted in place (give the output another name)\n");
    EXPECT_EQ(node ? fs::is_character_file(fs::symlink_status(input)) : fs::is_symlink(fs::symlink_status(input)),
              true);
    for (const auto& entry : fs::directory_iterator(l / "d")) EXPECT_EQ(entry.path(), input);
  }
}

// With /X, "extension=" after "input" renames the input name, not the file being
// read: the output under the listed name still finds that file and moves it aside.
TEST(InPlace, AnExtensionAfterTheInputWithExchangedNamesKeepsTheFileBeingRead) {
  // A copy that succeeds replaces the file with the same words; a failing run puts it back.
  for (std::string last : {"copy", "exit:2"}) {
    SCOPED_TRACE(last);
    Lotrun l;
    std::string original = words_bytes(ramp(20000));
    write_file(l / "a.dat", original);
    std::vector<std::string> steps{"/X", "/H:0", "/s:1", "/R:16", "/nohdr", "a.dat", script, l.log_path(),
                                   "cmd:input", "cmd:extension=wav", "cmd:output", "cmd:initiate_binary_IO", "copy"};
    if (last != "copy") steps.push_back(last);
    Outcome run = l(steps);
    EXPECT_EQ(run.status, last == "copy" ? 0 : 1) << run.err;
    EXPECT_TRUE(read_file(l / "a.dat") == original) << "the words of a.dat changed";
    for (const auto& entry : fs::directory_iterator(l.dir.path))
      EXPECT_EQ(entry.path().filename().string().find("$lotrun$"), std::string::npos) << entry.path();
  }
}

TEST(SaveFilter, WavsaveWritesBesideTheInputOrInItsPlace) {
  Lotrun l;
  std::vector<std::int16_t> samples = ramp(400);
  write_file(l / "a.dat", words_bytes(samples));
  Outcome beside = l({"/H:0", "/s:10", "/R:16", "*.dat", wavsave, "/RIFF", ".wav"});
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_TRUE(beside.out.ends_with("--------processing a.dat => a.wav\n")) << beside.out;
  EXPECT_EQ(read_back(l / "a.wav").frames, samples);
  EXPECT_EQ(read_file(l / "a.dat"), words_bytes(samples));

  // Without an extension the file takes the input's own name; the original goes after success.
  Outcome in_place = l({"/G", "/H:0", "/s:10", "/R:16", "a.dat", wavsave, "/RIFF"});
  EXPECT_EQ(in_place.status, 0) << in_place.err;
  ReadBack back = read_back(l / "a.dat");
  EXPECT_EQ(back.frames, samples);
  EXPECT_DOUBLE_EQ(back.sample_ms, 0.1);
  expect_no_temporaries(l);
}

// An input with fewer channels than /N: asks for is not saved: that file
// counts as failed, the others of the batch are saved.
TEST(SaveFilter, AnInputWithTooFewChannelsIsAFailedFile) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes(ramp(400)));
  write_file(l / "b.dat", words_bytes(ramp(400)));
  Outcome one = l({"/G", "/H:0", "/s:10", "/R:16", "a.dat", wavsave, "/RIFF", "/N:2", ".wav"});
  EXPECT_EQ(one.status, 1) << one.err;
  // Under /G the alert is silent: the reason is wavsave's line on stderr.
  EXPECT_EQ(one.err, "wavsave: the host delivers 1 of the 2 channels that /N: asks for, so nothing is saved\n"
                     "lotrun: " + wavsave + " ended with status 1 on a.dat\n");
  EXPECT_FALSE(fs::exists(l / "a.wav"));
  Outcome two = l({"/G", "/H:0", "/N:2", "/s:10", "/R:16", "*.dat", wavsave, "/RIFF", "/N:2", ".wav"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(fs::exists(l / "a.wav") && fs::exists(l / "b.wav"));
}

// A mistyped wavsave option writes nothing: the alert reaches the console,
// the file counts as failed. Alone, --help and --version answer the user.
TEST(SaveFilter, WavsaveRefusesAnUnknownOptionAndAnswersHelp) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes(ramp(40)));
  Outcome run = l({"/H:0", "/s:10", "/R:16", "*.dat", wavsave, "/riff", ".wav"});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.ends_with("----Press ctrl-Break key to terminate\n"
                                "wavsave: unknown option /riff (did you mean /RIFF? options are case-sensitive)\n"
                                "------------DOS exit code =      2\n"))
      << run.out;
  EXPECT_EQ(run.err, "lotrun: " + wavsave + " ended with status 2 on a.dat\n");
  EXPECT_FALSE(fs::exists(l / "a.wav"));
  EXPECT_EQ(read_file(l / "a.dat"), words_bytes(ramp(40)));

  for (const char* word : {"--help", "--version"}) {
    std::string command = wavsave + " " + word + " </dev/null >" + (l / "out").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << word;
    EXPECT_TRUE(read_file(l / "out").starts_with(word == std::string("--help") ? "usage: wavsave" : "wavsave 1.0.0\n"))
        << read_file(l / "out");
  }
}

TEST(AsciiOutput, OneLinePerMillisecondAtEightKilohertz) {
  Lotrun l;
  std::vector<std::int16_t> samples(24, 16384);
  write_file(l / "a.dat", words_bytes(samples));
  Outcome run = l({"/G", "/H:0", "/s:8", "/R:16", "/ASCII", "/T:1", "a.dat", copy_filter, "txt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(l / "a.txt"), "0\t5.000\r\n1\t5.000\r\n2\t5.000\r\n");
}

TEST(AsciiOutput, AnOutputLeftOpenIsCompleted) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes({16384, 0}));
  Outcome run = l({"/G", "/H:0", "/s:1", "/R:16", "/ASCII", "a.dat", script, l.log_path(), "cmd:input",
               "cmd:extension=txt", "cmd:output", "cmd:initiate_binary_IO", "write:2:16384"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(l / "a.txt"), "0\t5.000\r\n1\t5.000\r\n");
}


// What becomes of the output and of the original, for every way a filter can
// end, in place (the output takes the input's name) and to another name: the
// files present afterwards, byte for byte.
struct LifecycleCase {
  const char* way;
  std::vector<std::string> steps;  // after "input", "output", and for some "initiate_binary_IO"
  int status;
  // Frames of the output written to another name: -1 for no file. In place a
  // run that ended well leaves the same output, any other the original.
  int frames;
  int ones;  // frames of value 1 at the start of the output; the rest are zeros
};

void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.way; }

class Lifecycle : public ::testing::TestWithParam<std::tuple<LifecycleCase, bool>> {};

TEST_P(Lifecycle, EveryEndLeavesACompleteAnHonestlyPartialOrNoFile) {
  const auto& [c, in_place] = GetParam();
  Lotrun l;
  const std::string original = words_bytes(ramp(2000));
  write_file(l / "a.dat", original);
  std::vector<std::string> front = {"/H:0", "/s:1", "/R:16", "/RIFF", "a.dat", script, l.log_path(), "cmd:input"};
  if (!in_place) front.push_back("cmd:extension=wav");
  front.push_back("cmd:output");
  Outcome run = l(with(front, c.steps));
  EXPECT_EQ(run.status, c.status) << run.err;
  const fs::path output = l / (in_place ? "a.dat" : "a.wav");
  if (c.frames < 0 || (in_place && c.status != 0)) {
    if (in_place) {
      EXPECT_EQ(read_file(output), original);
    } else {
      EXPECT_FALSE(fs::exists(output));
      EXPECT_EQ(read_file(l / "a.dat"), original);
    }
  } else {
    std::vector<std::int16_t> words(static_cast<std::size_t>(c.frames), 0);
    std::fill(words.begin(), words.begin() + c.ones, 1);
    const std::string bytes = read_file(output);
    ASSERT_EQ(bytes.size(), 44u + 2u * static_cast<std::size_t>(c.frames));
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(44), words_bytes(words)) << "the samples written, then zeros only for a completed file";
    ReadBack back = read_back(output);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.frames.size(), static_cast<std::size_t>(c.frames)) << "the header counts what the file holds";
    if (!in_place) {
      EXPECT_EQ(read_file(l / "a.dat"), original);
    }
  }
  EXPECT_EQ(run.out.find("error_cmd"), std::string::npos) << "the report never reaches the console";
  expect_no_temporaries(l);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Lifecycle,
    ::testing::Combine(
        ::testing::Values(
            LifecycleCase{"exit_0_with_the_zero_length_write", {"cmd:initiate_binary_IO", "write:2000:1", "end"}, 0,
                          2000, 2000},
            LifecycleCase{"exit_0_without_it", {"cmd:initiate_binary_IO", "write:1000:1"}, 0, 2000, 1000},
            LifecycleCase{"exit_1", {"cmd:initiate_binary_IO", "write:1000:1", "exit:1"}, 1, 1000, 1000},
            LifecycleCase{"sigsegv", {"cmd:initiate_binary_IO", "write:1000:1", "kill:SEGV"}, 1, 1000, 1000},
            LifecycleCase{"sigkill", {"cmd:initiate_binary_IO", "write:1000:1", "kill:KILL"}, 1, 1000, 1000},
            LifecycleCase{"report_in_command_mode", {"report"}, 1, -1, 0},
            LifecycleCase{"report_in_binary_mode", {"cmd:initiate_binary_IO", "write:1000:1", "report-binary"}, 1,
                          1000, 1000},
            LifecycleCase{"break", {"cmd:initiate_binary_IO", "write:1000:1", "break", "write:1000:1"}, 130, -1, 0}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<LifecycleCase, bool>>& param) {
      return std::string(std::get<0>(param.param).way) + (std::get<1>(param.param) ? "_in_place" : "_to_another_name");
    });

// Faults of the output lifecycle, each with its small fixture.
TEST(Lifecycle, ANameWithANulByteNeverTruncatesTheInput) {
  Lotrun l;
  const std::string original = words_bytes(ramp(5000));
  write_file(l / "long.wav", original);
  Outcome run = l({"/H:0", "/s:1", "/R:16", "/nohdr", "long.wav", script, l.log_path(), "cmd:input",
                   std::string("cmd:extension=wav\0x", 19), "cmd:output", "cmd:initiate_binary_IO", "copy"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(l / "long.wav"), original) << "the name is cut at the NUL: an in-place copy";
  expect_no_temporaries(l);
}

// Inputs (name, ramp step) copied to extension "out" in RIFF: no output takes
// a name this run wrote, nor an input of the list before its turn; the file
// being read is still converted in place.
struct RewriteCase {
  const char* way;
  std::string pattern;
  std::vector<std::pair<std::string, int>> inputs;
  std::pair<std::string, std::string> link;            // a hard link (name, of file), if any
  std::vector<std::pair<std::string, int>> riff;       // RIFF files afterwards and the step of their frames
  std::vector<std::pair<std::string, int>> untouched;  // inputs still as written
  std::string reason;
};

void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.way; }

class Rewrites : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrites, NoOutputTakesAWrittenNameOrAnInputBeforeItsTurn) {
  const RewriteCase& c = GetParam();
  Lotrun l;
  for (const auto& [name, step] : c.inputs) write_file(l / name, words_bytes(ramp(10, step)));
  if (!c.link.first.empty()) fs::create_hard_link(l / c.link.second, l / c.link.first);
  Outcome run = l({"/H:0", "/s:1", "/R:16", "/RIFF", c.pattern, script, l.log_path(), "cmd:input",
                   "cmd:extension=out", "cmd:output", "cmd:initiate_binary_IO", "copy"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
  for (const auto& [name, step] : c.riff) {
    ReadBack back = read_back(l / name);
    EXPECT_TRUE(back.ok) << name;
    EXPECT_EQ(back.frames, ramp(10, step)) << name;
  }
  for (const auto& [name, step] : c.untouched) EXPECT_EQ(read_file(l / name), words_bytes(ramp(10, step))) << name;
  expect_no_temporaries(l);
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, Rewrites,
    ::testing::Values(
        RewriteCase{"an_output_of_this_run", "m.*", {{"m.a", 1}, {"m.b", 2}}, {}, {{"m.out", 1}}, {{"m.b", 2}},
                    "lotrun: m.out was written by this run already; m.b skipped"},
        // m.a comes first; its output would have been the recording m.out,
        // which then is converted in place in its turn.
        RewriteCase{"an_input_yet_to_be_read", "m.*", {{"m.a", 1}, {"m.out", 2}}, {}, {{"m.out", 2}}, {{"m.a", 1}},
                    "lotrun: m.a: output m.out would replace m.out, which this batch has yet to read"},
        // The same file under another name: decided by device and inode.
        RewriteCase{"an_input_yet_to_be_read_under_a_link", "*.[az]", {{"m.a", 1}, {"n.z", 2}}, {"m.out", "n.z"},
                    {}, {{"m.a", 1}, {"n.z", 2}},
                    "lotrun: m.a: output m.out would replace n.z, which this batch has yet to read"}),
    [](const ::testing::TestParamInfo<RewriteCase>& param) { return std::string(param.param.way); });

TEST(Lifecycle, AnInPlaceOutputKeepsThePermissionBitsOfTheOriginal) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes(ramp(100)));
  fs::permissions(l / "a.dat", fs::perms::owner_read | fs::perms::owner_write);
  Outcome run = l({"/H:0", "/s:1", "/R:16", "/RIFF", "a.dat", script, l.log_path(), "cmd:input", "cmd:output",
                   "cmd:initiate_binary_IO", "copy"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(l / "a.dat").substr(0, 4), "RIFF");
  EXPECT_EQ(fs::status(l / "a.dat").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Lifecycle, AnEmptyRecordingGivesAFileReadersAccept) {
  Lotrun l;
  // A RIFF file of 0 frames: 1 channel, 1000 per second, 16 bits, an empty data chunk.
  std::string riff = std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", 24) +
                     std::string("\xE8\x03\0\0\xD0\x07\0\0\x02\0\x10\0data\0\0\0\0", 20);
  write_file(l / "e.dat", riff);
  Outcome run = l({"/s:1", "/R:16", "/RIFF", "e.dat", script, l.log_path(), "cmd:input", "cmd:extension=wav",
                   "cmd:output", "cmd:initiate_binary_IO", "copy"});
  EXPECT_EQ(run.status, 0) << run.err;
  ReadBack back = read_back(l / "e.wav");
  EXPECT_TRUE(back.ok);
  EXPECT_TRUE(back.frames.empty());
  EXPECT_EQ(read_file(l / "e.wav").size(), 44u);
}

// A set-up the format refuses (more frames than a Morvane header can count)
// fails that file alone: no file is left, no zeros are written, and the batch
// goes on with the next file.
TEST(Lifecycle, ARefusedSetUpLeavesNoFileAndTheBatchGoesOn) {
  Lotrun l;
  write_file(l / "a.dat", words_bytes(ramp(10)));
  write_file(l / "b.dat", words_bytes(ramp(10)));
  Outcome run = l({"/G", "/H:0", "/R:16", "*.dat", script, l.log_path(), "log-name", "cmd:buffer_ms=1000000000",
                   "cmd:sample_ms=0.5", "cmd:extension=out", "cmd:output", "cmd:initiate_binary_IO", "write:10:1",
                   "end"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(l.log(), "sname?=a.dat\nsname?=b.dat\n") << "the next file still runs";
  EXPECT_FALSE(fs::exists(l / "a.out"));
  EXPECT_FALSE(fs::exists(l / "b.out"));
  EXPECT_NE(run.err.find("Morvane header"), std::string::npos) << run.err;
}

// Killing lotrun itself at any moment of an in-place conversion leaves the
// original, byte for byte, under its own name or its temporary one.
TEST(Lifecycle, SigkillAtEveryStepLosesNoOriginal) {
  const std::string original = words_bytes(ramp(20000));
  for (int delay_ms = 0; delay_ms <= 400; delay_ms += 10) {
    SCOPED_TRACE(delay_ms);
    Lotrun l;
    write_file(l / "a.dat", original);
    pid_t pid = l.start({"/H:0", "/s:1", "/R:16", "/RIFF", "a.dat", script, l.log_path(), "cmd:input", "sleep:0.05",
                         "cmd:output", "sleep:0.05", "cmd:initiate_binary_IO", "write:10000:1", "sleep:0.05", "copy"});
    ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ::kill(pid, SIGKILL);
    l.finish(pid);
    int originals = 0;
    for (const auto& entry : fs::directory_iterator(l.dir.path)) {
      if (entry.path().filename().string().starts_with(".")) continue;
      if (read_file(entry.path()) == original) ++originals;
    }
    if (originals == 0) {
      // Killed after the conversion had succeeded: the new file stands complete.
      EXPECT_EQ(read_back(l / "a.dat").frames.size(), 20000u);
      expect_no_temporaries(l);
    } else {
      EXPECT_EQ(originals, 1) << "the original under one of its two names";
      EXPECT_TRUE(read_file(l / "a.dat") == original ||
                  fs::exists(l / ("$lotrun$." + std::to_string(pid) + ".$$$")));
    }
  }
}

}  // namespace
