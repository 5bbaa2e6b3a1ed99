#pragma once
// What a sample word stands for in the recording's units. lotrun answers a
// filter's "data_scale?" with units_per_step, writes ASCII output through
// physical_value, and the Python package converts with the same two calls, so
// every program of the toolset gives a word the same value.

#include <cstdint>

namespace common {

// 2 to the power (16 - resolution), the sample step of a word at that
// resolution; resolutions outside 1 to 16 bits count as the nearest of them.
std::int32_t resolution_power(int resolution);

// Units per sample step of a word at `resolution` bits when the full scale is
// `range` units.
double units_per_step(int resolution, double range);

// The physical value of a word: word times the step, less the offset.
inline double physical_value(std::int16_t word, double unitsPerStep, double offset) {
  return word * unitsPerStep - offset;
}

}  // namespace common
