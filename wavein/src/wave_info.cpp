// The info face: ReadWaveHeader with lotrun's options as one record, and
// everything the header gave, or why it refused, as another.
#include "wavein/wave_info.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "common/calibration.h"
#include "platform/run_time_error.h"
#include "reader.h"

namespace wavein {

// Opens a waveform file, has its header read and turns the outcome into one WaveInfo record, with
// two fixed wordings for each format. OpenWaveInfo does the work: on success it marks which values
// the header gave, lets Complete fill the rest from the options, and leaves the file open just
// after the header so the caller can go on to the samples. When the header is refused it closes
// the file and leaves a reason, worded by Unrecognised if the reader gave none. ReadWaveInfo wraps
// this for callers that want the record alone.
std::string_view FormatKey(InputFormat format) {
  switch (format) {
    case InputFormat::InUnknown: return "unknown";
    case InputFormat::InBadChannel: return "bad_channel";
    case InputFormat::InHeaderless: return "headerless";
    case InputFormat::InZarb: return "zarb";
    case InputFormat::InSphere: return "sphere";
    case InputFormat::InFormDs16: return "form_ds16";
    case InputFormat::InRiff16: return "riff16";
    case InputFormat::InRiff8: return "riff8";
    case InputFormat::InMorvane: return "morvane";
    case InputFormat::InSixWord: return "six_word";
    case InputFormat::InCsre40: return "csre40";
    case InputFormat::InBlock512: return "block512";
    case InputFormat::InRateCount: return "rate_count";
    case InputFormat::InNamedChannels: return "named_channels";
    case InputFormat::InEdf: return "edf";
  }
  // Reached only by a value outside the enumerators above. With no default case, a compiler can
  // warn when a new format is left out.
  return "unknown";
}

std::string_view FormatName(InputFormat format) {
  switch (format) {
    case InputFormat::InUnknown: return "not a waveform";
    case InputFormat::InBadChannel: return "waveform without the asked channel";
    case InputFormat::InHeaderless: return "headerless 16-bit samples";
    case InputFormat::InZarb: return "ZARB92 text header";
    case InputFormat::InSphere: return "NIST SPHERE";
    case InputFormat::InFormDs16: return "FORM/DS16 chunks";
    case InputFormat::InRiff16: return "RIFF WAVE, 16-bit PCM";
    case InputFormat::InRiff8: return "RIFF WAVE, 8-bit PCM";
    case InputFormat::InMorvane: return "Morvane native header";
    case InputFormat::InSixWord: return "six-word header";
    case InputFormat::InCsre40: return "CSRE40 header";
    case InputFormat::InBlock512: return "512-byte block header";
    case InputFormat::InRateCount: return "rate-and-count header";
    case InputFormat::InNamedChannels: return "named-channel file";
    case InputFormat::InEdf: return "EDF/EDF+";
  }
  return "not a waveform";
}

namespace {

// The defaults, and the values that follow from them, where the file gave none;
// as lotrun settles them when a filter asks.
void Complete(WaveInfo& info, const ReadOptions& o) {
  // The given flags stay false when a default is filled in, so a report can still tell a header's
  // value from an option's.
  if (!info.rangeGiven) info.range = o.range;
  if (!info.offsetGiven) info.offset = o.offset;
  if (!info.unitsGiven) info.units = o.units;
  if (!info.periodGiven && o.defaultSampleMs > 0.0) {
    info.sampleMs = o.defaultSampleMs;
    // The stop time is that of the last sample, not one period after it: 1001 frames at 0.1 ms
    // from 0 stop at 100 ms. A stop time already past the start is kept.
    if (!(info.stopMs > info.startMs)) {
      info.stopMs = static_cast<double>(info.frames - 1) * info.sampleMs + info.startMs;
    }
  }
  // A resolution from the header wins over the option. With neither, unitsPerStep is left as it
  // was, and a user of the record needs its own fallback.
  if (info.resolutionBits > 0) {
    info.unitsPerStep = common::units_per_step(info.resolutionBits, info.range);
  } else if (o.defaultResolution > 0) {
    // A Morvane range spans the converter's steps, not the word's: lotrun
    // divides it by the step once the resolution is settled.
    const double range = info.format == InputFormat::InMorvane
                             ? info.range / common::resolution_power(o.defaultResolution)
                             : info.range;
    info.unitsPerStep = common::units_per_step(o.defaultResolution, range);
  }
}

// Why nothing was recognised: the reader names only the refusals of a format
// it did recognise.
std::string Unrecognised(const WaveInFile& in, const ReadOptions& o) {
  // The order matters: a missing channel is the most exact reason, and an empty file is called
  // empty even when /H: was given.
  if (in.format == InputFormat::InBadChannel) {
    return "channel " + std::to_string(in.channel) + " asked, the file has " + std::to_string(in.fileChannels);
  }
  if (in.fileBytes == 0) return "empty file";
  // Zero is a real header length (samples from byte 0), so only a negative value means that no /H:
  // was given.
  if (o.headerWords >= 0) {
    return "file of " + GroupDigits(in.fileBytes) + " bytes holds no samples after a header of " +
           std::to_string(o.headerWords) + " words (/H:" + std::to_string(o.headerWords) + ")";
  }
  return "no known header, and no /H: given for a headerless file";
}

}  // namespace

// True leaves `in` open and the caller must close it; false sets info.reason. The caller's buffer
// goes to OpenWaveIn along with `in`, so keep it alive as long as the file is in use.
bool OpenWaveInfo(WaveInFile& in, std::int16_t* buffer, std::size_t bufferBytes, std::string_view fileName,
                  const ReadOptions& options, WaveInfo& info) {
  // Clears what an earlier call left. This must come before the header is read, because the reader
  // gets a pointer to this record and a later reset would lose what it stored.
  info = WaveInfo{};
  // The record holds at least 1, so 0 or a negative factor is shown as 1; the reader below gets
  // the option as typed.
  info.repeatFactor = std::max(options.repeatFactor, 1);
  if (!OpenWaveIn(in, fileName, buffer, bufferBytes)) {
    // errno is saved first, before another library call can overwrite it.
    info.errorCode = errno;
    info.reason = "cannot open: " + platform::error_message(info.errorCode);
    return false;
  }
  // The period comes from the file alone, so that the defaults are known as
  // such; range and offset start as NaN, which no header writes.
  const double none = std::numeric_limits<double>::quiet_NaN();
  std::int64_t frames = 0;
  double sampleMs = 0.0, startMs = 0.0, stopMs = 0.0, range = none, offset = none;
  std::string units;
  HeaderArgs args;
  args.sequenceName = options.sequenceName;
  args.info = &info;
  bool accepted = false;
  try {
    accepted = ReadWaveHeaderInto(in, args, frames, sampleMs, startMs, stopMs, range, offset, units,
                                  options.headerWords, options.defaultChannels, options.channel,
                                  options.repeatFactor, options.sampleOffset, options.swapBytes);
    // The position is taken right after the header is read, before samples are fetched, and also
    // when the header was not accepted.
    info.headerBytesRead = platform::tell(in.file);
  } catch (const platform::RunTimeError& error) {
    CloseWaveIn(in);
    // A header that failed halfway may have listed some channels; a partial list must not pass for
    // the file's contents.
    info.channels.clear();
    info.errorCode = error.code;
    info.reason = "cannot read: " + platform::error_message(error.code);
    return false;
  }
  // Size, format and notice are copied before the verdict is tested, so a refused file's record
  // carries them too.
  info.fileBytes = in.fileBytes;
  info.format = in.format;
  if (!in.notice.empty()) info.notes.push_back(in.notice);
  if (!accepted) {
    // The reader's own refusal goes first. The reason is made while `in` is still open, since
    // Unrecognised takes its numbers from there.
    info.reason = in.refusal.empty() ? Unrecognised(in, options) : in.refusal;
    CloseWaveIn(in);
    return false;
  }
  info.accepted = true;
  // For named channels the count is the length of the list gathered during the header read.
  info.fileChannels = in.format == InputFormat::InNamedChannels ? static_cast<int>(info.channels.size())
                                                               : in.fileChannels;
  info.channel = in.channel;
  info.frames = frames;
  // Zero is the mark for no period, as NaN is for range and offset, where 0 could be a real header
  // value.
  info.periodGiven = sampleMs > 0.0;
  info.sampleMs = sampleMs;
  info.startMs = startMs;
  info.stopMs = stopMs;
  info.resolutionBits = in.resolutionBits;
  info.rangeGiven = !std::isnan(range);
  info.offsetGiven = !std::isnan(offset);
  info.unitsGiven = args.unitsGiven;
  // Copied only when given, so the NaN marker does not get into the record.
  if (info.rangeGiven) info.range = range;
  if (info.offsetGiven) info.offset = offset;
  if (info.unitsGiven) info.units = units;
  info.swapBytes = in.swapBytes;
  info.onesComplement = in.onesComplement;
  info.sampleOffset = in.sampleOffset;
  info.compressed = in.riceFrameLength > 0;
  // The compression values are filled in only for a positive frame length; otherwise they keep
  // their initial state.
  if (info.compressed) {
    info.compression = {in.riceFrameLength, in.blockLength, in.predictorOrder, in.alpha, in.logAreaScale};
  }
  // Comes last because it depends on the flags, format, frame count and times set above.
  Complete(info, options);
  return true;
}

WaveInfo ReadWaveInfo(std::string_view fileName, const ReadOptions& options) {
  WaveInBuffer buffer;
  WaveInFile in;
  WaveInfo info;
  // Closes only on success, since a refused header has already been closed inside OpenWaveInfo.
  if (OpenWaveInfo(in, buffer.words, sizeof buffer, fileName, options, info)) CloseWaveIn(in);
  return info;
}

}  // namespace wavein
