/*
 * Tests the colsum converter, which turns lines of number pairs into lines of a time value and
 * running sums, at three levels. Most tests call run_colsum inside this process through run, a few
 * call the parser or sum_columns directly, and the Program tests start the built executable for
 * what needs a real process: signals, shell expansion and exit codes. Tests with files work in a
 * temporary directory, and many enter it, which changes the working directory of the whole
 * process, so they cannot share it between threads. Outputs are compared byte for byte, and
 * directory listings show that nothing unexpected was written or left behind.
 */
#include "colsum/colsum.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/run_time_error.h"
#include "spawn_program.h"
#include "temp_dir.h"

namespace {

using testing_support::ScopedCwd;
using testing_support::TempDir;
namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed at the end of the statement, before
// a run reads it.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so existence has
// to be checked apart, with names_in or fs::exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list. Hidden
// files and subdirectories are included, which is how a leftover temporary would show up;
// subdirectories are not entered.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct Outcome {
  int code = -1;
  std::string console;  // stdout lines
  std::string errors;   // stderr
};

// Runs the program's logic in this process, in the current directory.
Outcome run(const std::vector<std::string>& words) {
  Outcome result;
  platform::Console console;
  // Collects the console lines in the result instead of printing them. The console does not
  // outlive this call, so neither does its pointer to the string.
  console.captured = &result.console;
  // The program writes its errors to a descriptor, so they need a real file. tmpfile has no name
  // in the test's directory, so it cannot disturb the listings, and it vanishes when closed.
  std::FILE* errors = std::tmpfile();
  result.code = colsum::run_colsum(words, console, fileno(errors));
  // The stream and the descriptor share one file position, which stands after the messages now.
  // Without going back, the loop below would read nothing.
  std::rewind(errors);
  // Blocks are appended by length and not as C strings, because a message may contain NUL bytes,
  // as the one in AnEndlessWordEndsTheRun does.
  char block[512];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, errors)) > 0) result.errors.append(block, got);
  std::fclose(errors);
  return result;
}

// ------------------------------------------------------------ reading rules

struct SumCase {
  // Becomes the end of the test's name, so it must be unique in the table and made of characters
  // that GoogleTest accepts there.
  const char* name;
  std::vector<std::string> options;
  std::string input;
  std::string expected;
};

class SumColumns : public ::testing::TestWithParam<SumCase> {};

TEST_P(SumColumns, WritesRunningSums) {
  const SumCase& c = GetParam();
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "in.dat", c.input);
  std::vector<std::string> words = c.options;
  // The names go in front, so the options of a case follow them: StepTen runs as in.dat out.txy
  // /T:10.
  words.insert(words.begin(), {"in.dat", "out.txy"});
  Outcome result = run(words);
  ASSERT_EQ(result.code, 0) << result.errors;
  EXPECT_EQ(read_text(dir.path / "out.txy"), c.expected);
  EXPECT_EQ(result.console, "");  // single-file mode says nothing
}

// An output line holds its time, then the sums of the pairs seen so far. The time grows by the
// step times 1000: 6866 by default, 500 for /T:0.5. In ThreePairsAfterOne the sums are 3 3 after
// two lines; the third adds 1 2 to give 4 5 and starts two new pairs at 3 4 and 5 6, and the
// fourth, with one pair, repeats those. Arithmetic is 32-bit: in TimeValueWraps the third time is
// 2 * 2147483647 = 4294967294, which wraps to -2.
const SumCase sum_cases[] = {
    {"TwoLines", {}, "1 2\n3 4\n", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"ThreePairsAfterOne", {}, "1 1\n2 2\n1 2 3 4 5 6\n1 1\n",
     "0\t1\t1\r\n6866\t3\t3\r\n13732\t4\t5\t3\t4\t5\t6\r\n20598\t5\t6\t3\t4\t5\t6\r\n"},
    // The rest after ten pairs is skipped unread, even a word that is no number.
    {"TwelvePairs", {}, "1 1 2 2 3 3 4 4 5 5 6 6 7 7 8 8 9 9 10 10 11 11 x\n1 1\n",
     "0\t1\t1\t2\t2\t3\t3\t4\t4\t5\t5\t6\t6\t7\t7\t8\t8\t9\t9\t10\t10\r\n"
     "6866\t2\t2\t2\t2\t3\t3\t4\t4\t5\t5\t6\t6\t7\t7\t8\t8\t9\t9\t10\t10\r\n"},
    {"StepTen", {"/T:10"}, "1 2\n3 4\n5 6\n", "0\t1\t2\r\n10000\t4\t6\r\n20000\t9\t12\r\n"},
    {"StepZeroKeepsDefault", {"/T:0"}, "1 2\n3 4\n", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"StepLettersKeepDefault", {"/T:abc"}, "1 2\n3 4\n", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"StepNegativeKeepsDefault", {"/T:-1"}, "1 2\n3 4\n", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"LastStepWins", {"/T:10", "/T:0.5"}, "1 2\n3 4\n", "0\t1\t2\r\n500\t4\t6\r\n"},
    {"EmptyLineRepeatsSums", {}, "1 2\n\n3 4\n", "0\t1\t2\r\n6866\t1\t2\r\n13732\t4\t6\r\n"},
    {"EmptyFirstLine", {}, "\n1 2\n", "0\r\n6866\t1\t2\r\n"},
    {"EmptyInput", {}, "", ""},
    // A blank or tab after the last number: the line goes on into the next one.
    {"TrailingBlankJoinsLines", {}, "1 2 \n3 4\n5 6\n", "0\t1\t2\t3\t4\r\n6866\t6\t8\t3\t4\r\n"},
    {"TrailingTabJoinsLines", {}, "1 2\t\n3 4\n", "0\t1\t2\t3\t4\r\n"},
    {"BlankLineTakesNextLine", {}, "1 2\n  \n3 4\n", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"PairAcrossLineEnd", {}, "1\n2\n3 4\n", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"CrLfInput", {}, "1 2\r\n3 4\r\n", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"TrailingBlankBeforeCrLf", {}, "1 2 \r\n3 4\r\n", "0\t1\t2\t3\t4\r\n"},
    {"NoFinalLineEnd", {}, "1 2\n3 4", "0\t1\t2\r\n6866\t4\t6\r\n"},
    {"SeparatorsAndSigns", {}, "\t 1\t\t-2   +3 4\n", "0\t1\t-2\t3\t4\r\n"},
    {"DollarHexadecimal", {}, "$10 -$ff\n", "0\t16\t-255\r\n"},
    {"SumsWrapAt32Bits", {}, "2147483647 -2147483648\n1 -1\n",
     "0\t2147483647\t-2147483648\r\n6866\t-2147483648\t2147483647\r\n"},
    {"TimeValueWraps", {"/T:2147483.647"}, "\n\n\n", "0\r\n2147483647\r\n-2\r\n"},
    // The input ends in the middle of a pair: that pair is not used.
    {"HalfPairAtEnd", {}, "1 2\n3", "0\t1\t2\r\n6866\t1\t2\r\n"},
    {"HalfPairAfterTrailingBlank", {}, "1 2 3", "0\t1\t2\r\n"},
    {"NothingAfterTrailingBlank", {}, "1 2 \n", "0\t1\t2\r\n"},
};

// Names the tests by the case instead of by its index, so a failure reads
// Cases/SumColumns.WritesRunningSums/TwoLines.
INSTANTIATE_TEST_SUITE_P(Cases, SumColumns, ::testing::ValuesIn(sum_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Lines of varying pair counts and number widths, so that numbers and output
// lines straddle the 8192-byte blocks, checked against a plain model of the
// rules (no trailing blanks, so every line is read on its own).
TEST(SumColumnsBuffers, LargeInputMatchesLineByLineModel) {
  std::string input;
  std::string expected;
  // The model adds in 64 bits and does not wrap, so it agrees with the program only while the sums
  // stay within 32 bits. The times do: the last is 5999 * 6866 = 41189134.
  std::int64_t x_sums[10] = {};
  std::int64_t y_sums[10] = {};
  int pair_count = 0;
  // A fixed seed makes the input the same in every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, and the tests on remainders
    // below would show that, so the lowest eight are dropped.
    return seed >> 8;
  };
  for (int line = 0; line < 6000; ++line) {
    // Zero pairs are possible too: the line is then empty and repeats the earlier sums.
    const int pairs = static_cast<int>(next() % 13);  // up to 12, of which 10 count
    std::string text;
    for (int p = 0; p < pairs; ++p) {
      const std::int64_t x = static_cast<std::int64_t>(next() % 2000001) - 1000000;
      const std::int64_t y = static_cast<std::int64_t>(next() % 201) - 100;
      // A separator stands before a pair and never after the last one, since a blank at the end
      // would join the line to the next and the model does not cover that.
      const char* separator = p == 0 ? "" : (next() % 2 ? "\t" : "  ");
      text += separator + std::to_string(x) + " " + std::to_string(y);
      if (p < 10) {
        // The first line to reach a pair starts its sum at zero. If earlier lines had at most two
        // pairs, a line of five raises the count to 3, 4 and 5 in turn.
        if (pair_count <= p) {
          pair_count = p + 1;
          x_sums[p] = y_sums[p] = 0;
        }
        x_sums[p] += x;
        y_sums[p] += y;
      }
    }
    input += text + (line % 3 ? "\n" : "\r\n");
    expected += std::to_string(static_cast<std::int64_t>(line) * 6866);
    // The count does not shrink, so a short line still writes the sums of all pairs seen before
    // it.
    for (int j = 0; j < pair_count; ++j) {
      expected += "\t" + std::to_string(x_sums[j]) + "\t" + std::to_string(y_sums[j]);
    }
    expected += "\r\n";
  }
  // Guards the purpose of the test: if the buffer grew or the input shrank, the numbers might no
  // longer cross block ends often enough.
  ASSERT_GT(input.size(), 8 * colsum::buffer_size);

  TempDir dir;
  write_text(dir.path / "in.dat", input);
  // Goes past the command line, so the increment is given directly in output units: the default
  // step 6.866 times 1000.
  colsum::sum_columns(dir.file("in.dat"), dir.file("out.txy"), 6866);
  EXPECT_EQ(read_text(dir.path / "out.txy"), expected);
}

// ------------------------------------------------------------ command line

TEST(CommandLine, NamesOptionsAndDefaults) {
  // Options may stand between the names. Of the two unknown ones the first is kept, so /Q does not
  // replace /X.
  colsum::ColsumSettings s = colsum::parse_command_line({"/X", "a.dat", "/T:10", "b.txy", "/Q"});
  EXPECT_EQ(s.unknown_option, "/X");  // refused by the program, below
  EXPECT_EQ(s.first_name, "a.dat");
  EXPECT_EQ(s.second_name, "b.txy");
  EXPECT_EQ(s.time_increment, 10000);
  EXPECT_EQ(s.name_count, 2);

  s = colsum::parse_command_line({});
  EXPECT_EQ(s.first_name, "");
  // The default begins with a dot, so it is an extension and not an output name; a run with one
  // name therefore takes the pattern mode.
  EXPECT_EQ(s.second_name, ".txy");
  EXPECT_EQ(s.time_step, 6.866);
  EXPECT_EQ(s.time_increment, 6866);

  // Absolute paths are names, not unknown options.
  s = colsum::parse_command_line({"/X", "/data/*.dat", "/T:1/2", "/tmp", ".sum"});
  EXPECT_EQ(s.first_name, "/data/*.dat");
  EXPECT_EQ(s.second_name, "/tmp");
  EXPECT_EQ(s.name_count, 3);
  // "1/2" is not a number as a whole, so the default stays. Had only its leading 1 been read, the
  // increment would be 1000.
  EXPECT_EQ(s.time_increment, 6866);

  // Names past the second are counted although only two are stored, which lets the program refuse
  // an expanded pattern.
  EXPECT_EQ(colsum::parse_command_line({"a", "b", "c", "d"}).name_count, 4);
  EXPECT_TRUE(colsum::parse_command_line({"/T:1e300"}).step_too_large);
}

TEST(CommandLine, HelpAndVersionAsOnlyWord) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  for (const char* word : {"--help", "-h"}) {
    Outcome help = run({word});
    EXPECT_EQ(help.code, 0);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text.
    EXPECT_EQ(help.console.rfind("Usage: colsum", 0), 0u) << help.console;
  }
  Outcome version = run({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.console, "colsum 1.0.0\n");
  EXPECT_TRUE(names_in(dir.path).empty());
}

// An unquoted pattern expanded by the shell: nothing may be written, least of
// all over the second match.
TEST(CommandLine, MoreThanTwoNamesStopBeforeWriting) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "a.dat", "1 2\n");
  write_text(dir.path / "b.dat", "3 4\n");
  write_text(dir.path / "c.dat", "5 6\n");
  // In the two-name form b.dat would be the output, so its content is checked as well as the
  // listing.
  Outcome result = run({"a.dat", "b.dat", "c.dat"});
  EXPECT_EQ(result.code, colsum::usage_code);
  EXPECT_NE(result.errors.find("quote the pattern"), std::string::npos) << result.errors;
  EXPECT_EQ(read_text(dir.path / "b.dat"), "3 4\n");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a.dat", "b.dat", "c.dat"}));
}

TEST(CommandLine, UnknownOptionsStopBeforeWriting) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "a.dat", "1 2\n");
  // The whole error text is compared: the line about the option, then this usage line.
  const std::string usage = "usage: colsum [/T:step] input output, or colsum [/T:step] 'pattern' [.extension]\n";
  struct Case {
    std::vector<std::string> words;
    std::string errors;
  } cases[] = {
      {{"/t:1", "a.dat", "b.txy"}, "colsum: unknown option '/t:1': did you mean '/T:1'? (options are case-sensitive)\n"},
      {{"a.dat", "/T=2"}, "colsum: unknown option '/T=2': did you mean '/T:2'? (options are case-sensitive)\n"},
      {{"/Q", "a.dat"}, "colsum: unknown option '/Q'\n"},
  };
  for (const Case& c : cases) {
    Outcome result = run(c.words);
    EXPECT_EQ(result.code, colsum::usage_code);
    EXPECT_EQ(result.errors, c.errors + usage);
    // With the option ignored, a.dat alone would have been converted to a.txy, so the unchanged
    // listing shows that the refusal came first.
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.dat"});
  }
}

TEST(CommandLine, StepTooLargeStopsBeforeWriting) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "a.dat", "1 2\n");
  // 3e6 times 1000 is 3000000000, above the 32-bit limit of 2147483647. The step 2147483.647 in
  // TimeValueWraps just fits and is accepted.
  Outcome result = run({"/T:3e6", "a.dat"});
  EXPECT_EQ(result.code, colsum::usage_code);
  EXPECT_NE(result.errors.find("/T:"), std::string::npos) << result.errors;
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.dat"});
}

// ------------------------------------------------------------ naming modes

TEST(NamingModes, SecondNameWithoutDotIsTheOutputAndFirstIsTakenAsIs) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "x*.dat", "1 2\n");  // a literal star, not a pattern
  write_text(dir.path / "xy.dat", "7 7\n");
  // The second name does not begin with a dot, so this is the single-file mode. Taken as a
  // pattern, the first name would match xy.dat as well, and its 7 7 would give other results.
  Outcome result = run({"x*.dat", "sums"});
  ASSERT_EQ(result.code, 0) << result.errors;
  EXPECT_EQ(read_text(dir.path / "sums"), "0\t1\t2\r\n");
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"sums", "x*.dat", "xy.dat"}));
}

TEST(NamingModes, OutputMayReplaceItsOwnInput) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "a.dat", "1 2\n3 4\n");
  // The input has to be read to its end before its name is replaced. Opening the output in place
  // would empty the file before the first line was read.
  ASSERT_EQ(run({"a.dat", "a.dat"}).code, 0);
  EXPECT_EQ(read_text(dir.path / "a.dat"), "0\t1\t2\r\n6866\t4\t6\r\n");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.dat"});
}

// A device or a fifo named as the output is written as it is, never replaced
// by a regular file: here a link to /dev/null, and a fifo that a reader drains.
TEST(NamingModes, ADeviceOrFifoOutputIsWrittenAndStays) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "a.dat", "1 2\n3 4\n");
  std::filesystem::create_symlink("/dev/null", dir.path / "null.txy");
  ASSERT_EQ(run({"a.dat", "null.txy"}).code, 0);
  // is_symlink looks at the link itself and is_character_file follows it, so together they show
  // that the link and its target are both unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path / "null.txy"));
  EXPECT_TRUE(std::filesystem::is_character_file(dir.path / "null.txy"));

  ASSERT_EQ(::mkfifo((dir.path / "pipe.txy").c_str(), 0600), 0);
  // Opened before the run, because opening a fifo for writing blocks until it has a reader.
  // O_NONBLOCK lets this open return although no writer exists yet.
  int reader = ::open((dir.path / "pipe.txy").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(run({"a.dat", "pipe.txy"}).code, 0);
  char got[64] = {};
  // Writer and reader take turns in one thread, which works because the 17 bytes of output fit in
  // the pipe's buffer and wait there.
  ssize_t n = ::read(reader, got, sizeof got);
  ::close(reader);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "0\t1\t2\r\n6866\t4\t6\r\n");
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path / "pipe.txy"));
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a.dat", "null.txy", "pipe.txy"}));
}

// An output named by a link to a file replaces that file; the link stays.
TEST(NamingModes, ALinkedOutputReplacesTheFileItNames) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "a.dat", "1 2\n3 4\n");
  fs::create_directories(dir.path / "kept");
  write_text(dir.path / "kept" / "sums.txy", "old");
  // A relative link target is resolved from the link's own directory, so this one points to the
  // file in kept.
  fs::create_symlink("kept/sums.txy", dir.path / "sums.txy");
  ASSERT_EQ(run({"a.dat", "sums.txy"}).code, 0);
  EXPECT_TRUE(fs::is_symlink(dir.path / "sums.txy"));
  EXPECT_EQ(read_text(dir.path / "kept" / "sums.txy"), "0\t1\t2\r\n6866\t4\t6\r\n");
  // The temporary directory's subfolder must hold the one file only, so nothing else may remain
  // beside the replaced target.
  EXPECT_EQ(names_in(dir.path / "kept"), std::vector<std::string>{"sums.txy"});
}

// Matches of a pattern in another directory are written into the start
// directory, in name order, plain visible files only, each file's sums from 0.
TEST(NamingModes, PatternAndExtensionConvertEveryMatchIntoStartDirectory) {
  TempDir dir;
  fs::create_directories(dir.path / "start");
  // A directory whose name fits the pattern; together with c.txt and .hidden.dat it must be passed
  // over.
  fs::create_directories(dir.path / "data" / "dir.dat");
  write_text(dir.path / "data" / "b.dat", "5 5\n");
  write_text(dir.path / "data" / "a.x.dat", "1 1\n2 2\n");
  write_text(dir.path / "data" / "c.txt", "9 9\n");
  write_text(dir.path / "data" / ".hidden.dat", "9 9\n");
  ScopedCwd cwd(dir.path / "start");
  // The program prints the resolved directory, and the temporary directory may itself lie behind a
  // link, so the expected text needs the canonical path.
  const std::string data = fs::canonical(dir.path / "data").string();

  // The relative and the absolute pattern must give the same lines and files. The second pass
  // finds the outputs of the first and replaces them.
  for (const std::string& pattern : {std::string("../data/*.dat"), data + "/*.dat"}) {
    SCOPED_TRACE(pattern);
    Outcome result = run({pattern, ".sum", "/T:1"});
    ASSERT_EQ(result.code, 0) << result.errors;
    // Only the last extension is exchanged, so a.x.dat becomes a.x.sum.
    EXPECT_EQ(result.console, data + "/a.x.dat a.x.sum\n" + data + "/b.dat b.sum\n");
    EXPECT_EQ(read_text("a.x.sum"), "0\t1\t1\r\n1000\t3\t3\r\n");
    // The sums start anew here: carried over from a.x.dat they would be 8 8.
    EXPECT_EQ(read_text("b.sum"), "0\t5\t5\r\n");
    EXPECT_EQ(fs::current_path(), fs::canonical(dir.path / "start"));
    EXPECT_EQ(names_in(dir.path / "start"), (std::vector<std::string>{"a.x.sum", "b.sum"}));
    // The five entries are those created above, so nothing was written beside the inputs.
    EXPECT_EQ(names_in(dir.path / "data").size(), 5u);
  }
}

TEST(NamingModes, OneNameGivesTxyBesideIt) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "run1.dat", "1 2\n");
  Outcome result = run({"run1.dat"});
  ASSERT_EQ(result.code, 0) << result.errors;
  // A single name is treated as a pattern with the default extension, so unlike the two-name form
  // it prints a line for the converted file.
  EXPECT_EQ(result.console, fs::canonical(dir.path).string() + "/run1.dat run1.txy\n");
  EXPECT_EQ(read_text(dir.path / "run1.txy"), "0\t1\t2\r\n");
}

TEST(NamingModes, NoMatchOrNoWordsWriteNothing) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  write_text(dir.path / "a.dat", "1 2\n");
  // A pattern without matches prints a message but ends with 0, whereas a run without names is a
  // usage error, even if it has a valid option.
  struct Case {
    std::vector<std::string> words;
    int code;
    const char* errors;
  } cases[] = {
      {{"*.none"}, 0, "colsum: no file matches '*.none'\n"},  // an empty directory is no failure
      {{"*.none", ".sum"}, 0, "colsum: no file matches '*.none'\n"},
      {{}, colsum::usage_code,
       "colsum: no input given\nusage: colsum [/T:step] input output, or colsum [/T:step] 'pattern' [.extension]\n"},
      {{"/T:2"}, colsum::usage_code,
       "colsum: no input given\nusage: colsum [/T:step] input output, or colsum [/T:step] 'pattern' [.extension]\n"},
  };
  for (const Case& c : cases) {
    Outcome result = run(c.words);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.console, "");
    EXPECT_EQ(result.errors, c.errors);
    EXPECT_EQ(names_in(dir.path), std::vector<std::string>{"a.dat"});
  }
}

// ------------------------------------------------------------ failures

struct FailureCase {
  const char* name;
  // An empty text cannot stand for an empty file here: the test then names missing.dat as the
  // input.
  std::string input;        // written to in.dat unless empty
  std::string output;       // output name
  int code;
  std::string message;      // the whole stderr text
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

// The message names the file (and line); an earlier file of that name is left
// as it was and no temporary file stays behind.
TEST_P(Failures, ReportAndLeaveNoOutput) {
  const FailureCase& c = GetParam();
  TempDir dir;
  ScopedCwd cwd(dir.path);
  if (!c.input.empty()) write_text(dir.path / "in.dat", c.input);
  fs::create_directories(dir.path / "a.dir");
  write_text(dir.path / "out.txy", "earlier");
  // Taken after the set-up, so it includes a.dir and out.txy. An equal listing afterwards rules
  // out both a new output and a leftover temporary.
  const std::vector<std::string> before = names_in(dir.path);

  Outcome result = run({c.input.empty() ? "missing.dat" : "in.dat", c.output});
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(result.errors, c.message);
  EXPECT_EQ(names_in(dir.path), before);
  EXPECT_EQ(read_text(dir.path / "out.txy"), "earlier");
}

const FailureCase failure_cases[] = {
    {"WordNotANumber", "1 2\n3 x4\n", "out.txy", colsum::invalid_number_code,
     "colsum: in.dat:2: not a 32-bit integer: \"x4\"\n"},
    {"NumberCutByLetters", "1 2\n3 4\n\n5 6x\n", "out.txy", colsum::invalid_number_code,
     "colsum: in.dat:4: not a 32-bit integer: \"6x\"\n"},
    {"LineCountedAcrossTrailingBlank", "1 2 \n\n-\n", "out.txy", colsum::invalid_number_code,
     "colsum: in.dat:3: not a 32-bit integer: \"-\"\n"},
    // Lines are counted through several 8192-byte blocks and across the line
    // end that a trailing blank joins.
    {"LineCountedOverBlocks", [] {
       std::string text;
       for (int i = 0; i < 3000; ++i) text += "1 2\n";
       return text + "1 2 \n\n y\n";
     }(),
     "out.txy", colsum::invalid_number_code, "colsum: in.dat:3003: not a 32-bit integer: \"y\"\n"},
    {"OutOfRange", "2147483648 0\n", "out.txy", colsum::invalid_number_code,
     "colsum: in.dat:1: not a 32-bit integer: \"2147483648\"\n"},
    {"LongWordCut", "1 " + std::string(60, 'z') + "\n", "out.txy", colsum::invalid_number_code,
     "colsum: in.dat:1: not a 32-bit integer: \"" + std::string(48, 'z') + "...\"\n"},
    // A number of more digits than the message keeps is cut the same way.
    {"LongNumberCut", "1 " + std::string(100000, '1') + "\n", "out.txy", colsum::invalid_number_code,
     "colsum: in.dat:1: not a 32-bit integer: \"" + std::string(48, '1') + "...\"\n"},
    {"LongNegativeNumberCut", "-" + std::string(60, '9') + " 1\n", "out.txy", colsum::invalid_number_code,
     "colsum: in.dat:1: not a 32-bit integer: \"-" + std::string(47, '9') + "...\"\n"},
    {"InputMissing", "", "out.txy", 2,
     "colsum: open: missing.dat: No such file or directory\n"},
    {"OutputDirectoryMissing", "1 2\n", "no/out.txy", 2,
     "colsum: create: no/out.txy: No such file or directory\n"},
    {"OutputIsADirectory", "1 2\n", "a.dir", 21, "colsum: create: a.dir: Is a directory\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases, Failures, ::testing::ValuesIn(failure_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// An endless input without a separator is refused once its word is longer
// than any number, rather than read for ever.
TEST(Failures, AnEndlessWordEndsTheRun) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  // /dev/zero delivers NUL bytes without end, and none of them is a separator, so the length limit
  // alone can stop the reading.
  Outcome result = run({"/dev/zero", "out.txy"});
  EXPECT_EQ(result.code, colsum::invalid_number_code);
  // The length is given explicitly because a string built from a literal would stop at the first
  // NUL.
  EXPECT_EQ(result.errors, "colsum: /dev/zero:1: not a 32-bit integer: \"" + std::string(48, '\0') + "...\"\n");
  EXPECT_EQ(names_in(dir.path), std::vector<std::string>{});
}

// A failure half-way through a pattern keeps the outputs already complete and
// returns to the start directory.
TEST(FailuresInPatternMode, StopAtTheBadFile) {
  TempDir dir;
  fs::create_directories(dir.path / "data");
  write_text(dir.path / "data" / "a.dat", "1 2\n");
  write_text(dir.path / "data" / "b.dat", "1 2\n3 4 5 six\n");
  write_text(dir.path / "data" / "c.dat", "1 2\n");
  ScopedCwd cwd(dir.path);
  const std::string data = fs::canonical(dir.path / "data").string();
  // The files are taken in name order: a.dat is finished, b.dat fails on its second line and c.dat
  // is not reached.
  Outcome result = run({"data/*.dat", ".txy"});
  EXPECT_EQ(result.code, colsum::invalid_number_code);
  EXPECT_EQ(result.errors, "colsum: " + data + "/b.dat:2: not a 32-bit integer: \"six\"\n");
  // The line for b.dat is there although b.txy is not, so it is printed before the conversion has
  // succeeded.
  EXPECT_EQ(result.console, data + "/a.dat a.txy\n" + data + "/b.dat b.txy\n");
  EXPECT_EQ(fs::current_path(), fs::canonical(dir.path));
  EXPECT_EQ(names_in(dir.path), (std::vector<std::string>{"a.txy", "data"}));
}

// ------------------------------------------------------------ the program itself

struct ProgramRun {
  int code = -1;
  std::string out;
  std::string err;
};

ProgramRun run_program(const TempDir& dir, const std::string& arguments) {
  // The directory and the program stand in single quotes, but the arguments go to the shell as
  // they are, so a test decides by its own quoting whether a pattern is expanded. COLSUM_PROGRAM
  // is a string literal joined to its neighbours at compile time.
  const std::string command = "cd '" + dir.path.string() + "' && '" COLSUM_PROGRAM "' " +
                              arguments + " >stdout.log 2>stderr.log";
  const int status = std::system(command.c_str());
  ProgramRun result;
  // An exit code exists only after a normal end; -1 marks the other ways a command can finish.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_text(dir.path / "stdout.log");
  result.err = read_text(dir.path / "stderr.log");
  // The logs lie in the test's own directory, so they are removed before a later listing or run
  // can meet them.
  fs::remove(dir.path / "stdout.log");
  fs::remove(dir.path / "stderr.log");
  return result;
}

// Recognises the program's temporary by its prefix alone, so the rest of the name may vary from
// run to run.
bool temporary_in(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("$colsum$")) return true;
  return false;
}

// A run stopped by a signal leaves no temporary behind, and ends by that signal.
TEST(Program, ASignalRemovesTheTemporary) {
  TempDir dir;
  const fs::path fifo = dir.path / "in.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening for both directions does not wait for a reader. While this end stays open colsum sees
  // no end of input, so it stops in the middle of its work. O_CLOEXEC keeps the child from
  // inheriting the descriptor.
  const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);  // held open: colsum waits for more
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "1 2\n", 4), 4);
  const testing_support::Console console{"/dev/null", dir.path / "out.log", dir.path / "err.log"};
  const pid_t pid = testing_support::spawn_program({COLSUM_PROGRAM, "in.fifo", "out.txy"}, dir.path, console, environ,
                                                   false);
  ASSERT_GT(pid, 0);
  // Waits up to 500 * 10 ms = 5 s for the temporary to appear, so that the signal arrives when
  // there is something to remove.
  for (int i = 0; i < 500 && !temporary_in(dir.path); ++i) ::usleep(10000);
  // An EXPECT and not an ASSERT: after a failure here the child still has to be killed and waited
  // for.
  EXPECT_TRUE(temporary_in(dir.path)) << "the output is being written";
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(writer);
  // Ending with an ordinary exit code after the clean-up would not do: the parent must see that
  // SIGTERM ended the process.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_FALSE(temporary_in(dir.path));
  EXPECT_FALSE(fs::exists(dir.path / "out.txy"));
}

TEST(Program, ExitCodesAndMessages) {
  TempDir dir;
  write_text(dir.path / "a.dat", "1 2\n3 4\n");
  write_text(dir.path / "b.dat", "1 2\n3 q\n");
  write_text(dir.path / "c.dat", "5 6\n");

  // The inner quotes keep the shell from expanding the pattern, so colsum receives it whole and
  // goes through a.dat and then b.dat.
  ProgramRun ok = run_program(dir, "'*.dat' .txy /T:1");
  // a.dat converts; b.dat stops the run.
  EXPECT_EQ(ok.code, colsum::invalid_number_code);
  EXPECT_NE(ok.out.find("/a.dat a.txy\n"), std::string::npos) << ok.out;
  EXPECT_NE(ok.err.find("colsum: "), std::string::npos);
  EXPECT_NE(ok.err.find("/b.dat:2: not a 32-bit integer: \"q\"\n"), std::string::npos) << ok.err;
  EXPECT_EQ(read_text(dir.path / "a.txy"), "0\t1\t2\r\n1000\t4\t6\r\n");
  // The first line of b.dat is valid, so this also shows that a partly converted file does not
  // appear under its output name.
  EXPECT_FALSE(fs::exists(dir.path / "b.txy"));

  // Without quotes the shell passes a.dat, b.dat and c.dat, three names, which the program
  // refuses.
  ProgramRun expanded = run_program(dir, "*.dat");  // the shell expands it
  EXPECT_EQ(expanded.code, colsum::usage_code);
  EXPECT_NE(expanded.err.find("quote the pattern"), std::string::npos) << expanded.err;

  ProgramRun version = run_program(dir, "--version");
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "colsum 1.0.0\n");

  ProgramRun single = run_program(dir, "a.dat out");
  EXPECT_EQ(single.code, 0);
  // With an output name given, the real program is silent too, as run shows for the single-file
  // mode inside this process.
  EXPECT_EQ(single.out, "");
  EXPECT_EQ(read_text(dir.path / "out"), "0\t1\t2\r\n6866\t4\t6\r\n");
}

}  // namespace
