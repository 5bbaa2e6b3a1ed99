/*
 * Pins the parsers that match a key at the start of a text and convert what follows, and the two
 * functions that turn numbers back into text. The numeric parsers share one contract: the return
 * value says only whether the key matched. A matched key with a malformed value still returns true
 * and stores 0, while a missing key leaves the target as it was. The hexadecimal reader is the
 * exception, as it converts whatever characters it gets.
 */
#include "common/key_value.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using common::key_double;
using common::key_hex;
using common::key_int;
using common::key_long;
using common::key_single;
using common::key_string;

// Start value that no row expects, so a parser that forgets to write, or writes without a match,
// is noticed.
constexpr std::int16_t untouched16 = 4321;

struct IntCase {
  const char* text;
  bool matches;
  std::int16_t expected;
};

class KeyInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(KeyInt, ReadsTheValueAfterTheKey) {
  const IntCase& c = GetParam();
  std::int16_t value = untouched16;
  EXPECT_EQ(key_int(value, c.text, "/N:"), c.matches);
  // Without a match the target must keep its old value, which lets a caller preset a default.
  EXPECT_EQ(value, c.matches ? c.expected : untouched16);
}

// Two limits apply in turn. A number beyond 32 bits gives 0; one within them keeps its low 16
// bits, so 40000 becomes 40000 - 65536 = -25536 and -32769 becomes 32767.
INSTANTIATE_TEST_SUITE_P(
    Forms, KeyInt,
    ::testing::Values(IntCase{"/N:", true, 0},                  // empty value
                      IntCase{"/N: 7", true, 7},                // leading blank skipped
                      IntCase{"/N:\t  7", true, 7},
                      IntCase{"/N:7x", true, 0},                // trailing garbage
                      IntCase{"/N:7 ", true, 0},                // trailing blank too
                      IntCase{"/N:+12", true, 12},
                      IntCase{"/N:-12", true, -12},
                      IntCase{"/N:$2EC", true, 748},
                      IntCase{"/N:$2ec", true, 748},
                      IntCase{"/N:-$10", true, -16},
                      IntCase{"/N:$", true, 0},                 // "$" without digits
                      IntCase{"/N:-", true, 0},
                      IntCase{"/N:$FFFF", true, -1},            // low 16 bits kept
                      IntCase{"/N:40000", true, -25536},
                      IntCase{"/N:65536", true, 0},
                      IntCase{"/N:-32769", true, 32767},
                      IntCase{"/N:2147483647", true, -1},       // still 32-bit, then wrapped
                      IntCase{"/N:2147483648", true, 0},        // beyond 32 bits
                      IntCase{"/N:$100000000", true, 0},
                      IntCase{"/N:1.5", true, 0},
                      IntCase{"/N", false, 0},                  // key without its colon
                      IntCase{"/n:5", false, 0},                // case-sensitive
                      IntCase{"x/N:5", false, 0}));             // only at the start

// The sign counts in the range check: $80000000 is +2^31, one too many, and gives 0, while
// -$80000000 is exactly the minimum. Hexadecimal digits are thus not taken as a bit pattern.
TEST(KeyLong, KeepsThirtyTwoBitsAndChecksTheRange) {
  struct Case {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"L=2147483647", 2147483647},   {"L=-2147483648", INT32_MIN}, {"L=2147483648", 0},
      {"L=-2147483649", 0},           {"L=$7FFFFFFF", 2147483647},  {"L=$80000000", 0},
      {"L=-$80000000", INT32_MIN},    {"L=40000", 40000},           {"L=  -5", -5},
      {"L=99999999999999999999", 0},  {"L=5e3", 0},
  };
  for (const Case& c : cases) {
    std::int32_t value = 77;
    EXPECT_TRUE(key_long(value, c.text, "L="));
    EXPECT_EQ(value, c.expected) << c.text;
  }
}

// The whole rest of the text must be a plain decimal number. Trailing characters, a decimal comma,
// inf, nan, C-style hexadecimal and overflow all give 0, although the call still returns true.
TEST(KeyDouble, ReadsRealForms) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"/s:1e1", 10.0},  {"/s:10", 10.0},      {"/s: 2.5", 2.5},   {"/s:-0.25", -0.25},
      {"/s:+3", 3.0},    {"/s:5.", 5.0},       {"/s:.5", 0.5},     {"/s:1.5E-3", 0.0015},
      {"/s:2e+2", 200},  {"/s:", 0.0},         {"/s:abc", 0.0},    {"/s:1e", 0.0},
      {"/s:.", 0.0},     {"/s:1.5x", 0.0},     {"/s:1,5", 0.0},    {"/s:inf", 0.0},
      {"/s:nan", 0.0},   {"/s:0x10", 0.0},     {"/s:1e999", 0.0},  {"/s:3 ", 0.0},
  };
  for (const Case& c : cases) {
    double value = 99.0;
    EXPECT_TRUE(key_double(value, c.text, "/s:"));
    EXPECT_DOUBLE_EQ(value, c.expected) << c.text;
  }
  double value = 99.0;
  EXPECT_FALSE(key_double(value, "/S:10", "/s:"));
  EXPECT_EQ(value, 99.0);
}

TEST(KeySingle, RoundsOnceToSinglePrecision) {
  float value = 1.0f;
  EXPECT_TRUE(key_single(value, "x=0.1", "x="));
  // Compared exactly, not within a tolerance: the result must be the single nearest to 0.1.
  EXPECT_EQ(value, 0.1f);
  EXPECT_TRUE(key_single(value, "x=1e39", "x="));  // beyond single range
  EXPECT_EQ(value, 0.0f);
  EXPECT_FALSE(key_single(value, "y=2", "x="));
  EXPECT_EQ(value, 0.0f);
}

// Each character adds the low four bits of its code, plus 9 for a letter, to 16 times the value so
// far. 'E' is 0x45, so 5 + 9 = 14, and "2EC" gives 2 * 256 + 14 * 16 + 12 = 748. In "12345" the
// leading 1 is shifted out of the 16 bits.
TEST(KeyHex, BareDigitsEitherCaseAndNoCheck) {
  struct Case {
    const char* text;
    std::uint16_t expected;
  } cases[] = {
      {"ADC_IO=2EC", 748},
      {"ADC_IO=2ec", 748},
      {"ADC_IO=", 0},
      {"ADC_IO=FFFF", 0xFFFF},
      {"ADC_IO=12345", 0x2345},  // 16-bit arithmetic
      {"ADC_IO=G", 16},          // 'G': 7 + 9, not rejected
      {"ADC_IO=$10", 0x410},     // "$" (36) counts as 4
  };
  for (const Case& c : cases) {
    std::uint16_t value = 1;
    EXPECT_TRUE(key_hex(value, c.text, "ADC_IO=")) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
  }
  std::uint16_t value = 1;
  EXPECT_FALSE(key_hex(value, "ADC_IO2EC", "ADC_IO="));
  EXPECT_EQ(value, 1);
}

TEST(KeyString, TakesTheRestAndCutsIt) {
  std::string value = "before";
  EXPECT_TRUE(key_string(value, "COMSPEC=", "COMSPEC="));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(key_string(value, "COMSPE", "COMSPEC="));  // shorter than the key
  // The limit of 127 applies to the value after the key is removed; cutting the whole text first
  // would leave 125.
  EXPECT_TRUE(key_string(value, "u=" + std::string(200, 'v'), "u="));
  EXPECT_EQ(value, std::string(127, 'v'));
}

// Ties are judged on the exact binary value. 0.125 is a true tie and goes to the even 0.12, but
// the double nearest 0.0005 lies slightly above it, so -0.0005 becomes -0.001. A result that
// rounds to zero loses its minus sign, and negative decimals act as 0.
TEST(RealText, FixedPointRoundedToNearestEven) {
  struct Case {
    double value;
    int decimals;
    const char* expected;
  } cases[] = {
      {0.1, 9, "0.100000000"}, {2.5, 0, "2"},     {3.5, 0, "4"},       {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},      {-0.0, 3, "0.000"}, {-0.0004, 3, "0.000"}, {-0.0005, 3, "-0.001"},
      {-1.5, 0, "-2"},         {-0.4, 0, "0"},     {12.0, -1, "12"},    {1e6, 1, "1000000.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::real_text(c.value, c.decimals), c.expected) << c.value << " " << c.decimals;
  }
}

TEST(IntText, Decimal) {
  EXPECT_EQ(common::int_text(0), "0");
  EXPECT_EQ(common::int_text(-32768), "-32768");
  // 2^32 shows that the argument is not narrowed to 32 bits.
  EXPECT_EQ(common::int_text(4294967296LL), "4294967296");
}

}  // namespace
