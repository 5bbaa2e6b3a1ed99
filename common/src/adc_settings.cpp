/*
 * Settles the converter board, its port address, scale and frequency from a request and the
 * environment. One pass over the entries names the board and collects the numbers; only after it
 * are the gaps filled, since the defaults depend on the board finally found. The scale is then
 * converted with that board's resolution, so that step must come last.
 */
#include "common/adc_settings.h"

#include <array>
#include <string_view>

#include "common/key_value.h"

namespace common {

namespace {

struct BoardEntry {
  std::string_view entry;
  AdcBoard board;
};

// Compared in this order; a board once set is never replaced.
constexpr std::array<BoardEntry, 7> first_family{{
    {"ADC=DT2801A", AdcBoard::Dt2801A},
    {"ADC=DT2801", AdcBoard::Dt2801},
    {"ADC=DT2821", AdcBoard::Dt2821},
    {"ADC=LABMASTERDMA", AdcBoard::LabmasterDma},
    {"ADC=DAS20", AdcBoard::Das20},
    {"ADC=DAS16", AdcBoard::Das16},
    {"ADC=DASH16", AdcBoard::Dash16},
}};

constexpr std::array<BoardEntry, 5> second_family{{
    {"ADC=ACPA", AdcBoard::Acpa},
    {"ADC=DT2823", AdcBoard::Dt2823},
    {"ADC=SBC16", AdcBoard::Sbc16},
    {"ADC=DAS1616", AdcBoard::Das1616},
    {"ADC=ESS688", AdcBoard::Ess688},
}};

template <std::size_t N>
void match_board(AdcBoard& board, std::string_view text, const std::array<BoardEntry, N>& table) {
  // The whole entry must be equal, so "ADC=DT2801A" cannot match "ADC=DT2801"; without a match the
  // board keeps its value.
  for (const BoardEntry& candidate : table) {
    if (text == candidate.entry) {
      board = candidate.board;
      return;
    }
  }
}

std::uint16_t default_io_base(AdcBoard board) {
  switch (board) {
    case AdcBoard::Dt2801A:
    case AdcBoard::Dt2801: return 0x2EC;
    case AdcBoard::Dt2821:
    case AdcBoard::Dt2823: return 0x240;
    case AdcBoard::LabmasterDma: return 0x710;
    case AdcBoard::Das16:
    case AdcBoard::Dash16:
    case AdcBoard::Das20:
    case AdcBoard::Das1616: return 0x300;
    case AdcBoard::Sbc16:
    case AdcBoard::Ess688: return 0x220;
    default: return 0;
  }
}

// Negative ranges end as positive scales, because read_adc_settings flips the sign.
double default_range(AdcBoard board) {
  switch (board) {
    case AdcBoard::Acpa:
    case AdcBoard::Ess688: return 7.0;
    case AdcBoard::Sbc16: return -7.0;
    default: return -20.0;
  }
}

}  // namespace

AdcSettings read_adc_settings(const Environment& environment, AdcBoard requested,
                              std::uint16_t requested_io_base) {
  AdcSettings settings;
  settings.board = requested;
  settings.io_base = requested_io_base;
  // Fixed before the loop from the request, so finding a board does not stop later entries from
  // being read; a request for a specific board ignores the environment.
  const bool read_entries = requested == AdcBoard::None || requested == AdcBoard::FirstFamily ||
                            requested == AdcBoard::SecondFamily;

  for (std::size_t i = 0; i < environment.entries.size(); ++i) {
    const std::string text = env_string(environment, i);
    if (settings.board == AdcBoard::None || settings.board == AdcBoard::FirstFamily)
      match_board(settings.board, text, first_family);
    if (settings.board == AdcBoard::None || settings.board == AdcBoard::SecondFamily)
      match_board(settings.board, text, second_family);
    if (read_entries) {
      // key_hex stores 0 for an empty value, so the first non-zero address wins.
      if (settings.io_base == 0) key_hex(settings.io_base, text, "ADC_IO=");
      // Unlike the address, a later match overwrites an earlier one; a malformed scale stores 0
      // and so gets the board's default below.
      key_double(settings.scale, text, "ADC_SCALE=");
      key_double(settings.frequency, text, "ADC_FREQ=");
    }
  }

  if (settings.io_base == 0) settings.io_base = default_io_base(settings.board);
  if (settings.scale == 0.0) settings.scale = default_range(settings.board);
  if (settings.frequency == 0.0 && settings.board == AdcBoard::Acpa) settings.frequency = 22.0;
  // The range as a units scale: the span of the board's words in 16-bit units.
  const int shift = 16 - adc_resolution(settings);
  // With the default range of -20, 12 bits give 20 * 16 / 16 = 20 and 16 bits give 20 * 1 / 16 =
  // 1.25.
  settings.scale = -settings.scale * static_cast<double>(1 << shift) / 16.0;
  return settings;
}

bool adc_second_family(const AdcSettings& settings) {
  // Depends on the numeric values of AdcBoard: renumbering the enum changes this test, and through
  // it adc_resolution.
  const auto code = static_cast<unsigned>(settings.board);
  return code >= 9 && code <= 14;
}

int adc_resolution(const AdcSettings& settings) {
  switch (settings.board) {
    case AdcBoard::Acpa:
    case AdcBoard::Sbc16:
    case AdcBoard::Ess688: return 15;
    default: return adc_second_family(settings) ? 16 : 12;
  }
}

}  // namespace common
