#pragma once
// Internals of the compressed-data decoder, for its tests and benchmark.
//
// The stream is Rice-coded: frames of riceFrameLength values, each frame led
// by a 4-bit parameter k; a value is k low bits then its quotient in unary
// (zeros closed by a one), all least significant bit first in little-endian
// 16-bit words.

#include <cstdint>

#include "wavein/wavein.h"

namespace wavein {

// Scratch history of the synthesis: the predictor's P values and up to this
// many new ones behind them before the last P move back to the front.
inline constexpr int synthesis_run = 512;

// Decodes up to n signed values (at most maxRun) from the stream at
// position/bitPosition, keeping the Rice frame bookkeeping; slides the buffer
// window first so that 2 x maxRun words stay ahead while the file lasts.
// A value cut off by the end of the file is dropped and the stream is then
// consumed to its end. Answers the values decoded.
std::int64_t ReadRiceValues(WaveInFile& in, std::int16_t* destination, std::int64_t n);

// The same values by the careful decoder alone (bounds tested at every word);
// the reference that the fast decoder is checked against.
std::int64_t ReadRiceValuesCarefully(WaveInFile& in, std::int16_t* destination, std::int64_t n);

// p[1..order] hold log area ratios on entry and the direct-form predictor on
// exit; p[0] becomes 1.
void LarToPredictor(float* p, int order);

}  // namespace wavein
