// RIFF WAVE: PCM in 16-bit words or in bytes. Two walks over the chunks from
// byte 12: the first finds an acceptable "fmt " chunk, the second the "data"
// chunk after it.
#include <algorithm>
#include <string>

#include "reader.h"
#include "stream.h"

namespace wavein {
namespace {

constexpr std::uint16_t tag_pcm = 1;
constexpr std::uint16_t tag_extensible = 0xFFFE;
// Bytes 2 to 15 of the KSDATAFORMAT_SUBTYPE_PCM GUID; bytes 0-1 hold the tag.
constexpr unsigned char pcm_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct Fmt {
  bool complete = false;          // the body was there to the end of what is read
  std::uint16_t subFormat = 0;    // EXTENSIBLE: the sub-format's tag
  std::uint16_t tag = 0;
  std::int16_t channels = 0;
  std::int32_t samplesPerSecond = 0;
  std::uint16_t blockAlign = 0;
  std::int16_t bits = 0;
};

bool Acceptable(const Fmt& f) {
  if (f.tag != tag_pcm || f.channels <= 0 || f.samplesPerSecond <= 0 || f.bits <= 0) return false;
  const int channels = f.channels;
  return (f.blockAlign == 2 * channels && f.bits <= 16) || (f.blockAlign == channels && f.bits <= 8);
}

std::string TagName(std::uint16_t tag) {
  switch (tag) {
    case 0x0002: return " (ADPCM)";
    case 0x0003: return " (IEEE float)";
    case 0x0006: return " (A-law)";
    case 0x0007: return " (mu-law)";
    case 0x0011: return " (IMA ADPCM)";
    case 0x0031: return " (GSM 6.10)";
    case 0x0055: return " (MPEG layer 3)";
    default: return "";
  }
}

// Why an unacceptable "fmt " chunk is refused, checked in the order of Acceptable.
std::string FmtReason(const Fmt& f, std::uint32_t length, std::uint16_t storedTag) {
  const std::string only = ": only 16-bit and 8-bit PCM are read";
  if (!f.complete) return "RIFF WAVE whose fmt chunk is cut short by the end of the file";
  if (storedTag == tag_extensible && f.tag != tag_pcm) {
    if (length < 40) {
      return "RIFF WAVE EXTENSIBLE with a fmt chunk of " + std::to_string(length) + " bytes: its sub-format needs 40";
    }
    return "RIFF WAVE EXTENSIBLE with sub-format " + std::to_string(f.subFormat) + TagName(f.subFormat) + only;
  }
  if (f.tag != tag_pcm) return "RIFF WAVE with format tag " + std::to_string(f.tag) + TagName(f.tag) + only;
  if (f.channels <= 0) return "RIFF WAVE with " + std::to_string(f.channels) + " channels";
  if (f.samplesPerSecond <= 0) return "RIFF WAVE with a sampling rate of " + std::to_string(f.samplesPerSecond);
  if (f.bits <= 0 || f.bits > 16) {
    return "RIFF WAVE with " + std::to_string(f.bits) + "-bit samples: only 8 and 16 bits are read";
  }
  const int per = f.bits <= 8 ? 1 : 2;
  return "RIFF WAVE with block align " + std::to_string(f.blockAlign) + " for " + std::to_string(f.channels) +
         (f.channels == 1 ? " channel" : " channels") + " of " + std::to_string(f.bits) + " bits (" +
         std::to_string(per * f.channels) + " expected)";
}

// Reads the body of a "fmt " chunk of `length` bytes (at least 16) and leaves
// the stream at the next chunk. WAVE_FORMAT_EXTENSIBLE with a PCM sub-format,
// as written for multichannel PCM, counts as tag 1.
Fmt ReadFmtBody(WaveInFile& in, std::uint32_t length) {
  std::int16_t words[20] = {};
  const auto* b = reinterpret_cast<const unsigned char*>(words);
  Fmt f;
  if (ReadWords(in, words, 8) < 8) return f;
  f.complete = true;
  f.tag = LoadU16(b);
  f.channels = LoadI16(b + 2);
  f.samplesPerSecond = LoadI32(b + 4);
  f.blockAlign = LoadU16(b + 12);
  f.bits = LoadI16(b + 14);
  std::uint32_t used = 16;
  if (f.tag == tag_extensible) {
    f.tag = 0;
    if (length >= 40 && ReadWords(in, words + 8, 12) < 12) f.complete = false;
    if (length >= 40 && f.complete) {
      used = 40;
      f.subFormat = LoadU16(b + 24);
      if (LoadU16(b + 24) == tag_pcm && BytesEqual(b + 26, reinterpret_cast<const char*>(pcm_guid_tail), 14)) {
        f.tag = tag_pcm;
      }
    }
  }
  if (length > used) SkipWords(in, ChunkBodyWords(length - used));
  return f;
}

}  // namespace

void ReadRiffHeader(WaveInFile& in, HeaderArgs& args) {
  in.position = 6;
  RefillBuffer(in);  // the first block may end with the signature
  ChunkHeader chunk{};
  Fmt fmt;
  bool accepted = false;
  NoteRefusal(in, "RIFF WAVE without a fmt chunk");
  while (!accepted && DataRemains(in)) {
    if (!ReadChunkHeader(in, chunk)) return;
    if (BytesEqual(chunk.id, "fmt ", 4) && chunk.length >= 16) {
      const std::uint16_t storedTag = DataRemains(in) ? LoadU16(BufferBytes(in) + 2 * in.position) : 0;
      fmt = ReadFmtBody(in, chunk.length);
      accepted = Acceptable(fmt);
      if (!accepted) NoteRefusal(in, FmtReason(fmt, chunk.length, storedTag));
    } else {
      if (BytesEqual(chunk.id, "fmt ", 4)) {
        NoteRefusal(in, "RIFF WAVE with a fmt chunk of " + std::to_string(chunk.length) + " bytes (16 needed)");
      }
      SkipWords(in, ChunkBodyWords(chunk.length));
    }
  }
  if (!accepted) return;

  // A "data" chunk before the accepted "fmt " is never found.
  for (;;) {
    if (!DataRemains(in) || !ReadChunkHeader(in, chunk)) {  // no data: not a waveform
      NoteRefusal(in, "RIFF WAVE without a data chunk after its fmt chunk");
      return;
    }
    if (BytesEqual(chunk.id, "data", 4)) break;
    SkipWords(in, ChunkBodyWords(chunk.length));
  }

  const int channels = fmt.channels;
  if (fmt.blockAlign / channels == 1 && fmt.bits <= 8) {
    in.format = InputFormat::InRiff8;
    in.resolutionBits = fmt.bits + 8;
    in.highByteNext = 0;
  } else {
    in.format = InputFormat::InRiff16;
    in.resolutionBits = fmt.bits;
  }
  // A sample of fewer bits than its container fills the container's high bits
  // (a byte sample is delivered in the high byte of its word): its value at
  // its resolution is the word shifted down.
  in.justifyShift = 16 - in.resolutionBits;
  in.fileChannels = channels;
  in.frameStride = channels;
  SetPeriodIfUnset(args, 1000.0 / fmt.samplesPerSecond);

  // Streaming writers leave the length 0 or 0xFFFFFFFF, and a cut file claims
  // more than it holds: the bytes present decide. Past 4 GiB the 32-bit length
  // is 0xFFFFFFFF or has wrapped (the bytes present are it plus a multiple of
  // 4 GiB): the samples run to the end of the file there too.
  const std::uint64_t dataStart = (in.bufferStartWord + static_cast<std::uint64_t>(in.position)) * 2;
  const std::uint64_t present = in.fileBytes > dataStart ? in.fileBytes - dataStart : 0;
  std::uint64_t length = chunk.length;
  constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
  const bool wrapped = present >= four_gib && length < present && (present - length) % four_gib == 0;
  if (wrapped) {
    in.notice = "data chunk length " + std::to_string(length) + " with " + std::to_string((present - length) >> 30) +
                " GiB more after it (a 32-bit length that wrapped): the samples run to the end of the file";
    length = present;
  } else if (length == 0 || length == 0xFFFFFFFFu || length > present) {
    if (length != 0 && length != 0xFFFFFFFFu) {
      in.notice = "data chunk announced beyond the end of the file (cut at " + GroupDigits(in.fileBytes) + " bytes)";
    } else if (present > 0) {
      in.notice = "data chunk length " + std::to_string(length) +
                  " (a streaming writer's): the samples run to the end of the file";
    }
    length = present;
  }
  in.framesLeft = static_cast<std::int64_t>(length / fmt.blockAlign);
}

}  // namespace wavein
