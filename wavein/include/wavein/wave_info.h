#pragma once
// What a waveform file holds, for programs that are not lotrun: one call takes
// a file name and the read options and answers a record of everything the
// header gave, or the reason the file is refused. OpenWaveInfo does the same
// and leaves the reader open for SelectChannels / ReadFrames.
//
// Values the file does not give take the options' defaults, as lotrun's run
// settings would; the *Given flags tell which came from the file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wavein/wavein.h"

namespace wavein {

// lotrun's input options; the names in brackets are its command-line words.
struct ReadOptions {
  int headerWords = -1;      // [/H:] words before the samples of a headerless file; negative: detect
  int defaultChannels = 1;   // [/N:] interleaved channels of a headerless file
  int channel = 1;           // [/C:] selected channel, from 1
  std::string sequenceName;  // [/S:] sequence of a named-channel file; "*EM" is a prefix
  int repeatFactor = 1;      // [/D:] every sample delivered this many times
  int sampleOffset = 0;      // [/O:] subtracted from every sample word
  bool swapBytes = false;    // [/B]  sample words stored with their bytes swapped
  // Defaults for what a file may not say.
  double defaultSampleMs = 0.0;  // [/s:, typed in kHz] period when the file gives none; 0: unknown
  int defaultResolution = 0;     // [/R:] bits when the file gives none; 0: unknown
  double range = 20.0;           // [/r:] units spanned by the whole 16-bit word
  double offset = 0.0;           // [/o:]
  std::string units = "Volts";   // [/u:]
};

// One channel's own items, where the format keeps them: the "CH=" blocks of a
// text header, the records of a named-channel file, the peaks of a FORM/DS16
// header chunk.
struct ChannelInfo {
  int number = 0;             // from 1
  std::string label;          // named-channel files: the record's name, blanks kept
  bool rangeGiven = false, offsetGiven = false, unitsGiven = false;
  double range = 0.0, offset = 0.0;
  std::string units;
  bool timingGiven = false;   // named-channel files: the channel's own period and start
  double sampleMs = 0.0, startMs = 0.0;
  bool peakGiven = false;     // FORM/DS16: a negative peak marks an absent channel
  int peak = 0;
};

// Parameters of compressed sample data (text headers with nframe_compress=).
struct CompressionInfo {
  int riceFrameLength = 0;  // nframe_compress=: values per Rice frame
  int blockLength = 0;      // nblock=: residuals per coefficient block
  int predictorOrder = 0;   // ncoef=: coefficients per block
  float alpha = 1.0f;       // alpha=: de-emphasis coefficient
  int logAreaScale = 8;     // log2_area_scale=: divisor of the coefficient values
};

struct WaveInfo {
  bool accepted = false;
  std::string reason;              // why the file is refused; empty when accepted
  int errorCode = 0;               // the errno when it could not be opened or read
  std::vector<std::string> notes;  // what the reader mended: a count beyond the file's end, ...
  InputFormat format = InputFormat::InUnknown;
  std::uint64_t fileBytes = 0;
  std::uint64_t headerBytesRead = 0;  // bytes read to decide and parse the header
  std::uint64_t dataByte = 0;         // byte of the first delivered sample (compressed: of the bit stream)

  int fileChannels = 0;       // channels of the recording
  int channel = 1;            // selected channel, from 1 (named channels: the one found by name)
  std::int64_t frames = 0;    // frames delivered, repetition included; named channels: 0 (not counted)
  bool periodGiven = false;   // sampleMs came from the file, else from defaultSampleMs
  double sampleMs = 0.0;      // after repetition; 0: unknown
  double startMs = 0.0;
  double stopMs = 0.0;        // time of the last frame
  int resolutionBits = 0;     // from the file; 0: not given
  bool rangeGiven = false, offsetGiven = false, unitsGiven = false;
  double range = 0.0;
  double offset = 0.0;
  std::string units;
  double unitsPerStep = 0.0;  // value of one sample step, at the file's or the default resolution; 0: unknown

  bool swapBytes = false;       // as the reader will apply them
  bool onesComplement = false;
  int sampleOffset = 0;
  int repeatFactor = 1;

  std::vector<ChannelInfo> channels;  // empty where the format keeps nothing per channel
  bool compressed = false;
  CompressionInfo compression;
};

// A short stable key ("riff16", "zarb", ...) and a spelled-out name
// ("RIFF WAVE, 16-bit PCM") for a format code.
std::string_view FormatKey(InputFormat format);
std::string_view FormatName(InputFormat format);

// Reads the header of `fileName` with its own buffer and closes the file.
WaveInfo ReadWaveInfo(std::string_view fileName, const ReadOptions& options);

// The same over the caller's record and buffer. True when the file is accepted;
// `in` is then ready for SelectChannels and ReadFrames, and the caller closes it.
// A refused file is closed.
bool OpenWaveInfo(WaveInFile& in, std::int16_t* buffer, std::size_t bufferBytes, std::string_view fileName,
                  const ReadOptions& options, WaveInfo& info);

}  // namespace wavein
