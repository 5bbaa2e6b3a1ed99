// Big-endian files of named channels: a 36-byte header, one 116-byte record per
// channel (name, start, interval, first segment descriptor), and segments of
// 16-bit big-endian samples whose descriptors recur every S bytes per channel.
#include <algorithm>
#include <string>

#include "reader.h"
#include "stream.h"

namespace wavein {
namespace {

constexpr unsigned char named_magic[4] = {0x59, 0xA6, 0x6A, 0x3C};
constexpr int record_words = 58;  // 116 bytes

// The name without blanks and zero bytes: "EMG 1" is found as "EMG1".
std::size_t CompactName(const unsigned char* name, char* out) {
  std::size_t length = 0;
  for (int i = 0; i < 20; ++i) {
    if (name[i] != ' ' && name[i] != 0) out[length++] = static_cast<char>(name[i]);
  }
  return length;
}

// A record's name with trailing blanks and zero bytes dropped.
std::string RecordName(const unsigned char* r) {
  std::size_t length = 20;
  while (length > 0 && (r[length - 1] == ' ' || r[length - 1] == 0)) --length;
  return std::string(reinterpret_cast<const char*>(r), length);
}

// A record's name and timing, for the info face.
void NoteRecord(WaveInfo& info, int number, const unsigned char* r, std::int64_t tick, double fileStartMs) {
  if (number > 4096) return;
  ChannelInfo& c = InfoChannel(info, number);
  c.label = RecordName(r);
  c.timingGiven = true;
  c.sampleMs = static_cast<double>(LoadBigI32(r + 28) * tick) / 1000.0;
  c.startMs = fileStartMs + static_cast<double>(LoadBigI32(r + 24) * tick) / 1000.0;
}

}  // namespace

bool IsNamedChannels(const unsigned char* b) {
  // Compared in 64 bits: a channel count that wraps 36 + 116 n is no match.
  return BytesEqual(b, reinterpret_cast<const char*>(named_magic), 4) &&
         static_cast<std::int64_t>(LoadBigI32(b + 28)) == 36 + 116 * static_cast<std::int64_t>(LoadBigI32(b + 24));
}

void ReadNamedHeader(WaveInFile& in, HeaderArgs& args) {
  const unsigned char* b = BufferBytes(in);
  const std::int64_t tick = LoadBigI32(b + 12);
  const std::int64_t startTicks = LoadBigI32(b + 16);
  const std::int32_t stride = LoadBigI32(b + 20);
  const std::int64_t channels = LoadBigI32(b + 24);

  std::string_view pattern = args.sequenceName;
  const bool prefix = !pattern.empty() && pattern[0] == '*';
  if (prefix) pattern.remove_prefix(1);
  std::int64_t chosen = pattern.empty() ? in.channel : 0;  // 0: chosen by name

  in.fileChannels = 1;  // the selected channel is delivered alone
  // Segments cannot be found with a stride below one word.
  if (stride < 2) {
    NoteRefusal(in, "named-channel file with a segment stride of " + std::to_string(stride) +
                   " bytes: its segments cannot be found");
    return;
  }

  in.position = 18;
  RefillBuffer(in);  // the first block may end with the file header
  in.resolutionBits = 16;
  in.swapBytes = true;
  in.frameStride = 1;
  in.firstChannel = 1;
  args.startMs = static_cast<double>(startTicks * tick) / 1000.0;
  const double fileStartMs = args.startMs;
  in.segmentWords = stride / 2;

  for (std::int64_t i = 1; i <= channels && DataRemains(in); ++i) {
    std::int16_t record[record_words];
    if (ReadWords(in, record, record_words) < record_words) break;
    const auto* r = reinterpret_cast<const unsigned char*>(record);
    if (args.info != nullptr) NoteRecord(*args.info, static_cast<int>(i), r, tick, fileStartMs);
    if (chosen == 0) {
      char name[20];
      std::size_t length = CompactName(r, name);
      if (prefix) length = std::min(length, pattern.size());
      if (std::string_view(name, length) == pattern) chosen = i;
    }
    if (chosen == i) {
      in.label = RecordName(r);
      args.sampleMs = static_cast<double>(LoadBigI32(r + 28) * tick) / 1000.0;
      args.startMs += static_cast<double>(LoadBigI32(r + 24) * tick) / 1000.0;
      in.skipToSegment = static_cast<std::uint32_t>(LoadBigI32(r + 32)) / 2;  // a byte offset
      in.segmentLeft = 0;
      in.previousSegment = 0;
      in.format = InputFormat::InNamedChannels;
    }
  }

  if (chosen < 1 || chosen > channels) {
    in.format = InputFormat::InBadChannel;
    if (chosen == 0) {
      NoteRefusal(in, "sequence " + std::string(args.sequenceName) + " not found among the file's " +
                     std::to_string(channels) + " channels");
    } else if (chosen < 1) {
      NoteRefusal(in, "channel " + std::to_string(chosen) + " asked: channels are counted from 1");
    } else {
      NoteRefusal(in, "channel " + std::to_string(chosen) + " asked, the file has " + std::to_string(channels));
    }
    return;
  }
  in.channel = static_cast<int>(chosen);
  in.previousSegment = 0;
  NextSegment(in);
  if (in.segmentLeft > 0) {
    in.format = InputFormat::InNamedChannels;
    const std::int64_t segments =
        (static_cast<std::int64_t>(in.fileBytes) - 36 - 8 * channels) / (2 * in.segmentWords);
    args.stopMs = args.startMs + args.sampleMs * static_cast<double>(in.segmentLeft) * static_cast<double>(segments);
  }
}

void NextSegment(WaveInFile& in) {
  SkipWords(in, in.skipToSegment);
  std::int16_t descriptor[4];
  ReadWords(in, descriptor, 4);
  if (!DataRemains(in)) {
    in.segmentLeft = 0;
    return;
  }
  const auto* d = reinterpret_cast<const unsigned char*>(descriptor);
  std::int64_t count = static_cast<std::int16_t>(LoadBigI32(d) & 0xFFFF);
  if (count < 0) count = in.previousSegment;
  in.segmentLeft = count;
  in.skipToSegment = in.segmentWords - 4 - in.segmentLeft;
  if (in.skipToSegment < 0) {
    // A count that would run past the stride: the previous segment's count.
    in.skipToSegment = in.segmentWords - 4 - in.previousSegment;
    in.segmentLeft = in.previousSegment;
  }
  in.previousSegment = in.segmentLeft;
}

std::int64_t ReadNamedSegments(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  std::int64_t done = 0;
  while (DataRemains(in) && done < n) {
    if (in.segmentLeft > 0) {
      const std::int64_t got = CopyFrames(in, destination + done, std::min(n - done, in.segmentLeft));
      in.segmentLeft -= got;
      done += got;
      if (in.segmentLeft > 0 && !DataRemains(in) && in.notice.empty()) {
        // A format without a count: a cut file shows only here.
        in.notice = "the file ends inside a segment of channel " + std::to_string(in.channel) + ": " +
                    std::to_string(in.previousSegment - in.segmentLeft) + " of its " +
                    std::to_string(in.previousSegment) + " samples are there";
      }
    } else {
      NextSegment(in);
    }
  }
  return done;
}

}  // namespace wavein
