/*
 * Checks how board settings come out of a list of environment strings, a requested board and a
 * requested address. The tests go through the read helper, which wraps the strings in an
 * Environment and calls common::read_adc_settings. A parameterised table pins the defaults per
 * board. The single tests then pin precedence: which of several entries wins, and when a request
 * beats the entries.
 */
#include "common/adc_settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using common::AdcBoard;
using common::AdcSettings;
using common::Environment;

// The defaults stand for no request: with AdcBoard::None and address 0, the entries alone decide.
AdcSettings read(std::vector<std::string> entries, AdcBoard requested = AdcBoard::None,
                 std::uint16_t io_base = 0) {
  return common::read_adc_settings(Environment{std::move(entries), ""}, requested, io_base);
}

struct BoardCase {
  const char* entry;
  AdcBoard board;
  std::uint16_t io_base;
  int resolution;
  double scale;
  double frequency;
};

class EveryBoard : public ::testing::TestWithParam<BoardCase> {};

TEST_P(EveryBoard, TakesTheBoardDefaults) {
  const BoardCase& c = GetParam();
  // The unrelated first entry makes sure the board is found beyond index 0.
  AdcSettings settings = read({"HOME=/root", c.entry});
  EXPECT_EQ(settings.board, c.board);
  EXPECT_EQ(settings.io_base, c.io_base);
  EXPECT_EQ(common::adc_resolution(settings), c.resolution);
  EXPECT_DOUBLE_EQ(settings.scale, c.scale);
  EXPECT_DOUBLE_EQ(settings.frequency, c.frequency);
  // The enumerator's number decides the family, 9 and up being the second, so renumbering AdcBoard
  // changes this result.
  EXPECT_EQ(common::adc_second_family(settings), static_cast<int>(c.board) >= 9);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EveryBoard,
    ::testing::Values(BoardCase{"PATH=/bin", AdcBoard::None, 0, 12, 20.0, 0.0},
                      BoardCase{"ADC=DT2801A", AdcBoard::Dt2801A, 0x2EC, 12, 20.0, 0.0},
                      BoardCase{"ADC=DT2801", AdcBoard::Dt2801, 0x2EC, 12, 20.0, 0.0},
                      BoardCase{"ADC=DT2821", AdcBoard::Dt2821, 0x240, 12, 20.0, 0.0},
                      BoardCase{"ADC=LABMASTERDMA", AdcBoard::LabmasterDma, 0x710, 12, 20.0, 0.0},
                      BoardCase{"ADC=DAS16", AdcBoard::Das16, 0x300, 12, 20.0, 0.0},
                      BoardCase{"ADC=DASH16", AdcBoard::Dash16, 0x300, 12, 20.0, 0.0},
                      BoardCase{"ADC=DAS20", AdcBoard::Das20, 0x300, 12, 20.0, 0.0},
                      BoardCase{"ADC=DT2823", AdcBoard::Dt2823, 0x240, 16, 1.25, 0.0},
                      BoardCase{"ADC=ACPA", AdcBoard::Acpa, 0, 15, -0.875, 22.0},
                      BoardCase{"ADC=SBC16", AdcBoard::Sbc16, 0x220, 15, 0.875, 0.0},
                      BoardCase{"ADC=DAS1616", AdcBoard::Das1616, 0x300, 16, 1.25, 0.0},
                      BoardCase{"ADC=ESS688", AdcBoard::Ess688, 0x220, 15, -0.875, 0.0},
                      // The whole entry must match exactly.
                      BoardCase{"ADC=dt2823", AdcBoard::None, 0, 12, 20.0, 0.0},
                      BoardCase{"ADC=DT2823 ", AdcBoard::None, 0, 12, 20.0, 0.0},
                      BoardCase{"ADC=DT28", AdcBoard::None, 0, 12, 20.0, 0.0}));

// The first two lines hold the same boards in both orders, so the result must follow the position
// in the environment and not the order in which names are compared.
TEST(ReadAdcSettings, FirstBoardEntryWins) {
  EXPECT_EQ(read({"ADC=DT2823", "ADC=DT2801"}).board, AdcBoard::Dt2823);
  EXPECT_EQ(read({"ADC=DT2801", "ADC=DT2823"}).board, AdcBoard::Dt2801);
  EXPECT_EQ(read({"ADC=DAS20", "ADC=DAS16"}).board, AdcBoard::Das20);
}

TEST(ReadAdcSettings, EntriesOverrideDefaults) {
  // The address is read as hexadecimal without a prefix, so "300" is 0x300 (768) and replaces the
  // board's 0x2EC.
  AdcSettings settings = read({"ADC=DT2801", "ADC_IO=300"});
  EXPECT_EQ(settings.board, AdcBoard::Dt2801);
  EXPECT_EQ(settings.io_base, 0x300);

  // An entered scale is negated and multiplied by 2^(16 - bits) / 16. At 16 bits that is 1/16, so
  // 10 becomes -0.625.
  EXPECT_DOUBLE_EQ(read({"ADC=DAS1616", "ADC_SCALE=10"}).scale, -0.625);
  EXPECT_DOUBLE_EQ(read({"ADC_SCALE=10"}).scale, -10.0);  // 12 bits: 2^4 / 16
  EXPECT_DOUBLE_EQ(read({"ADC=ACPA", "ADC_FREQ=44.1"}).frequency, 44.1);
  // A non-numeric value reads as 0 and the default applies.
  EXPECT_DOUBLE_EQ(read({"ADC=DT2823", "ADC_SCALE=big"}).scale, 1.25);
}

// An empty address and "0" both read as 0, which counts as not set, so 2ec is the first to stick
// and 300 is ignored. Scale and frequency have no such guard: each later entry overwrites the
// earlier one.
TEST(ReadAdcSettings, FirstNonZeroAddressWinsLaterScaleWins) {
  AdcSettings settings = read({"ADC_IO=", "ADC_IO=0", "ADC_IO=2ec", "ADC_IO=300",
                               "ADC_SCALE=5", "ADC_SCALE=10", "ADC_FREQ=1", "ADC_FREQ=2"});
  EXPECT_EQ(settings.io_base, 748);
  EXPECT_DOUBLE_EQ(settings.scale, -10.0);
  EXPECT_DOUBLE_EQ(settings.frequency, 2.0);
}

TEST(ReadAdcSettings, RequestedBoardAndFamily) {
  // A requested board is kept, the other entries are not read.
  AdcSettings fixed = read({"ADC=DT2801", "ADC_IO=100", "ADC_SCALE=5"}, AdcBoard::Sbc16);
  // Had the entries been read, the address would be 0x100 and the scale would not be the board
  // default.
  EXPECT_EQ(fixed.board, AdcBoard::Sbc16);
  EXPECT_EQ(fixed.io_base, 0x220);
  EXPECT_DOUBLE_EQ(fixed.scale, 0.875);

  // A family request accepts only boards of that family; the entries are read.
  AdcSettings first = read({"ADC=DT2823", "ADC=DAS16", "ADC_IO=100"}, AdcBoard::FirstFamily);
  EXPECT_EQ(first.board, AdcBoard::Das16);
  EXPECT_EQ(first.io_base, 0x100);
  EXPECT_EQ(read({"ADC=DT2801", "ADC=ESS688"}, AdcBoard::SecondFamily).board, AdcBoard::Ess688);

  // Family request with no board of the family: the request's own resolution.
  AdcSettings second = read({}, AdcBoard::SecondFamily);
  EXPECT_EQ(common::adc_resolution(second), 16);
  EXPECT_DOUBLE_EQ(second.scale, 1.25);

  // A requested address wins over the entry.
  EXPECT_EQ(read({"ADC=DT2801", "ADC_IO=100"}, AdcBoard::None, 0x123).io_base, 0x123);
}

TEST(ReadAdcSettings, EntriesAreCutTo127Characters) {
  // "ADC_FREQ=" and 117 zeros make 126 characters; the 127th, "5", is the last one kept.
  const std::string frequency = "ADC_FREQ=" + std::string(117, '0') + "57";
  // Uncut, the frequency would read as 57. The board entry behind it shows that the cut tail does
  // not disturb the next entry.
  AdcSettings settings = read({frequency, "ADC=DT2823"});
  EXPECT_DOUBLE_EQ(settings.frequency, 5.0);
  EXPECT_EQ(settings.board, AdcBoard::Dt2823);
}

}  // namespace
