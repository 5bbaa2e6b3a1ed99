// Reading from the middle of a recording, for programs that want a slice of
// it, and a larger buffer for long reads once the header is parsed.
#include <algorithm>
#include <cstring>

#include "reader.h"
#include "stream.h"

namespace wavein {

namespace {

// Formats whose frames lie at fixed distances in the stream, so that passing
// over frames is arithmetic on the position.
bool FramesAtFixedPlaces(const WaveInFile& in) {
  return in.format != InputFormat::InFormDs16 && in.format != InputFormat::InNamedChannels &&
         in.format != InputFormat::InEdf && in.riceFrameLength == 0 && in.repeatFactor <= 1;
}

}  // namespace

std::int64_t SkipFrames(WaveInFile& in, std::int64_t n) {
  if (n <= 0 || in.buffer == nullptr || in.format == InputFormat::InUnknown ||
      in.format == InputFormat::InBadChannel) {
    return 0;
  }
  if (FramesAtFixedPlaces(in)) {
    const std::int64_t m = std::min(n, std::max<std::int64_t>(in.framesLeft, 0));
    if (m == 0 || !DataRemains(in)) return 0;
    if (in.format == InputFormat::InRiff8) {
      const std::int64_t at = in.position * 2 + in.highByteNext + m * in.frameStride;
      in.position = at / 2;
      in.highByteNext = static_cast<int>(at % 2);
    } else {
      in.position += m * in.frameStride;
    }
    in.framesLeft -= m;
    RefillBuffer(in);  // past the block: seeks straight to the word named
    return m;
  }
  // Chunks, segments, EDF records, compressed data and repetition carry state from frame to
  // frame: they are read through.
  std::int16_t scratch[4096];
  const std::int64_t perCall = static_cast<std::int64_t>(sizeof scratch / sizeof scratch[0]) / in.channelsPerFrame;
  std::int64_t skipped = 0;
  while (skipped < n) {
    const std::int64_t got = ReadFrames(in, scratch, std::min(perCall, n - skipped));
    if (got == 0) break;
    skipped += got;
  }
  return skipped;
}

bool MoveToBuffer(WaveInFile& in, std::int16_t* buffer, std::size_t bufferBytes) {
  // The decoder sizes its runs by the buffer it started with.
  if (in.riceFrameLength > 0 || buffer == nullptr || bufferBytes / 2 < static_cast<std::size_t>(in.capacityWords)) {
    return false;
  }
  if (in.fillWords > 0) std::memmove(buffer, in.buffer, static_cast<std::size_t>(in.fillWords) * 2);
  in.buffer = buffer;
  in.capacityWords = static_cast<int>(std::min<std::size_t>(bufferBytes / 2, 1u << 30));
  return true;
}

}  // namespace wavein
