// "FORM"/"DS16" files: a header chunk ("HEDR" for two channels, "HDR8" for
// eight) and data chunks of one channel each ("SDA_", "SD_B", "SD_2" ... "SD_7")
// or of channels 1 and 2 interleaved ("SDAB"), found while samples are read.
#include <algorithm>
#include <string>

#include "reader.h"
#include "stream.h"

namespace wavein {
namespace {

constexpr const char* channel_chunk[9] = {"", "SDA_", "SD_B", "SD_2", "SD_3", "SD_4", "SD_5", "SD_6", "SD_7"};

// Frames of channel `c` that the data chunks after byte `from` hold, each
// chunk counted only as far as the file goes: a header's count is limited by
// this, as every other format's count is by the bytes present.
std::int64_t HeldFrames(WaveInFile& in, std::uint64_t from, int c) {
  std::int64_t frames = 0;
  std::uint64_t at = from;
  while (at + 8 <= in.fileBytes) {
    unsigned char header[8];
    if (platform::read_at(in.file, at, header, 8) < 8) break;
    const std::uint64_t length = LoadU32(header + 4);
    at += 8;
    const std::uint64_t present = std::min<std::uint64_t>(length, in.fileBytes - at);
    if (c >= 1 && c <= 8 && BytesEqual(header, channel_chunk[c], 4)) {
      frames += static_cast<std::int64_t>(present / 2);
    } else if ((c == 1 || c == 2) && BytesEqual(header, "SDAB", 4)) {
      frames += static_cast<std::int64_t>(present / 4);
    }
    at += length + (length & 1);  // a chunk of odd length is padded to even
  }
  return frames;
}

}  // namespace

void ReadFormHeader(WaveInFile& in, HeaderArgs& args) {
  in.position = 6;
  RefillBuffer(in);  // the first block may end with the signature
  ChunkHeader chunk{};
  NoteRefusal(in, "FORM/DS16 without a HEDR or HDR8 header chunk");
  while (DataRemains(in)) {
    if (!ReadChunkHeader(in, chunk)) return;
    const bool hedr = BytesEqual(chunk.id, "HEDR", 4);
    const bool hdr8 = BytesEqual(chunk.id, "HDR8", 4);
    if (!hedr && !hdr8) {
      SkipWords(in, ChunkBodyWords(chunk.length));
      continue;
    }
    // The body is taken as exactly 32 or 44 bytes, whatever the length says.
    std::int16_t body[22] = {};
    const int bodyWords = hedr ? 16 : 22;
    if (ReadWords(in, body, bodyWords) < bodyWords) {  // cut short: undecided
      NoteRefusal(in, std::string("FORM/DS16 whose ") + (hedr ? "HEDR" : "HDR8") + " chunk is cut short by the end of the file");
      return;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(body);
    const int c = in.channel;
    const int slots = hedr ? 2 : 8;
    auto peak = [b](int k) { return LoadI16(b + 28 + 2 * (k - 1)); };
    int highest = 0;  // highest channel with a peak >= 0
    for (int k = 1; k <= slots; ++k) {
      if (peak(k) >= 0) highest = k;
      if (args.info != nullptr) {
        ChannelInfo& info = InfoChannel(*args.info, k);
        info.peakGiven = true;
        info.peak = peak(k);
      }
    }
    if (c < 1 || c > slots || peak(c) < 0) {
      in.format = InputFormat::InBadChannel;
      if (c < 1) {
        NoteRefusal(in, "channel " + std::to_string(c) + " asked: channels are counted from 1");
      } else if (c > slots) {
        NoteRefusal(in, "channel " + std::to_string(c) + " asked, the file has " + std::to_string(std::max(highest, 1)));
      } else {
        NoteRefusal(in, "channel " + std::to_string(c) + " asked, absent from the file (its peak is " +
                       std::to_string(peak(c)) + ")");
      }
      return;
    }
    in.fileChannels = hedr ? (peak(2) >= 0 ? 2 : 1) : std::max(highest, 1);
    in.format = InputFormat::InFormDs16;
    in.resolutionBits = 16;
    const std::uint64_t dataStart = 2 * (in.bufferStartWord + static_cast<std::uint64_t>(in.position));
    const std::int64_t announced = LoadU32(b + 24);  // samples per channel
    const std::int64_t held = HeldFrames(in, dataStart, c);
    if (announced > held) {
      in.notice = "the header announces " + GroupDigits(static_cast<std::uint64_t>(announced)) +
                  " frames, the file holds " + GroupDigits(static_cast<std::uint64_t>(held));
    }
    in.framesLeft = std::min(announced, held);
    const std::int32_t rate = LoadI32(b + 20);
    if (rate > 0) SetPeriodIfUnset(args, 1000.0 / rate);  // a rate of 0 leaves the period to the host
    in.frameStride = 1;
    in.firstChannel = 1;
    in.chunkSamplesLeft = 0;
    in.chunkTailWords = 0;
    return;
  }
}

std::int64_t ReadFormChunks(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  std::int64_t done = 0;
  while (DataRemains(in) && done < n) {
    if (in.chunkSamplesLeft > 0) {
      const std::int64_t want = std::min(n - done, in.chunkSamplesLeft);
      // An interleaved chunk is read frame by frame from the start of each pair,
      // so its end is reached exactly, without stepping back over a refill.
      const std::int64_t got = in.frameStride == 1
                                   ? CopyFrames(in, destination + done, want)
                                   : CopyStridedWords(in, destination + done, want, in.firstChannel - 1, 1,
                                                      in.frameStride - in.firstChannel);
      in.chunkSamplesLeft -= got;
      done += got;
      continue;
    }
    // Between chunks: pass the rest of the last one (odd byte, pad byte), then
    // read the next header.
    SkipWords(in, in.chunkTailWords);
    in.chunkTailWords = 0;
    in.firstChannel = 1;
    in.frameStride = 1;
    ChunkHeader chunk{};
    if (!DataRemains(in) || !ReadChunkHeader(in, chunk)) break;
    const std::int64_t bodyWords = ChunkBodyWords(chunk.length);
    const int c = in.channel;
    if (c >= 1 && c <= 8 && BytesEqual(chunk.id, channel_chunk[c], 4)) {
      in.chunkSamplesLeft = chunk.length / 2;
      in.chunkTailWords = bodyWords - in.chunkSamplesLeft;
    } else if (BytesEqual(chunk.id, "SDAB", 4) && (c == 1 || c == 2)) {
      in.frameStride = 2;
      in.firstChannel = c;
      in.chunkSamplesLeft = chunk.length / 4;
      in.chunkTailWords = bodyWords - 2 * in.chunkSamplesLeft;
    } else {
      SkipWords(in, bodyWords);
    }
  }
  return done;
}

}  // namespace wavein
