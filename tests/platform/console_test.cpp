/*
 * Runs console reads and writes first against strings standing in for both ends, then against a
 * pipe as the input descriptor, to pin down where a line ends and what a read leaves behind.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(Console, CapturedLinesAndScriptedAnswers) {
  std::string out;
  // Three answers: "10" loses its CR LF, the bare newline gives an empty line that still counts as
  // read, and "last" needs no newline.
  std::string answers = "10\r\n\nlast";
  platform::Console console;
  console.captured = &out;
  console.scripted_input = &answers;
  platform::console_prompt(console, "Res = ");
  platform::console_line(console, "----done");
  std::string line;
  ASSERT_TRUE(platform::console_read_line(console, line));
  EXPECT_EQ(line, "10");
  ASSERT_TRUE(platform::console_read_line(console, line));
  EXPECT_EQ(line, "");
  ASSERT_TRUE(platform::console_read_line(console, line));
  EXPECT_EQ(line, "last");
  EXPECT_FALSE(platform::console_read_line(console, line));
  EXPECT_EQ(out, "Res = ----done\n");
}

TEST(Console, ReadsOneLineAndLeavesTheRestOnTheDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "12\nrest", 7), 7);
  ::close(fds[1]);
  platform::Console console;
  console.in_fd = fds[0];
  std::string line;
  ASSERT_TRUE(platform::console_read_line(console, line));
  EXPECT_EQ(line, "12");
  char rest[8] = {};
  EXPECT_EQ(::read(fds[0], rest, sizeof rest), 4) << "the filter still gets what follows the line";
  ::close(fds[0]);
}

}  // namespace
