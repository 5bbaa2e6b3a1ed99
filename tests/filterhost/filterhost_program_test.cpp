// The filterhost program itself: options, the output file and the log, with
// a small Python filter that copies its input to its output.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.h"

namespace {

// Reads in binary mode to the end, so zero bytes and line ends come back as stored. A file that
// cannot be opened gives an empty string rather than an error, so a missing output shows up as a
// failed comparison in the calling test.
std::string read_file(const std::string& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// os.write and os.read are used because they make one system call each, with no buffering: the
// program sees each command as one write, and the final b'' as a write of 0 bytes, which ends the
// output. The assert makes the filter fail, and with it the run, if the reply to in_NCHAN=2 is not
// exactly "2". Reads ask for 10 bytes, which is no multiple of a 4-byte frame, so the served
// counts differ from those asked for.
const char* copy_filter =
    "import os\n"
    "os.write(1, b'input')\n"
    "os.write(1, b'in_NCHAN=2')\n"
    "assert os.read(0, 128) == b'2'\n"
    "os.write(1, b'output')\n"
    "os.write(1, b'initiate_binary_IO')\n"
    "while True:\n"
    "    block = os.read(0, 10)\n"
    "    if not block: break\n"
    "    os.write(1, block)\n"
    "os.write(1, b'')\n";

TEST(FilterhostProgram, CopiesInputToOutputAndLogsTheConversation) {
  testing_support::TempDir dir;
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the command below reads it.
  std::ofstream(dir.file("copy_filter.py")) << copy_filter;
  std::string input;
  for (int i = 0; i < 12; ++i) input += static_cast<char>('a' + i);  // 3 frames of 2 words
  std::ofstream(dir.file("in.raw"), std::ios::binary) << input;
  const std::string command = std::string(FILTERHOST_PATH) + " --input " + dir.file("in.raw") +
                              " --channels 2 --output " + dir.file("out.raw") + " --log " + dir.file("log") +
                              " /usr/bin/python3 " + dir.file("copy_filter.py") + " </dev/null >/dev/null";
  // std::system returns a wait status, and 0 means that the shell and the program it ran ended
  // normally with exit code 0. The files are compared only after that, hence ASSERT.
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir.file("out.raw")), input);
  // "> " marks a command and "< " a reply; "read 10 -> 8" is the count asked for and the count
  // served. With 2 channels of 2-byte words a frame is 4 bytes, so the 12 bytes of input come as 8
  // (two frames fit in 10), then 4, then 0 for the end.
  EXPECT_EQ(read_file(dir.file("log")),
            "> input\n> in_NCHAN=2\n< 2\n> output\n> initiate_binary_IO\nmode Binary\n"
            "read 10 -> 8\nwrite 8\nread 10 -> 4\nwrite 4\nread 10 -> 0\nwrite 0\nmode Finished\nexit 0\n");
}

// "--input <(sox ...)": a fifo has no size, and is read to its end.
TEST(FilterhostProgram, AnInputFromAFifoIsReadWhole) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("copy.py")) << copy_filter;
  std::string input;
  // 100000 bytes are 25000 whole frames of 4, so no warning about a cut frame is due. It is also
  // more than a Linux pipe holds by default (65536 bytes), so one read cannot fetch it all.
  for (int i = 0; i < 100000; ++i) input += static_cast<char>('a' + i % 26);
  std::ofstream(dir.file("in.raw"), std::ios::binary) << input;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // Opening a fifo for writing blocks until somebody opens it for reading, so cat must run in the
  // background; in the foreground the shell would never get to the program. The status returned is
  // that of the last command, the program, and not that of cat.
  const std::string command = "cat " + dir.file("in.raw") + " >" + dir.file("fifo") + " & " + FILTERHOST_PATH +
                              " --input " + dir.file("fifo") + " --channels 2 --output " + dir.file("out.raw") +
                              " /usr/bin/python3 " + dir.file("copy.py") + " </dev/null >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir.file("out.raw")), input);
}

// Bytes past the last whole frame cannot be served: the user hears of them.
TEST(FilterhostProgram, ACutLastFrameOfTheInputIsAWarning) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("copy_filter.py")) << copy_filter;
  std::ofstream(dir.file("in.raw"), std::ios::binary) << "abcdefghij";  // 2 frames of 2 words, and 2 bytes
  const std::string command = std::string(FILTERHOST_PATH) + " --input " + dir.file("in.raw") +
                              " --channels 2 --output " + dir.file("out.raw") + " /usr/bin/python3 " +
                              dir.file("copy_filter.py") + " </dev/null >/dev/null 2>" + dir.file("err");
  // The cut frame costs a warning and not the run: the exit code stays 0, and the 8 bytes of the
  // two whole frames (10 / 4 = 2, 2 bytes over) are still served and stored.
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(dir.file("out.raw")), "abcdefgh");
  EXPECT_EQ(read_file(dir.file("err")), "filterhost: " + dir.file("in.raw") +
                                            ": warning: the last 2 bytes are no whole frame of 2 words, and are "
                                            "not served\n");
}

// The filter ends well, but nothing was stored: the status and stderr say so.
TEST(FilterhostProgram, AnOutputThatCannotBeCreatedFailsTheRun) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("copy_filter.py")) << copy_filter;
  std::ofstream(dir.file("in.raw"), std::ios::binary) << "abcd";
  const std::string out = dir.file("in.raw") + "/out.raw";  // beneath a file: ENOTDIR
  const std::string command = std::string(FILTERHOST_PATH) + " --input " + dir.file("in.raw") +
                              " --channels 2 --output " + out + " /usr/bin/python3 " + dir.file("copy_filter.py") +
                              " </dev/null >/dev/null 2>" + dir.file("err");
  int status = std::system(command.c_str());
  // The exit code carries the errno of the failed creation. WEXITSTATUS picks it out of the wait
  // status, which holds it in a higher byte and so cannot be compared directly.
  EXPECT_EQ(WEXITSTATUS(status), ENOTDIR);
  EXPECT_EQ(read_file(dir.file("err")), "filterhost: create: " + out + ": Not a directory\n");
}

// A filter that fails on the way would leave the recording cut to what it wrote.
TEST(FilterhostProgram, AnOutputOverTheInputIsRefusedBeforeTheFilterRuns) {
  testing_support::TempDir dir;
  std::ofstream(dir.file("copy_filter.py")) << copy_filter;
  std::ofstream(dir.file("in.raw"), std::ios::binary) << "abcdefgh";
  // The output goes through "." and so is spelled differently from the input while naming the same
  // file; comparing the two path texts would not notice.
  const std::string command = std::string(FILTERHOST_PATH) + " --input " + dir.file("in.raw") + " --output " +
                              dir.file(".") + "/in.raw /usr/bin/python3 " + dir.file("copy_filter.py") +
                              " </dev/null >/dev/null 2>" + dir.file("err");
  EXPECT_EQ(WEXITSTATUS(std::system(command.c_str())), 2);
  EXPECT_EQ(read_file(dir.file("err")), "filterhost: --output " + dir.file(".") +
                                            "/in.raw is the --input file; give the output another name\n");
  // The unchanged content shows that the refusal comes before the output is opened and cut to
  // nothing.
  EXPECT_EQ(read_file(dir.file("in.raw")), "abcdefgh");
}

TEST(FilterhostProgram, ABadScriptLineIsNamed) {
  testing_support::TempDir dir;
  // The first line has the separator with its spaces and is accepted; the second has a bare "=".
  // Lines are counted from 1, so the message must say 2.
  std::ofstream(dir.file("bad.txt")) << "NSAMP? = 1\nNSAMP?=2\n";
  const std::string command = std::string(FILTERHOST_PATH) + " --script " + dir.file("bad.txt") + " /bin/true 2>" +
                              dir.file("err") + " </dev/null";
  // /bin/true would end with 0, so a status other than 0 can only come from the script being
  // refused.
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_NE(read_file(dir.file("err")).find("line 2: no \" = \" between command and reply"), std::string::npos);
}

// --help and --version answer on stdout; an unknown option is refused before anything runs.
TEST(FilterhostProgram, HelpVersionAndUnknownOptions) {
  testing_support::TempDir dir;
  struct Case {
    // Put into the command line without quotes, so the shell splits "--verbose /bin/true" into an
    // option and a program to run.
    const char* words;
    int status;
    std::string out;
    std::string err_start;
  } cases[] = {
      {"--help", 0, "usage: filterhost [--script FILE]", ""},
      {"--version", 0, "filterhost 1.0.0\n", ""},
      {"--verbose /bin/true", 2, "", "filterhost: unknown option --verbose\nusage: filterhost"},
  };
  for (const Case& c : cases) {
    const std::string command = std::string(FILTERHOST_PATH) + " " + c.words + " >" + dir.file("out") + " 2>" +
                                dir.file("err") + " </dev/null";
    int status = std::system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.words;
    // Only the beginnings are compared, so the rest of the usage text can change without touching
    // the table. An empty entry accepts any output.
    EXPECT_TRUE(read_file(dir.file("out")).starts_with(c.out)) << read_file(dir.file("out"));
    EXPECT_TRUE(read_file(dir.file("err")).starts_with(c.err_start)) << read_file(dir.file("err"));
  }
}

}  // namespace
