// Sample delivery: the format readers, then the conversions and the repetition
// in the caller's array. All state lives in the record, so any sequence of
// request sizes gives the samples of one large request.
#include <algorithm>
#include <cstring>

#include "reader.h"
#include "stream.h"

namespace wavein {

std::int64_t CopyStridedWords(WaveInFile& in, std::int16_t* destination, std::int64_t n, int lead, int take,
                              int trail) {
  const std::int64_t stride = static_cast<std::int64_t>(lead) + take + trail;
  std::int64_t done = 0;
  while (done < n && DataRemains(in)) {
    // Frames whose words all lie in this block, without a test per word.
    const std::int64_t available = in.fillWords - in.position;
    std::int64_t whole = available >= lead + take ? (available - lead - take) / stride + 1 : 0;
    whole = std::min(whole, n - done);
    const std::int16_t* source = in.buffer + in.position + lead;
    std::int16_t* out = destination + done * take;
    if (take == 1 && stride == 2) {  // one channel of two: a constant stride the compiler vectorises
      for (std::int64_t f = 0; f < whole; ++f) out[f] = source[2 * f];
    } else if (take == 1) {
      for (std::int64_t f = 0; f < whole; ++f) out[f] = source[f * stride];
    } else {
      for (std::int64_t f = 0; f < whole; ++f) {
        std::memcpy(out + f * take, source + f * stride, static_cast<std::size_t>(take) * 2);
      }
    }
    done += whole;
    in.position += whole * stride;
    RefillBuffer(in);  // a skip past the block reads on from the word it names
    if (done >= n || !DataRemains(in)) break;
    if (in.fillWords - in.position >= lead + take) continue;

    // One frame across the end of the block.
    SkipWords(in, lead);
    if (ReadWords(in, destination + done * take, take) < take) break;  // cut off: not counted
    ++done;
    SkipWords(in, trail);
  }
  return done;
}

std::int64_t CopyFrames(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  if (in.frameStride == 1) return ReadWords(in, destination, n);
  return CopyStridedWords(in, destination, n, 0, in.channelsPerFrame, in.frameStride - in.channelsPerFrame);
}

namespace {

inline std::int16_t ByteSample(unsigned char byte) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((byte ^ 0x80u) << 8));  // (byte - 128) * 256
}

// The word stream drops an odd last byte of the file; a byte stream has a
// sample there. True when the stream stands at that byte.
bool AtOddLastByte(const WaveInFile& in) {
  return in.fileBytes % 2 == 1 && !DataRemains(in) &&
         (in.bufferStartWord + static_cast<std::uint64_t>(in.position)) * 2 + static_cast<std::uint64_t>(in.highByteNext) ==
             in.fileBytes - 1;
}

bool BytesRemain(const WaveInFile& in) { return DataRemains(in) || AtOddLastByte(in); }

// Moves the byte position of an InRiff8 stream on by `bytes`.
void AdvanceBytes(WaveInFile& in, std::int64_t bytes) {
  const std::int64_t at = in.highByteNext + bytes;
  in.position += at / 2;
  in.highByteNext = static_cast<int>(at % 2);
  RefillBuffer(in);
}

}  // namespace

std::int64_t CopyByteFrames(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  const std::int64_t take = in.channelsPerFrame;
  const std::int64_t stride = in.frameStride;  // bytes
  std::int64_t done = 0;
  while (done < n && BytesRemain(in)) {
    const unsigned char* bytes = BufferBytes(in);
    const std::int64_t at = in.position * 2 + in.highByteNext;
    const std::int64_t available = std::max<std::int64_t>(static_cast<std::int64_t>(in.fillWords) * 2 - at, 0);
    std::int64_t whole = available >= take ? (available - take) / stride + 1 : 0;
    whole = std::min(whole, n - done);
    // The byte source may alias anything; say it does not, so the loops vectorise.
    std::int16_t* __restrict out = destination + done * take;
    const unsigned char* __restrict source = bytes + at;
    if (take == 1 && stride == 1) {
      for (std::int64_t f = 0; f < whole; ++f) out[f] = ByteSample(source[f]);
    } else if (take == 1) {
      for (std::int64_t f = 0; f < whole; ++f) out[f] = ByteSample(source[f * stride]);
    } else {
      for (std::int64_t f = 0; f < whole; ++f) {
        for (std::int64_t c = 0; c < take; ++c) out[f * take + c] = ByteSample(source[f * stride + c]);
      }
    }
    done += whole;
    if (whole > 0) AdvanceBytes(in, whole * stride);
    if (done >= n || !BytesRemain(in)) break;
    if (static_cast<std::int64_t>(in.fillWords) * 2 - (in.position * 2 + in.highByteNext) >= take) continue;

    // One frame across the end of the block, a byte at a time.
    std::int64_t c = 0;
    for (; c < take && BytesRemain(in); ++c) {
      unsigned char byte = 0;
      if (DataRemains(in)) {
        byte = BufferBytes(in)[in.position * 2 + in.highByteNext];
      } else if (platform::read_at(in.file, in.fileBytes - 1, &byte, 1) < 1) {
        break;
      }
      destination[done * take + c] = ByteSample(byte);
      AdvanceBytes(in, 1);
    }
    if (c < take) break;  // cut off: not counted
    ++done;
    AdvanceBytes(in, stride - take);
  }
  return done;
}

namespace {

// One pass per conversion, each only when its field asks for it.
void Convert(const WaveInFile& in, std::int16_t* w, std::int64_t count) {
  if (in.swapBytes) {
    for (std::int64_t i = 0; i < count; ++i) {
      const auto u = static_cast<std::uint16_t>(w[i]);
      w[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 8) | (u << 8)));
    }
  }
  if (in.onesComplement) {
    for (std::int64_t i = 0; i < count; ++i) w[i] = static_cast<std::int16_t>(w[i] + (w[i] < 0 ? 1 : 0));
  }
  if (in.sampleOffset != 0) {
    const auto offset = static_cast<std::uint16_t>(in.sampleOffset);
    for (std::int64_t i = 0; i < count; ++i) {
      w[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(w[i]) - offset));
    }
  }
  if (in.justifyShift > 0) {
    for (std::int64_t i = 0; i < count; ++i) w[i] = static_cast<std::int16_t>(w[i] >> in.justifyShift);
  }
  if (in.leftShift > 0) {
    const int shift = std::min(in.leftShift, 16);
    for (std::int64_t i = 0; i < count; ++i) {
      w[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[i])) << shift));
    }
  }
  if (in.rightShift > 0) {
    const int shift = std::min(in.rightShift, 15);  // beyond 15 only the sign is left
    for (std::int64_t i = 0; i < count; ++i) w[i] = static_cast<std::int16_t>(w[i] >> shift);
  }
}

// Expands k samples into repeatFactor copies each, in place from the top down:
// every sample moves to a slot at or above its own index. Answers the slots
// filled (at most n); the copies that do not fit are owed to the next call.
std::int64_t Repeat(WaveInFile& in, std::int16_t* w, std::int64_t n, std::int64_t k) {
  const std::int64_t r = in.repeatFactor;
  std::int64_t total = k * r + in.repeatCarry;
  std::int64_t carry = 0;
  if (total > n) {
    carry = total - n;
    total = n;
  }
  std::int64_t slot = total;
  if (k > 0) {
    const std::int16_t last = w[k - 1];
    for (std::int64_t c = 0; c < r - carry; ++c) w[--slot] = last;
    if (r == 2) {  // the common doubling, a pair per store
      for (std::int64_t s = k - 2; s >= 0; --s) {
        slot -= 2;
        const auto v = static_cast<std::uint16_t>(w[s]);
        const std::uint32_t pair = v | (static_cast<std::uint32_t>(v) << 16);
        std::memcpy(w + slot, &pair, 4);
      }
    } else {
      for (std::int64_t s = k - 2; s >= 0; --s) {
        const std::int16_t v = w[s];
        slot -= r;
        for (std::int64_t c = 0; c < r; ++c) w[slot + c] = v;
      }
    }
  }
  while (slot > 0) w[--slot] = in.heldSample;
  if (total > 0) in.heldSample = w[total - 1];
  in.repeatCarry = static_cast<int>(carry);
  return total;
}

}  // namespace

std::int64_t ReadFrames(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  if (n <= 0 || in.buffer == nullptr || in.format == InputFormat::InUnknown ||
      in.format == InputFormat::InBadChannel) {
    return 0;
  }
  const bool named = in.format == InputFormat::InNamedChannels;
  std::int64_t m = n;
  if (in.repeatFactor > 1) m = n <= in.repeatCarry ? 0 : (n - 1 - in.repeatCarry) / in.repeatFactor + 1;
  if (!named) m = std::min(m, std::max<std::int64_t>(in.framesLeft, 0));

  std::int64_t k = 0;
  if (m > 0) {
    if (in.format == InputFormat::InFormDs16) {
      k = ReadFormChunks(in, destination, m);
    } else if (named) {
      k = ReadNamedSegments(in, destination, m);
    } else if (in.format == InputFormat::InEdf) {
      k = ReadEdfSamples(in, destination, m);
    } else if (in.format == InputFormat::InRiff8) {
      k = CopyByteFrames(in, destination, m);
    } else if (in.riceFrameLength > 0) {
      k = std::clamp<std::int64_t>(DecodeCompressed(in, destination, m), 0, m);
    } else {
      k = CopyFrames(in, destination, m);
    }
  }
  if (!named) in.framesLeft -= k;
  if (k > 0) Convert(in, destination, k * in.channelsPerFrame);
  if (in.repeatFactor <= 1) return k;
  return Repeat(in, destination, n, k);
}

}  // namespace wavein
