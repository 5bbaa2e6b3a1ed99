// Opening a waveform file, recognising its format and settling the reading
// state.
//
// Detection is DetectFormat below, one line per rule in the order the rules are
// tried; the first signature that matches decides, even when its header then
// proves unusable. Adding a format touches:
//   1. InputFormat in wavein/include/wavein/wavein.h (a new code);
//   2. a rule line in DetectFormat, in its place in the order;
//   3. a parser file beside the others ("test and parse" entry in reader.h),
//      listed in wavein/CMakeLists.txt;
//   4. the settlement below if its samples are not one contiguous run, and the
//      reader table of ReadFrames if they are not plain interleaved words;
//   5. a fixture in tests/wavein and a seed file for the fuzz target.
// EDF comes last: it is tried only when none of the older kinds recognised
// the file, so no file that they read changes its reading.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "reader.h"
#include "stream.h"

namespace wavein {

void NoteRefusal(WaveInFile& in, std::string reason) { in.refusal = std::move(reason); }

std::string GroupDigits(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ' ');
  return digits;
}

ChannelInfo& InfoChannel(WaveInfo& info, int number) {
  for (ChannelInfo& c : info.channels) {
    if (c.number == number) return c;
  }
  info.channels.push_back(ChannelInfo{});
  info.channels.back().number = number;
  return info.channels.back();
}

void SetUnits(HeaderArgs& args, std::string_view text) {
  args.unitsLength = std::min(text.size(), sizeof args.units - 1);
  std::memcpy(args.units, text.data(), args.unitsLength);
  args.unitsGiven = true;
}

void SetPeriodIfUnset(HeaderArgs& args, double periodMs) {
  if (args.sampleMs == 0.0 && std::isfinite(periodMs) && periodMs > 0.0) args.sampleMs = periodMs;
}

bool OpenWaveIn(WaveInFile& in, std::string_view name, std::int16_t* buffer, std::size_t bufferBytes) {
  // A record reused for the next file may still hold the last one.
  if (platform::is_open(in.file)) platform::close_quietly(in.file);
  if (!platform::try_open_read(in.file, name)) return false;
  in.buffer = buffer;
  // The stream indexes words with an int; a larger buffer gains nothing.
  in.capacityWords = static_cast<int>(std::min<std::size_t>(bufferBytes / 2, std::size_t{1} << 30));
  return true;
}

namespace {

// ReadWaveHeader, step 1.
// What ReadWaveHeader was given, to start again from.
struct Start {
  int defaultChannels, channel, repeatFactor, sampleOffset;
  bool swapBytes;
  double sampleMs, startMs, range, offset;
};

void InitialState(WaveInFile& in, HeaderArgs& args, const Start& s) {
  const int defaultChannels = s.defaultChannels;
  const int channel = s.channel;
  in.fileChannels = defaultChannels;
  in.frameStride = defaultChannels;
  in.channel = channel;
  in.firstChannel = channel;
  in.repeatFactor = std::max(s.repeatFactor, 1);  // below 1 counts as 1
  in.sampleOffset = static_cast<std::int16_t>(s.sampleOffset);
  in.swapBytes = s.swapBytes;
  in.onesComplement = false;
  in.format = InputFormat::InUnknown;
  in.resolutionBits = 0;
  in.leftShift = 0;
  in.rightShift = 0;
  in.justifyShift = 0;
  in.repeatCarry = 0;
  in.heldSample = 0;
  in.framesLeft = 0;
  in.chunkSamplesLeft = 0;
  in.chunkTailWords = 0;
  in.channelsPerFrame = 1;
  in.highByteNext = 0;
  in.riceFrameLength = 0;
  in.blockLength = 0;
  in.predictorOrder = 0;
  in.alpha = 1.0f;
  in.logAreaScale = 8;
  in.segmentWords = 0;
  in.skipToSegment = 0;
  in.segmentLeft = 0;
  in.previousSegment = 0;
  in.label.clear();
  in.refusal.clear();
  in.notice.clear();
  in.edfTake = 0;
  in.edfSkip = 0;
  in.edfLeft = 0;
  args.sampleMs = s.sampleMs;
  args.startMs = s.startMs;
  args.stopMs = s.startMs;
  args.range = s.range;
  args.offset = s.offset;
  args.unitsLength = 0;
  args.unitsGiven = false;
  args.announcedFrames = 0;
}

// The fixed-header rules look at the first block. A chunk walk may have moved
// the stream on; then the first block is read again.
void BackToFirstBlock(WaveInFile& in, std::size_t bytesRead) {
  if (in.bufferStartWord != 0) {
    platform::seek_to(in.file, 0);
    platform::read_bytes(in.file, in.buffer, bytesRead);
    platform::seek_to(in.file, bytesRead);
    in.bufferStartWord = 0;
  }
  in.fillWords = static_cast<int>(bytesRead / 2);
  in.position = 0;
}

// Step 2: the rule table.
void DetectFormat(WaveInFile& in, HeaderArgs& args, int headerWords, const Start& start) {
  const unsigned char* b = BufferBytes(in);
  const std::size_t bytes = args.bytesRead;
  const std::uint64_t size = in.fileBytes;
  // A text header decides even when its own parse refuses it: its lines are no
  // binary header that rules 10 and 11 could find.
  bool textHeader = false;

  if (headerWords >= 0) {  // rule 1 replaces rules 2 to 9
    // Samples after the header in the first block (a device or a fifo has no
    // size), or anywhere in a file: the block's size is the caller's choice,
    // and lotrun and waveinfo must agree.
    if (in.fillWords > headerWords || in.fileBytes / 2 > static_cast<std::uint64_t>(headerWords)) {
      in.format = InputFormat::InHeaderless;
      in.position = headerWords;
    }
  } else if (bytes >= 7 && BytesEqual(b, "ZARB92\0", 7)) {
    textHeader = true;
    ParseTextHeader(in, args, InputFormat::InZarb);
  } else if (bytes >= 16 && BytesEqual(b, "NIST_1A\n   1024\n", 16)) {
    textHeader = true;
    ParseTextHeader(in, args, InputFormat::InSphere);
  } else if (in.fillWords >= 6 && BytesEqual(b, "FORM", 4) && BytesEqual(b + 4, "DS16", 4)) {
    ReadFormHeader(in, args);
  } else if (in.fillWords >= 6 && BytesEqual(b, "RIFF", 4) && BytesEqual(b + 8, "WAVE", 4)) {
    ReadRiffHeader(in, args);
  } else if (bytes >= 512 && IsCsre40(b)) {
    ReadCsre40(in, args);
  } else if (bytes >= 28 && IsMorvane(b, size)) {
    ReadMorvane(in, args);
  } else if (bytes >= 12 && IsSixWord(b, size)) {
    ReadSixWord(in, args);
  } else if (bytes >= 36 && IsNamedChannels(b)) {
    ReadNamedHeader(in, args);
  }
  if (in.format != InputFormat::InUnknown || textHeader) return;

  // Rules 10 and 11, tried only while nothing is decided: from the first block
  // and the initial state, as if the branch above had not run.
  std::string reason = std::move(in.refusal);
  InitialState(in, args, start);
  BackToFirstBlock(in, bytes);
  if (bytes >= 512 && IsBlock512(b, size)) {
    ReadBlock512(in, args);
  } else if (bytes >= 20 && IsRateCount(b)) {
    ReadRateCount(in, args);
  } else if (headerWords < 0 && bytes >= 256 && (IsEdf(b) || IsBdf(b))) {
    ReadEdfHeader(in, args);
  } else {
    in.refusal = std::move(reason);
  }
}

// Step 4.1: the selected channel, for the formats that do not check it themselves.
bool ChannelPresent(WaveInFile& in) {
  if (in.fileChannels < 1) {
    NoteRefusal(in, in.format == InputFormat::InHeaderless
                   ? "/N:" + std::to_string(in.fileChannels) + " gives no channels to read"
                   : "the header gives " + std::to_string(in.fileChannels) + " channels");
    return false;
  }
  if (in.channel < 1) {
    NoteRefusal(in, "channel " + std::to_string(in.channel) + " asked: channels are counted from 1");
    return false;
  }
  if (in.channel > in.fileChannels) {
    NoteRefusal(in, "channel " + std::to_string(in.channel) + " asked, the file has " + std::to_string(in.fileChannels));
    return false;
  }
  return in.frameStride >= 1;
}

bool Contiguous(const WaveInFile& in) {
  return in.format != InputFormat::InFormDs16 && in.format != InputFormat::InNamedChannels &&
         in.format != InputFormat::InEdf && in.riceFrameLength <= 0;
}

}  // namespace

bool ReadWaveHeaderInto(WaveInFile& in, HeaderArgs& args, std::int64_t& frameTotal, double& sampleMs,
                        double& startMs, double& stopMs, double& range, double& offset, std::string& unitsName,
                        int headerWords, int defaultChannels, int channel, int repeatFactor, int sampleOffset,
                        bool swapBytes) {
  // Step 1: initial state and the first block.
  const Start start{defaultChannels, channel, repeatFactor, sampleOffset, swapBytes,
                    sampleMs, startMs, range, offset};
  InitialState(in, args, start);
  in.fileBytes = platform::file_size(in.file);
  platform::seek_to(in.file, 0);
  in.bufferStartWord = 0;
  in.position = 0;
  args.bytesRead = platform::read_bytes(in.file, in.buffer, static_cast<std::size_t>(in.capacityWords) * 2);
  in.fillWords = static_cast<int>(args.bytesRead / 2);

  // Steps 2 and 3: detection and the header.
  DetectFormat(in, args, headerWords, start);

  // Step 4: settlement.
  const bool checksOwnChannels = in.format == InputFormat::InFormDs16 ||
                                 in.format == InputFormat::InNamedChannels || in.format == InputFormat::InEdf;
  if (in.format != InputFormat::InUnknown && in.format != InputFormat::InBadChannel && !checksOwnChannels &&
      !ChannelPresent(in)) {
    in.format = InputFormat::InBadChannel;
  }
  if (in.format == InputFormat::InUnknown || in.format == InputFormat::InBadChannel) return false;
  in.refusal.clear();

  const std::uint64_t dataWord = in.bufferStartWord + static_cast<std::uint64_t>(in.position);
  if (args.info != nullptr) args.info->dataByte = 2 * dataWord;
  if (!checksOwnChannels) {
    // Samples from here to the end of the file, in frames. Every count is
    // 64-bit and a header's count never exceeds what the file holds: a
    // streaming writer's length near 2 GiB must not become 2 GiB of zeros.
    const std::uint64_t endWord = in.fileBytes / 2;
    const std::uint64_t wordsPresent = endWord > dataWord ? endWord - dataWord : 0;
    // Bytes count to the end of the file, an odd last byte too.
    const bool bytes = in.format == InputFormat::InRiff8;
    const std::uint64_t unitsPresent =
        bytes ? (in.fileBytes > 2 * dataWord ? in.fileBytes - 2 * dataWord : 0) : wordsPresent;
    const auto framesPresent = static_cast<std::int64_t>(unitsPresent / static_cast<std::uint64_t>(in.frameStride));
    if (in.framesLeft <= 0) in.framesLeft = framesPresent;
    if (Contiguous(in)) {
      // A file cut short, or a header that puts the samples past its end.
      const std::int64_t announced = std::max(in.framesLeft, args.announcedFrames);
      if (announced > framesPresent) {
        in.notice = "the header announces " + GroupDigits(static_cast<std::uint64_t>(announced)) +
                    " frames, the file holds " + GroupDigits(static_cast<std::uint64_t>(framesPresent));
      }
      in.framesLeft = std::min(in.framesLeft, framesPresent);
    } else {
      // Compressed: every value takes at least one bit of the stream, so times
      // that promise more samples than that cannot be kept.
      in.framesLeft = std::min(in.framesLeft, static_cast<std::int64_t>(16 * wordsPresent));
    }
  }
  if (!(args.stopMs > args.startMs) && args.sampleMs > 0.0) {
    args.stopMs = static_cast<double>(in.framesLeft - 1) * args.sampleMs + args.startMs;
  }
  // Move to the selected channel. A compressed stream is one bit stream: there
  // is no channel word to move to.
  if (in.format == InputFormat::InRiff8) {
    in.position += (in.firstChannel - 1) / 2;
    in.highByteNext = (in.firstChannel - 1) % 2;
  } else if (in.riceFrameLength <= 0) {
    in.position += in.firstChannel - 1;
  }
  frameTotal = in.framesLeft * in.repeatFactor;
  args.sampleMs /= in.repeatFactor;
  RefillBuffer(in);

  sampleMs = args.sampleMs;
  startMs = args.startMs;
  stopMs = args.stopMs;
  range = args.range;
  offset = args.offset;
  if (args.unitsGiven) unitsName.assign(args.units, args.unitsLength);
  return true;
}

bool ReadWaveHeader(WaveInFile& in, std::int64_t& frameTotal, double& sampleMs, double& startMs, double& stopMs,
                    double& range, double& offset, std::string& unitsName, std::string_view sequenceName,
                    int headerWords, int defaultChannels, int channel, int repeatFactor, int sampleOffset,
                    bool swapBytes) {
  HeaderArgs args;
  args.sequenceName = sequenceName;
  return ReadWaveHeaderInto(in, args, frameTotal, sampleMs, startMs, stopMs, range, offset, unitsName, headerWords,
                            defaultChannels, channel, repeatFactor, sampleOffset, swapBytes);
}

int SelectChannels(WaveInFile& in, int wanted) {
  if (in.format != InputFormat::InFormDs16 && in.format != InputFormat::InNamedChannels &&
      in.format != InputFormat::InEdf && in.repeatFactor == 1 && in.riceFrameLength <= 0) {
    in.channelsPerFrame = std::max(1, std::min(wanted, in.fileChannels - in.channel + 1));
  }
  return in.channelsPerFrame;
}

std::string MoveWaveInAside(WaveInFile& in, std::string_view stem) {
  // The open descriptor goes on reading the same file under its new name.
  in.file.name = platform::move_to_temporary(in.file.name, stem);
  return in.file.name;
}

void CloseWaveIn(WaveInFile& in) {
  if (platform::is_open(in.file)) platform::close_file(in.file);
}

}  // namespace wavein
