/*
 * Gives the size of one converter step: 12 bits make 1 << 4 = 16 sixteen-bit units.
 */
#include "common/calibration.h"

#include <algorithm>

namespace common {

std::int32_t resolution_power(int resolution) {
  int bits = std::clamp(resolution, 1, 16);
  return std::int32_t{1} << (16 - bits);
}

double units_per_step(int resolution, double range) {
  return resolution_power(resolution) * range / 65536.0;
}

}  // namespace common
