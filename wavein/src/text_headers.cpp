// The two text headers, "ZARB92" and NIST SPHERE: lines of key-and-value text
// at the start of the file, parsed in place in the first buffer with one key
// table for both kinds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/key_value.h"
#include "reader.h"
#include "stream.h"

namespace wavein {
namespace {

constexpr std::size_t max_line = 255;
constexpr unsigned char ctrl_z = 26;

// Walks the header text a line at a time. A line ends at CR, CR LF, LF or a
// zero byte; the text ends at a zero byte or Ctrl-Z where a line would begin,
// at a Ctrl-Z anywhere, and at the end of the data in the buffer.
struct LineCursor {
  const unsigned char* text;
  std::size_t size;
  std::size_t at = 0;
  bool ended = false;
};

bool NextLine(LineCursor& c, char* line, std::size_t& length) {
  length = 0;
  if (c.ended || c.at >= c.size || c.text[c.at] == 0 || c.text[c.at] == ctrl_z) {
    c.ended = true;
    return false;
  }
  while (c.at < c.size) {
    const unsigned char ch = c.text[c.at++];
    if (ch == '\n' || ch == 0) return true;
    if (ch == '\r') {
      if (c.at < c.size && c.text[c.at] == '\n') ++c.at;
      return true;
    }
    if (ch == ctrl_z) {
      c.ended = true;
      return true;
    }
    if (length < max_line) line[length++] = static_cast<char>(ch);
  }
  return true;
}

// "sample_coding -s3 pcm": the value after the field's size.
bool SphereCoding(std::string_view line, std::string_view& coding) {
  std::string_view rest;
  if (!common::key_value(line, "sample_coding -s", rest)) return false;
  std::size_t i = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
  if (i < rest.size() && rest[i] == ' ') ++i;
  coding = rest.substr(i);
  return true;
}

// True when the header's lines run to the end of `size` bytes without the
// empty line (or SPHERE's "end_head") that ends them.
bool TextRunsPast(const unsigned char* text, std::size_t size, InputFormat kind) {
  LineCursor cursor{text, size};
  char line[max_line];
  std::size_t length = 0;
  while (NextLine(cursor, line, length)) {
    const std::string_view l(line, length);
    if (l.empty() || (kind == InputFormat::InSphere && l == "end_head")) return false;
  }
  return cursor.at >= size;
}

// A header's size is a 16-bit count of bytes: its text never runs further.
constexpr std::size_t max_header_text = 65536;

// The header's size in bytes: its last "HDR=" line, else 1024.
std::size_t HeaderSize(const unsigned char* text, std::size_t size) {
  LineCursor cursor{text, size};
  char line[max_line];
  std::size_t length = 0;
  std::uint16_t bytes = 1024;
  std::int16_t i16 = 0;
  while (NextLine(cursor, line, length) && length > 0) {
    if (common::key_int(i16, std::string_view(line, length), "HDR=")) bytes = static_cast<std::uint16_t>(i16);
  }
  return bytes;
}

double RoundHalfEven(double x) { return std::nearbyint(x); }

// Channel blocks above this number are not listed (a header of a few KiB
// cannot describe more channels anyway).
constexpr int max_info_blocks = 1024;

// A "CH=" block's own units, range and offset, for the info face.
void NoteBlockItem(WaveInfo& info, int block, std::string_view line) {
  std::string_view value;
  double real = 0.0;
  if (common::key_value(line, "units_name=", value)) {
    ChannelInfo& c = InfoChannel(info, block);
    c.units.assign(value.substr(0, 127));
    c.unitsGiven = true;
  } else if (common::key_double(real, line, "range=")) {
    ChannelInfo& c = InfoChannel(info, block);
    c.range = real;
    c.rangeGiven = true;
  } else if (common::key_double(real, line, "offset=")) {
    ChannelInfo& c = InfoChannel(info, block);
    c.offset = real;
    c.offsetGiven = true;
  }
}

}  // namespace

std::string HeaderLine(const unsigned char* text, std::size_t size, int n) {
  LineCursor cursor{text, size};
  char line[max_line];
  std::size_t length = 0;
  for (int i = 1; i <= n; ++i) {
    if (!NextLine(cursor, line, length)) return {};
  }
  return std::string(line, length);
}

void ParseTextHeader(WaveInFile& in, HeaderArgs& args, InputFormat kind) {
  in.format = kind;
  std::uint16_t headerBytes = 1024;
  double headerPeriod = 0.0;
  int block = 0;  // "CH=" block in force; 0 before the first, which applies to every channel
  bool codingIsPcm = true;
  std::string coding;  // the SPHERE sample_coding, for the reason
  std::int16_t sampleBytes = 2;

  // The first block is as large as the caller's buffer: lines past it are read
  // from the file, so that every caller sees the same header.
  const unsigned char* source = BufferBytes(in);
  std::size_t sourceBytes = args.bytesRead;
  std::vector<unsigned char> whole;
  if (sourceBytes < max_header_text && in.fileBytes > sourceBytes && TextRunsPast(source, sourceBytes, kind)) {
    whole.resize(static_cast<std::size_t>(std::min<std::uint64_t>(in.fileBytes, max_header_text)));
    whole.resize(platform::read_at(in.file, 0, whole.data(), whole.size()));
    whole.resize(std::min(whole.size(), std::max(sourceBytes, HeaderSize(whole.data(), whole.size()))));  // no samples
    source = whole.data();
    sourceBytes = whole.size();
  }
  LineCursor cursor{source, sourceBytes};
  char text[max_line];
  std::size_t length = 0;
  while (NextLine(cursor, text, length)) {
    std::string_view line(text, length);
    if (kind == InputFormat::InSphere && line == "end_head") line = {};
    if (line.empty()) break;
    if (line == "sample_byte_format -s2 10") in.swapBytes = true;

    std::int16_t i16 = 0;
    std::int32_t i32 = 0;
    double real = 0.0;
    float single = 0.0f;
    std::string_view value;
    const bool ownBlock = block == 0 || block == in.channel;

    if (common::key_long(i32, line, "sample_count -i ")) in.framesLeft = i32;
    if (kind == InputFormat::InZarb && common::key_long(i32, line, "NSAMP=")) args.announcedFrames = i32;
    if (common::key_int(i16, line, "sample_sig_bits -i ")) in.resolutionBits = i16;
    if (common::key_int(i16, line, "channel_count -i ")) in.fileChannels = i16;
    if (args.sampleMs == 0.0 && common::key_double(real, line, "sample_rate -i ") && real > 0.0) {
      SetPeriodIfUnset(args, 1000.0 / real);
    }
    // A size: "HDR=40000" is 40000 bytes, not a negative 16-bit number.
    if (common::key_int(i16, line, "HDR=")) headerBytes = static_cast<std::uint16_t>(i16);
    if (common::key_int(i16, line, "NCHAN=")) in.fileChannels = i16;
    if (common::key_int(i16, line, "CH=")) block = i16;
    if (common::key_int(i16, line, "RES=")) in.resolutionBits = i16;
    if (common::key_double(real, line, "sample_ms=")) headerPeriod = real;
    if (common::key_double(real, line, "start_ms=")) args.startMs = real;
    if (common::key_double(real, line, "stop_ms=")) args.stopMs = real;
    // Per-channel blocks: the selected channel's values, not the last block's.
    if (ownBlock && common::key_value(line, "units_name=", value)) SetUnits(args, value);
    if (ownBlock && common::key_double(real, line, "range=")) args.range = real;
    if (ownBlock && common::key_double(real, line, "offset=")) args.offset = real;
    if (args.info != nullptr && block > 0 && block <= max_info_blocks) NoteBlockItem(*args.info, block, line);
    if (common::key_int(i16, line, "nframe_compress=")) in.riceFrameLength = i16;
    if (common::key_int(i16, line, "nblock=")) in.blockLength = i16;
    if (common::key_int(i16, line, "ncoef=")) in.predictorOrder = i16;
    if (common::key_single(single, line, "alpha=")) in.alpha = single;
    if (common::key_int(i16, line, "log2_area_scale=")) in.logAreaScale = i16;

    if (kind == InputFormat::InSphere) {
      std::string_view given;
      if (SphereCoding(line, given)) {
        codingIsPcm = given == "pcm";
        coding.assign(given);
      }
      common::key_int(sampleBytes, line, "sample_n_bytes -i ");
    }
  }

  in.frameStride = in.fileChannels;
  const bool compressed = in.riceFrameLength > 0;
  const std::string name = kind == InputFormat::InZarb ? "ZARB92 header" : "NIST SPHERE header";
  if (in.predictorOrder > max_predictor_order) {
    in.format = InputFormat::InUnknown;
    NoteRefusal(in, name + " with ncoef=" + std::to_string(in.predictorOrder) + ": at most " +
                   std::to_string(max_predictor_order) + " predictor coefficients are read");
  }
  // The synthesis needs a count of terms and a divisor.
  if (compressed && in.predictorOrder < 0) {
    in.format = InputFormat::InUnknown;
    NoteRefusal(in, name + " with ncoef=" + std::to_string(in.predictorOrder) + ": a predictor order below 0");
  }
  if (compressed && in.logAreaScale == 0) {
    in.format = InputFormat::InUnknown;
    NoteRefusal(in, name + " with log2_area_scale=0: the coefficients cannot be scaled");
  }
  // More bits than a word holds: every delivered sample would be shifted down
  // to a resolution that no word has.
  if (in.resolutionBits > 16) {
    in.format = InputFormat::InUnknown;
    NoteRefusal(in, name + " with " + (kind == InputFormat::InZarb ? "RES=" : "sample_sig_bits ") +
                       std::to_string(in.resolutionBits) + ": its samples are 16-bit words");
  }
  // ulaw, alaw or shorten data read as 16-bit words would be noise.
  if (kind == InputFormat::InSphere && !compressed && !codingIsPcm) {
    in.format = InputFormat::InUnknown;
    NoteRefusal(in, "NIST SPHERE with sample_coding " + coding + ": only pcm is read");
  } else if (kind == InputFormat::InSphere && !compressed && sampleBytes != 2) {
    in.format = InputFormat::InUnknown;
    NoteRefusal(in, "NIST SPHERE with " + std::to_string(sampleBytes) + "-byte samples: only 2-byte samples are read");
  }
  in.position = (static_cast<std::int64_t>(headerBytes) + 1) / 2;

  if (headerPeriod > 0.0) {
    if (compressed) {
      const double frames = RoundHalfEven((args.stopMs - args.startMs) / headerPeriod) + 1.0;
      // Times that give no sensible count leave it to the file size.
      in.framesLeft = frames >= 0.0 && frames < 9.0e18 ? static_cast<std::int64_t>(frames) : 0;
    }
    SetPeriodIfUnset(args, headerPeriod);
  }

  if (compressed) {
    in.bitPosition = 0;
    in.riceFrameIndex = 0;
    in.blockIndex = 0;
    in.coefficientsRead = 0;
    in.lastSample = 0;
    in.maxRun = std::min(1024, in.capacityWords / 4);
    in.emphasisState = 0.0f;
    for (float& h : in.history) h = 0.0f;
  }
}

}  // namespace wavein
