#include "common/calibration.h"

#include <gtest/gtest.h>

namespace {

TEST(Calibration, StepAndValueFollowResolutionRangeAndOffset) {
  struct Case {
    int resolution;
    double range;
    double offset;
    std::int16_t word;
    double value;
  };
  const Case cases[] = {
      {16, 20.0, 0.0, 16384, 5.0},       // a quarter of full scale
      {12, 10.0, 0.0, 2048, 5.0},        // a 12-bit word steps 16 times as far
      {16, 20.0, 1.5, -32768, -11.5},    // the offset is subtracted
      {0, 2.0, 0.0, 1, 1.0},             // below 1 bit counts as 1 bit
      {20, 65536.0, 0.0, -3, -3.0},      // above 16 bits counts as 16
  };
  for (const Case& c : cases) {
    double step = common::units_per_step(c.resolution, c.range);
    EXPECT_DOUBLE_EQ(common::physical_value(c.word, step, c.offset), c.value) << c.resolution << " bits";
  }
  EXPECT_EQ(common::resolution_power(12), 16);
}

}  // namespace
