#pragma once
// The buffered word stream under every reader: the file as 16-bit
// little-endian words seen through the caller's buffer, and typed loaders for
// the header fields found in it. The compressed decoder includes this too.
//
// Invariants: 0 <= fillWords <= capacityWords; data remains while
// position < fillWords. position may lie beyond fillWords between a skip and
// the refill that follows it; RefillBuffer then reads on from that word of the
// file, however far away it is.

#include <cstdint>
#include <cstring>

#include "wavein/wavein.h"

namespace wavein {

inline bool DataRemains(const WaveInFile& in) { return in.position < in.fillWords; }

// When position >= fillWords: the next block of the file, starting at the word
// that position names, replaces the buffer and position becomes 0. At the end of
// the file fillWords becomes 0. Otherwise nothing.
void RefillBuffer(WaveInFile& in);

// Copies up to n words, refilling as needed; answers the words copied (fewer
// only at the end of the data).
std::int64_t ReadWords(WaveInFile& in, std::int16_t* destination, std::int64_t n);

// Passes over n words of the stream (nothing when n <= 0 or no data remains).
void SkipWords(WaveInFile& in, std::int64_t n);

// Bytes of the buffer, for header fields.
inline const unsigned char* BufferBytes(const WaveInFile& in) {
  return reinterpret_cast<const unsigned char*>(in.buffer);
}

// Typed loaders; the caller has checked that the bytes are there.
inline std::uint16_t LoadU16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t LoadI16(const unsigned char* p) { return static_cast<std::int16_t>(LoadU16(p)); }
inline std::uint32_t LoadU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int32_t LoadI32(const unsigned char* p) { return static_cast<std::int32_t>(LoadU32(p)); }
inline std::uint32_t SwapLong(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// Big-endian 32-bit fields of the named-channel format.
inline std::int32_t LoadBigI32(const unsigned char* p) { return static_cast<std::int32_t>(SwapLong(LoadU32(p))); }
inline float LoadSingle(const unsigned char* p) {
  std::uint32_t bits = LoadU32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline double LoadDouble(const unsigned char* p) {
  std::uint64_t bits = static_cast<std::uint64_t>(LoadU32(p)) | (static_cast<std::uint64_t>(LoadU32(p + 4)) << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline bool BytesEqual(const unsigned char* p, const char* text, std::size_t n) {
  return std::memcmp(p, text, n) == 0;
}

// A chunk header: 4-byte identifier and 32-bit length, read from the stream.
struct ChunkHeader {
  unsigned char id[4];
  std::uint32_t length;  // bytes of body, unsigned: 0xFFFFFFFF is a length, not -1
};

// Reads the next chunk header; false when the data ends first.
bool ReadChunkHeader(WaveInFile& in, ChunkHeader& chunk);
// Words from the start of a chunk body to the next chunk: odd lengths pad to even.
inline std::int64_t ChunkBodyWords(std::uint32_t length) { return (static_cast<std::int64_t>(length) + 1) / 2; }

}  // namespace wavein
