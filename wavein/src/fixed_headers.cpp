// The fixed binary headers: "CSRE40" (512 bytes), the native Morvane header
// (28 bytes), the six-word header (12 bytes), the 512-byte block header and the
// rate-and-count header (20 bytes). Each test looks at the first block only and
// decides before anything is set. Sizes are compared in 64 bits.
#include <cmath>

#include "reader.h"
#include "stream.h"

namespace wavein {

bool IsCsre40(const unsigned char* b) {
  const std::int16_t bits = LoadI16(b + 18);
  const std::int16_t offsetBinary = LoadI16(b + 20);
  const float rateKhz = LoadSingle(b + 22);
  return BytesEqual(b, "CSRE40\0\0", 8) && LoadI32(b + 8) > 0 && bits >= 1 && bits <= 16 &&
         (offsetBinary == 0 || offsetBinary == 1) && rateKhz > 0.0f;
}

void ReadCsre40(WaveInFile& in, HeaderArgs& args) {
  const unsigned char* b = BufferBytes(in);
  in.format = InputFormat::InCsre40;
  in.position = 256;
  in.resolutionBits = LoadI16(b + 18);
  in.framesLeft = LoadI32(b + 8);
  SetPeriodIfUnset(args, 1.0 / static_cast<double>(LoadSingle(b + 22)));
  // Offset binary: 2^(bits-1) is zero; for 16 bits that is -32768 in 16-bit wrap.
  if (LoadI16(b + 20) == 1) in.sampleOffset = static_cast<std::int16_t>(1 << (in.resolutionBits - 1));
}

// The count is stored as c × m with m a power of two; the file is padded to a
// multiple of 1024 bytes.
bool IsMorvane(const unsigned char* b, std::uint64_t fileBytes) {
  if (LoadI16(b) != -1 || fileBytes % 1024 != 0 || b[12] > 5) return false;
  const std::int64_t frames = static_cast<std::int64_t>(LoadI16(b + 2)) * LoadI16(b + 18);
  if (frames < 0) return false;
  const std::uint64_t least = 28 + 2 * static_cast<std::uint64_t>(frames);
  return least <= fileBytes && fileBytes < least + 1024;
}

void ReadMorvane(WaveInFile& in, HeaderArgs& args) {
  const unsigned char* b = BufferBytes(in);
  in.format = InputFormat::InMorvane;
  in.framesLeft = static_cast<std::int64_t>(LoadI16(b + 2)) * LoadI16(b + 18);
  in.position = 14;
  args.range = -16.0 * LoadDouble(b + 4);
  SetUnits(args, std::string_view(reinterpret_cast<const char*>(b + 13), b[12]));
  SetPeriodIfUnset(args, LoadDouble(b + 20));
}

bool IsSixWord(const unsigned char* b, std::uint64_t fileBytes) {
  return LoadI16(b) == 6 && LoadI16(b + 4) > 0 && LoadI16(b + 6) > 0 &&
         LoadU32(b + 8) == (fileBytes - 12) / 2;  // a count: over 2^31 on files above 4 GiB
}

void ReadSixWord(WaveInFile& in, HeaderArgs& args) {
  const unsigned char* b = BufferBytes(in);
  in.format = InputFormat::InSixWord;
  in.position = 6;
  in.resolutionBits = 16;
  in.fileChannels = LoadI16(b + 4);
  in.frameStride = in.fileChannels;
  in.framesLeft = static_cast<std::int64_t>(LoadU32(b + 8)) / in.fileChannels;
  SetPeriodIfUnset(args, LoadI16(b + 6) / 4000.0);  // quarter microseconds
}

namespace {

std::int64_t Block512Samples(const unsigned char* b) {
  return 256 * static_cast<std::int64_t>(LoadI16(b + 10)) + LoadI16(b + 22);
}

}  // namespace

bool IsBlock512(const unsigned char* b, std::uint64_t fileBytes) {
  const std::int16_t id = LoadI16(b + 124);
  const std::int16_t channels = LoadI16(b + 116);
  if (LoadI16(b + 10) <= 0 || LoadI16(b + 22) < 0 || channels <= 0 || LoadI16(b + 120) < 0 ||
      LoadI16(b + 122) <= 0 || (id != -29000 && id != -32000)) {
    return false;
  }
  const std::uint64_t least = 512 + 2 * static_cast<std::uint64_t>(Block512Samples(b));
  return fileBytes % 512 == 0 && least <= fileBytes && fileBytes < least + 512 &&
         Block512Samples(b) % channels == 0;
}

void ReadBlock512(WaveInFile& in, HeaderArgs& args) {
  const unsigned char* b = BufferBytes(in);
  in.format = InputFormat::InBlock512;
  in.position = 256;
  in.fileChannels = LoadI16(b + 116);
  in.frameStride = in.fileChannels;
  in.framesLeft = Block512Samples(b) / in.fileChannels;
  double period = 1000.0 / LoadI16(b + 122);
  // Past a few hundred powers of ten the period is 0 anyway.
  for (int e = LoadI16(b + 120); e > 0 && period > 0.0; --e) period /= 10.0;
  SetPeriodIfUnset(args, period);
}

bool IsRateCount(const unsigned char* b) {
  return LoadI32(b) > 0 && LoadI32(b + 4) > 0 && LoadU16(b + 16) == 0xABCD && LoadI16(b + 18) == 0;
}

void ReadRateCount(WaveInFile& in, HeaderArgs& args) {
  const unsigned char* b = BufferBytes(in);
  in.format = InputFormat::InRateCount;
  in.position = 10;
  in.resolutionBits = 16;
  in.framesLeft = LoadI32(b + 4);
  SetPeriodIfUnset(args, 1000.0 / LoadI32(b));
  in.onesComplement = true;
}

}  // namespace wavein
