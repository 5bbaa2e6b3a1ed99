// The buffered word stream: block reads of the whole buffer, front to back.
#include "stream.h"

#include <algorithm>

namespace wavein {

void RefillBuffer(WaveInFile& in) {
  if (in.position < in.fillWords) return;
  const std::int64_t beyond = in.position - in.fillWords;  // words to pass over past the data
  in.bufferStartWord += static_cast<std::uint64_t>(in.position);
  in.position = 0;
  if (beyond > 0) {
    // A skip past the buffer (a long text header, a large chunk): go straight to
    // the word it names instead of reading the blocks in between. The file's own
    // position is the reference, so this holds whoever read the last block.
    const std::uint64_t target = platform::tell(in.file) + 2 * static_cast<std::uint64_t>(beyond);
    if (target >= in.fileBytes) {
      // Past the end: the file stays at its end, so no later read finds the
      // words that were skipped.
      platform::seek_to(in.file, in.fileBytes);
      in.fillWords = 0;
      return;
    }
    platform::seek_to(in.file, target);
  }
  const std::size_t got =
      platform::read_bytes(in.file, in.buffer, static_cast<std::size_t>(in.capacityWords) * 2);
  in.fillWords = static_cast<int>(got / 2);  // an odd last byte of the file is dropped
}

std::int64_t ReadWords(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  std::int64_t copied = 0;
  while (copied < n && DataRemains(in)) {
    const std::int64_t step = std::min<std::int64_t>(n - copied, in.fillWords - in.position);
    std::memcpy(destination + copied, in.buffer + in.position, static_cast<std::size_t>(step) * 2);
    copied += step;
    in.position += step;
    RefillBuffer(in);
  }
  return copied;
}

void SkipWords(WaveInFile& in, std::int64_t n) {
  if (n <= 0 || !DataRemains(in)) return;
  in.position += n;
  RefillBuffer(in);
}

bool ReadChunkHeader(WaveInFile& in, ChunkHeader& chunk) {
  std::int16_t words[4];
  if (ReadWords(in, words, 4) < 4) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(words);
  std::memcpy(chunk.id, bytes, 4);
  chunk.length = LoadU32(bytes + 4);
  return true;
}

}  // namespace wavein
