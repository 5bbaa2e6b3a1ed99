/*
 * Checks the text rules of the protocol: how a written command is cut and matched, byte for byte,
 * and how replies are cut and numbers put into text.
 */
#include "filterserver/protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace filterserver;

TEST(Protocol, CommandTextIsTheFirst128Bytes) {
  std::string long_write(200, 'c');
  EXPECT_EQ(command_text(long_write).size(), 128u);
  EXPECT_EQ(command_text("NSAMP?"), "NSAMP?");
}

TEST(Protocol, ExactAndKeyCommands) {
  EXPECT_TRUE(is_command("NSAMP?", "NSAMP?"));
  EXPECT_FALSE(is_command("nsamp?", "NSAMP?"));
  EXPECT_FALSE(is_command("NSAMP?\r\n", "NSAMP?"));  // a terminator is part of the text
  std::string_view value;
  // On a match value is what follows the key, line end included, and may be empty.
  ASSERT_TRUE(key_command("sample_ms=0.1\r\n", "sample_ms=", value));
  EXPECT_EQ(value, "0.1\r\n");
  ASSERT_TRUE(key_command("units_name=", "units_name=", value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(key_command("DOUBLE:Gain", "DOUBLE:", value));
  EXPECT_EQ(value, "Gain");
  EXPECT_FALSE(key_command(" range=1", "range=", value));
}

TEST(Protocol, RepliesAreCutAndNumbersPlain) {
  std::string reply;
  reply_text(reply, std::string(200, 'n'));
  // One byte less than a command may have.
  EXPECT_EQ(reply.size(), 127u);
  struct Case {
    double value;
    int decimals;
    const char* text;
  } reals[] = {{0.1, 9, "0.100000000"}, {-2.5, 6, "-2.500000"}, {-0.0000001, 3, "0.000"}, {1234.5678, 0, "1235"}};
  for (const Case& c : reals) {
    reply_real(reply, c.value, c.decimals);
    EXPECT_EQ(reply, c.text);
  }
  reply_int(reply, -32768);
  EXPECT_EQ(reply, "-32768");
  reply_int(reply, 1000);
  EXPECT_EQ(reply, "1000");
}

}  // namespace
