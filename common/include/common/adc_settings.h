#pragma once
// The A/D converter board named in the environment ("ADC=", "ADC_IO=",
// "ADC_SCALE=", "ADC_FREQ=").

#include <cstdint>

#include "common/environment.h"

namespace common {

enum class AdcBoard : std::uint8_t {
  None = 0,
  FirstFamily = 1,  // a caller's request: any board of the first family
  Dt2801A = 2,
  Dt2801 = 3,
  Dt2821 = 4,
  LabmasterDma = 5,
  Das16 = 6,
  Dash16 = 7,
  Das20 = 8,
  SecondFamily = 9,  // a caller's request: any board of the second family
  Dt2823 = 10,
  Acpa = 11,
  Sbc16 = 12,
  Das1616 = 13,
  Ess688 = 14,
};

struct AdcSettings {
  AdcBoard board = AdcBoard::None;
  std::uint16_t io_base = 0;  // port address; 0 = none
  double scale = 0.0;         // units-scale form of the board's range
  double frequency = 0.0;     // "ADC_FREQ=" or the board's default; 0 = none
};

AdcSettings read_adc_settings(const Environment& environment, AdcBoard requested = AdcBoard::None,
                              std::uint16_t requested_io_base = 0);
bool adc_second_family(const AdcSettings& settings);
int adc_resolution(const AdcSettings& settings);

}  // namespace common
