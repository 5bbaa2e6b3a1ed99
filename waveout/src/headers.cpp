// Text builders and the byte layouts of the written headers.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "layout.h"
#include "platform/run_time_error.h"

namespace waveout {

namespace {

// Decimals beyond this are not written; the headers use at most 9.
constexpr int max_decimals = 64;
// Integer digits of the largest double, a sign, a point and the decimals.
constexpr std::size_t number_text_size = 312 + max_decimals;

// Both text headers are padded to this fixed size, 512 words. The Sphere text also spells the
// number out in its second line, so the two must change together.
constexpr std::size_t text_header_bytes = 1024;
// 28 bytes: the last field is the 8-byte period at byte 20.
constexpr std::size_t morvane_header_words = 14;
constexpr std::int64_t morvane_max_count = 32767;
// The multiplier is a signed 16-bit field: 2^14 is its largest power of two
// whose padding also fits 16 bits.
constexpr std::int64_t morvane_max_multiplier = 16384;
// Header and data of a Morvane file together are padded to a multiple of this many words.
constexpr std::int64_t words_per_block = 512;

// The explicit length of 1 lets a NUL through as a character like any other; the view points at
// the parameter, which PutText copies before it returns.
std::size_t put_char(unsigned char* area, std::size_t position, std::size_t size, char c) {
  return PutText(area, position, size, std::string_view(&c, 1));
}

// Fixed-point text rounded to nearest (halves of the exact binary value to
// even, as printf's "%.*f"), without the sign of a negative zero.
std::size_t put_real(unsigned char* area, std::size_t position, std::size_t size, double value, int decimals) {
  char text[number_text_size];
  // The clamp is what makes the text fit: sign, 309 digits, point and 64 decimals come to 375
  // characters.
  decimals = std::clamp(decimals, 0, max_decimals);
  auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // The position stays put on failure, so the field keeps its key and terminator but has no value.
  if (error != std::errc{}) return position;
  const char* begin = text;
  // For example -0.0000001 with 6 decimals becomes "-0.000000" and is written as "0.000000".
  if (*begin == '-' && std::all_of(begin + 1, static_cast<const char*>(end),
                                   [](char c) { return c == '0' || c == '.'; }))
    ++begin;
  return PutText(area, position, size, std::string_view(begin, static_cast<std::size_t>(end - begin)));
}

std::size_t put_int(unsigned char* area, std::size_t position, std::size_t size, std::int64_t value) {
  // The longest 64-bit value takes 20 characters, sign included.
  char text[24];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc{}) return position;
  return PutText(area, position, size, std::string_view(text, static_cast<std::size_t>(end - text)));
}

// Stores the low byte first whatever the host's byte order. Higher bits are dropped silently, so
// callers must have checked the range.
void put_u16(unsigned char* at, std::uint32_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* at, std::uint32_t value) {
  put_u16(at, value & 0xFFFFu);
  put_u16(at + 2, value >> 16);
}

// Copies the bit pattern instead of casting the pointer, then stores the low half first to match
// put_u16 and put_u32.
void put_f64(unsigned char* at, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  put_u32(at, static_cast<std::uint32_t>(bits));
  put_u32(at + 4, static_cast<std::uint32_t>(bits >> 32));
}

// Headers are built in place at the start of the sample buffer, so pending samples must be flushed
// before a header is rebuilt, as rewrite_header does.
unsigned char* header_area(WaveOutFile& out) { return reinterpret_cast<unsigned char*>(out.buffer); }

// Time between stored frames, not source frames: 0.1 ms with decimation 4 gives 0.4 ms.
double file_period(const WaveOutFile& out) { return out.decimation * out.samplePeriodMs; }

// Puts 0x00 at byte 1022 and 0x1A at byte 1023. It runs after the fields because it overwrites
// whatever text reached that far.
void close_text_header(unsigned char* area) {
  put_u16(area + text_header_bytes - 2, 0x1A00);
}

void build_zarb(WaveOutFile& out, std::int64_t frames) {
  unsigned char* area = header_area(out);
  const std::size_t size = text_header_bytes;
  const char end = '\0';
  ClearHeader(area, size);
  // The length 7 takes in the literal's own NUL, which ends this entry as `end` ends the others.
  std::size_t at = PutText(area, 0, size, std::string_view("ZARB92", 7));
  at = PutIntField(area, at, size, "NSAMP=", frames, end);
  if (out.channelCount > 1) at = PutIntField(area, at, size, "NCHAN=", out.channelCount, end);
  at = PutIntField(area, at, size, "RES=", out.resolutionBits, end);
  at = PutRealField(area, at, size, "sample_ms=", file_period(out), 9, end);
  at = PutRealField(area, at, size, "start_ms=", out.startMs, 6, end);
  // Time of the last frame, hence frames - 1 intervals: 5 frames at 0.1 ms with decimation 2 and
  // start 0 stop at 0.8 ms.
  double stopMs = out.startMs + static_cast<double>(frames - 1) * out.samplePeriodMs * out.decimation;
  at = PutRealField(area, at, size, "stop_ms=", stopMs, 6, end);
  // The per-channel arrays are indexed from 1. With a single channel the CH= entry is left out, as
  // NCHAN= is above.
  for (int c = 1; c <= out.channelCount; ++c) {
    if (out.channelCount > 1) at = PutIntField(area, at, size, "CH=", c, end);
    at = PutText(area, at, size, "units_name=");
    at = PutText(area, at, size, out.unitsName[c]);
    at = put_char(area, at, size, end);
    at = PutRealField(area, at, size, "range=", out.range[c], 6, end);
    if (out.offset[c] != 0.0) at = PutRealField(area, at, size, "offset=", out.offset[c], 6, end);
  }
  close_text_header(area);
}

void build_sphere(WaveOutFile& out, std::int64_t frames) {
  unsigned char* area = header_area(out);
  const std::size_t size = text_header_bytes;
  const char end = '\n';
  ClearHeader(area, size);
  std::size_t at = PutText(area, 0, size, "NIST_1A\n   1024\n");
  at = PutText(area, at, size, "sample_n_bytes -i 2\n");
  at = PutText(area, at, size, "sample_byte_format -s2 01\n");
  at = PutIntField(area, at, size, "sample_count -i ", frames, end);
  // Zero decimals give whole hertz without a point, as an integer field needs: a period of 0.3 ms
  // is written as 3333. HeaderRoundingNote reports such a difference.
  at = PutRealField(area, at, size, "sample_rate -i ", 1000.0 / file_period(out), 0, end);
  at = PutIntField(area, at, size, "channel_count -i ", out.channelCount, end);
  at = PutIntField(area, at, size, "sample_sig_bits -i ", out.resolutionBits, end);
  PutText(area, at, size, "end_head\n");
  close_text_header(area);
}

// The count is stored as c samples times a power of two m; halving rounds
// up, so c * m >= frames and the surplus is written as zeros. False when no
// m up to the largest holds the frames.
bool morvane_count(std::int64_t frames, std::int64_t& count, std::int64_t& multiplier) {
  // 100001 frames become 50001 times 2, then 25001 times 4, which is 100004 and leaves a surplus
  // of 3. The surplus is always below the multiplier. After a false return the outputs are only
  // intermediate values.
  count = frames;
  multiplier = 1;
  while (count > morvane_max_count) {
    multiplier *= 2;
    count = (count + 1) / 2;
    if (multiplier > morvane_max_multiplier) return false;
  }
  return true;
}

void build_morvane(WaveOutFile& out, std::int64_t frames) {
  std::int64_t count = 0;
  std::int64_t multiplier = 1;
  if (!morvane_count(frames, count, multiplier))
    detail::refuse(out, "Morvane header: " + std::to_string(frames) + " frames exceed the largest count " +
                            std::to_string(morvane_max_count * morvane_max_multiplier),
                   EINVAL);
  std::int64_t stored = count * multiplier;
  std::int64_t pad = stored - frames;
  // Going on with 100001 frames: 14 + 100004 leaves 178 over a block, so 334 words join the
  // surplus of 3. Then 14 + 100001 + 337 is 196 whole blocks.
  std::int64_t rest = (static_cast<std::int64_t>(morvane_header_words) + stored) % words_per_block;
  if (rest != 0) pad += words_per_block - rest;
  // Finishing a file appends this many zero words after the samples. A header rebuilt for another
  // count replaces it, so padding must be read after the rebuild.
  out.padWords = pad;

  unsigned char* area = header_area(out);
  // Clears just the header's own 28 bytes; this also blanks the unused part of the units field,
  // where old samples may lie.
  std::memset(area, 0, morvane_header_words * 2);
  put_u16(area, 0xFFFFu);
  put_u16(area + 2, static_cast<std::uint32_t>(count));
  // The power of two makes up for resolutions below 16 bits: a range of 10 gives -10 at 12 bits
  // and -0.625 at 16 bits.
  put_f64(area + 4, -out.range[1] * std::ldexp(1.0, 16 - out.resolutionBits) / 16.0);
  const std::string& units = out.unitsName[1];
  // The units are a length byte and then text from byte 13. The multiplier starts at byte 18, so
  // max_units_chars must not exceed 5.
  std::size_t length = std::min<std::size_t>(units.size(), max_units_chars);
  area[12] = static_cast<unsigned char>(length);
  std::memcpy(area + 13, units.data(), length);
  put_u16(area + 18, static_cast<std::uint32_t>(multiplier));
  put_f64(area + 20, file_period(out));
}

struct RiffRates {
  std::uint32_t sampleRate;
  std::uint32_t byteRate;
};

// Shared by the early check at set-up and by build_riff, so both refuse the same periods. It reads
// decimation, samplePeriodMs and channelCount, which must be stored beforehand.
RiffRates riff_rates(const WaveOutFile& out) {
  const double rate = std::nearbyint(1000.0 / file_period(out));
  const std::uint64_t blockBytes = 2u * static_cast<std::uint64_t>(out.channelCount);
  // Written as !(in range) so that a NaN rate is refused too.
  if (!(rate >= 0.0 && rate <= 4294967295.0))
    detail::refuse(out, "RIFF header: sample period " + std::to_string(file_period(out)) +
                            " ms gives a sample rate outside 32 bits", EINVAL);
  // The conversion must follow the range check, because converting an out-of-range double to an
  // integer is undefined. The product below is formed in 64 bits so that an overflow can be seen.
  const auto sampleRate = static_cast<std::uint64_t>(rate);
  const std::uint64_t byteRate = sampleRate * blockBytes;
  if (byteRate > 0xFFFFFFFFu)
    detail::refuse(out, "RIFF header: byte rate " + std::to_string(byteRate) + " does not fit 32 bits", EINVAL);
  return {static_cast<std::uint32_t>(sampleRate), static_cast<std::uint32_t>(byteRate)};
}

void build_riff(WaveOutFile& out, std::int64_t frames) {
  const RiffRates rates = riff_rates(out);
  const std::uint64_t blockBytes = 2u * static_cast<std::uint64_t>(out.channelCount);
  const std::uint64_t dataBytes = static_cast<std::uint64_t>(frames) * blockBytes;
  // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the data. 1000
  // stereo frames give 4000 and 4036. It exceeds dataBytes, so one check covers both fields.
  const std::uint64_t riffBytes = 16 + 20 + dataBytes;
  if (riffBytes > 0xFFFFFFFFu)
    detail::refuse(out, "RIFF header: " + std::to_string(frames) + " frames do not fit 32-bit sizes", EINVAL);

  unsigned char* area = header_area(out);
  std::memcpy(area, "RIFF", 4);
  put_u32(area + 4, static_cast<std::uint32_t>(riffBytes));
  std::memcpy(area + 8, "WAVEfmt ", 8);
  put_u32(area + 16, 16);
  // Format tag 1 is plain PCM.
  put_u16(area + 20, 1);
  put_u16(area + 22, static_cast<std::uint32_t>(out.channelCount));
  put_u32(area + 24, rates.sampleRate);
  put_u32(area + 28, rates.byteRate);
  put_u16(area + 32, static_cast<std::uint32_t>(blockBytes));
  // 16 whatever the resolution, since set_up has the samples shifted left to fill the word.
  put_u16(area + 34, 16);
  std::memcpy(area + 36, "data", 4);
  put_u32(area + 40, static_cast<std::uint32_t>(dataBytes));
}

}  // namespace

// Returns an empty string when the header holds the exact value. For Morvane, call it after set-up
// and before the first WriteFrames, which counts frameCount down.
std::string HeaderRoundingNote(const WaveOutFile& out) {
  if (out.format == OutputFormat::Morvane && !out.headerDeferred) {
    std::int64_t count = 0, multiplier = 1;
    if (!morvane_count(out.frameCount, count, multiplier) || count * multiplier == out.frameCount) return {};
    return "the header counts " + std::to_string(count * multiplier) + " frames (" + std::to_string(count) +
           " times " + std::to_string(multiplier) + "): the " + std::to_string(count * multiplier - out.frameCount) +
           " after the " + std::to_string(out.frameCount) + " are zero frames";
  }
  // Only these two store a rate rounded to whole hertz; Zarb and Morvane store the period itself.
  if (out.format != OutputFormat::Riff && out.format != OutputFormat::Sphere) return {};
  const double rate = 1000.0 / file_period(out);
  const double stored = std::nearbyint(rate);
  // A period given to 9 decimals is a whole rate to within far less than this.
  if (!std::isfinite(rate) || std::fabs(stored - rate) <= 1e-6 * rate) return {};
  char text[160];
  std::snprintf(text, sizeof text, "the rate of %.7g Hz is stored as %.0f Hz, the whole hertz the header holds", rate,
                stored);
  return text;
}

// Describes the same cut that store_units makes, and is empty for formats whose headers built here
// carry no units.
std::string UnitsCutNote(OutputFormat format, std::string_view units) {
  if ((format != OutputFormat::Zarb && format != OutputFormat::Morvane) || units.size() <= max_units_chars) return {};
  return "the units \"" + std::string(units) + "\" are kept as \"" + std::string(units.substr(0, max_units_chars)) +
         "\", the " + std::to_string(max_units_chars) + " characters the header holds";
}

void ClearHeader(unsigned char* area, std::size_t size) { std::memset(area, 0, size); }

std::size_t PutText(unsigned char* area, std::size_t position, std::size_t size, std::string_view text) {
  // Once the area is full, later calls change nothing, so a chain of fields can ignore overflow;
  // the text is just cut. The test also keeps size - position from wrapping around.
  if (position >= size) return position;
  std::size_t count = std::min(text.size(), size - position);
  std::memcpy(area + position, text.data(), count);
  return position + count;
}

// The key brings its own separator, "=" or a space. Each part continues from the position the last
// one returned.
std::size_t PutRealField(unsigned char* area, std::size_t position, std::size_t size, std::string_view key,
                         double value, int decimals, char terminator) {
  position = PutText(area, position, size, key);
  position = put_real(area, position, size, value, decimals);
  return put_char(area, position, size, terminator);
}

std::size_t PutIntField(unsigned char* area, std::size_t position, std::size_t size, std::string_view key,
                        std::int64_t value, char terminator) {
  position = PutText(area, position, size, key);
  position = put_int(area, position, size, value);
  return put_char(area, position, size, terminator);
}

namespace detail {

// set_up uses this as the initial fill of the buffer, so samples start right after it; each value
// must match the bytes its builder writes.
int header_words(OutputFormat format) {
  switch (format) {
    case OutputFormat::Headerless: return 0;
    case OutputFormat::Zarb:
    case OutputFormat::Sphere: return static_cast<int>(text_header_bytes / 2);
    case OutputFormat::Morvane: return static_cast<int>(morvane_header_words);
    case OutputFormat::Riff: return 22;
    case OutputFormat::Edf: return 0;  // EDFlib writes it
  }
  return 0;
}

// A deferred header passes here twice: with 0 frames at set-up, to have its values checked, and
// with the real count at finish.
void build_header(WaveOutFile& out, std::int64_t frames) {
  switch (out.format) {
    case OutputFormat::Headerless: break;
    case OutputFormat::Zarb: build_zarb(out, frames); break;
    case OutputFormat::Sphere: build_sphere(out, frames); break;
    case OutputFormat::Morvane: build_morvane(out, frames); break;
    case OutputFormat::Riff: build_riff(out, frames); break;
    case OutputFormat::Edf: break;
  }
}

// The rates are dropped; only the refusal matters here.
void check_riff_rates(const WaveOutFile& out) { riff_rates(out); }

void refuse(const WaveOutFile& out, const std::string& what, int code) {
  platform::raise_run_time_error(what, out.file.name, code);
}

}  // namespace detail

}  // namespace waveout
