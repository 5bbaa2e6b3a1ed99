// Compressed sample data: Rice-coded values, a log-area-ratio predictor and
// de-emphasis. Filled in by the decoder's own work; until then no samples.
#include "wavein/wavein.h"

namespace wavein {

std::int64_t DecodeCompressed(WaveInFile&, std::int16_t*, std::int64_t) { return 0; }

}  // namespace wavein
