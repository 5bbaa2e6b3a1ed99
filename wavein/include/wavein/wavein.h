#pragma once
// The waveform reader: opens a file, recognises its format from its contents,
// takes the recording's parameters from its header and delivers its samples
// as frames of 16-bit words.
//
// The caller owns the record and the buffer. A record goes: OpenWaveIn ->
// ReadWaveHeader -> SelectChannels / ReadFrames (MoveWaveInAside when the
// output takes the input's name) -> CloseWaveIn. File errors other than a
// failed open are run-time errors (platform/run_time_error.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace wavein {

enum class InputFormat : std::uint8_t {
  InUnknown = 0,        // no waveform
  InBadChannel = 1,     // a waveform without the selected channel or sequence
  InHeaderless = 2,     // samples after a header of a caller-given length
  InZarb = 3,           // "ZARB92" text header
  InSphere = 4,         // NIST SPHERE text header
  InFormDs16 = 5,       // "FORM"/"DS16" chunks
  InRiff16 = 6,         // RIFF WAVE, PCM in 16-bit words
  InRiff8 = 7,          // RIFF WAVE, PCM in bytes
  InMorvane = 8,        // native 28-byte header
  InSixWord = 9,        // 12-byte header whose first word is 6
  InCsre40 = 10,        // "CSRE40" 512-byte header
  InBlock512 = 11,      // 512-byte header marked -29000 or -32000 at byte 124
  InRateCount = 12,     // 20-byte header marked 0xABCD at byte 16
  InNamedChannels = 13, // big-endian file with named channel records
  InEdf = 14,           // EDF or EDF+ (continuous), one signal delivered
};

inline constexpr int max_predictor_order = 64;

// lotrun's input buffer: 8192 bytes, aligned to a cache line so that block
// copies out of it run at full speed.
inline constexpr std::size_t wave_in_buffer_bytes = 8192;
struct alignas(64) WaveInBuffer {
  std::int16_t words[wave_in_buffer_bytes / 2];
};

// Units: "words" are 16-bit words of the file stream, "frames" are frames of
// the recording (one word per channel), "bytes" are bytes.
struct WaveInFile {
  platform::File file;               // the input, read as a byte stream
  std::int16_t* buffer = nullptr;    // caller's buffer of words
  std::uint64_t fileBytes = 0;       // file size in bytes, noted at ReadWaveHeader
  std::uint64_t bufferStartWord = 0; // file word index of buffer[0]
  InputFormat format = InputFormat::InUnknown;
  std::int64_t framesLeft = 0;       // frames not yet delivered
  std::int64_t chunkSamplesLeft = 0; // InFormDs16: samples left in the current data chunk
  std::int64_t chunkTailWords = 0;   // InFormDs16: words after the chunk's samples (odd byte, pad)
  int fileChannels = 1;              // channels of the recording
  int channel = 1;                   // selected channel, from 1
  int frameStride = 1;               // words (InRiff8: bytes) from one stream frame to the next
  int firstChannel = 1;              // place of the first delivered channel in a stream frame, from 1
  int channelsPerFrame = 1;          // consecutive channels delivered per frame
  std::int16_t sampleOffset = 0;     // subtracted from every delivered sample
  int resolutionBits = 0;            // significant bits per sample; 0 = unknown
  int leftShift = 0;                 // bits every delivered sample is shifted left
  int rightShift = 0;                // bits every delivered sample is shifted right (sign kept)
  int justifyShift = 0;              // RIFF: bits a sample is shifted right (sign kept) before the shifts above,
                                     // from the high bits of its container to the low bits of resolutionBits
  int repeatFactor = 1;              // each sample delivered this many times
  bool swapBytes = false;
  bool onesComplement = false;
  int repeatCarry = 0;               // copies of heldSample owed to the next ReadFrames
  std::int16_t heldSample = 0;
  int capacityWords = 0;             // buffer size in words
  int fillWords = 0;                 // words of file data in the buffer
  std::int64_t position = 0;         // next stream word, as an index into the buffer
  int bitPosition = 0;               // compressed data: bit 0 to 15 of the word at position
  int highByteNext = 0;              // InRiff8: 1 when the next sample is the high byte
  // Compressed data (riceFrameLength > 0).
  int riceFrameLength = 0;           // values per Rice frame
  int riceFrameIndex = 0;            // values decoded in the current Rice frame
  int blockLength = 0;               // residuals per coefficient block
  int blockIndex = 0;                // residuals decoded in the current block
  int predictorOrder = 0;            // coefficients per block, 0 to 64
  int coefficientsRead = 0;          // coefficient values read in the current block
  std::int16_t coefficientValues[max_predictor_order + 1] = {};  // raw values, indexed 1 to P
  float predictor[max_predictor_order + 1] = {};  // direct form, entry 0 is 1.0
  float history[max_predictor_order + 1] = {};    // indexed 1 to P, entry 1 the most recent
  int maxRun = 1024;                 // most values decoded in one step
  int riceParameter = 0;             // k of the current Rice frame
  std::int16_t lastSample = 0;
  int logAreaScale = 8;
  float emphasisState = 0.0f;        // -alpha times the last output sample
  float alpha = 1.0f;
  // InNamedChannels.
  std::int64_t segmentWords = 0;     // words from one segment descriptor of the channel to the next
  std::int64_t skipToSegment = 0;    // words to skip before the next descriptor
  std::int64_t segmentLeft = 0;      // samples left in the current segment
  std::int64_t previousSegment = 0;  // sample count of the previous segment
  // The selected channel's name (InNamedChannels, InEdf); empty when it has none.
  std::string label;
  // InEdf: the signal's words in every data record, the words from the end
  // of them to the signal's words in the next record, and the words of the
  // current record still to deliver.
  std::int64_t edfTake = 0;
  std::int64_t edfSkip = 0;
  std::int64_t edfLeft = 0;
  // Set by every ReadWaveHeader. Why a file that looked like a waveform was
  // not accepted, one sentence; empty when accepted, and when nothing was
  // recognised at all (the caller knows that case: format InUnknown).
  std::string refusal;
  std::string notice;                // what was mended (a count beyond the file's end); empty when nothing
};

bool OpenWaveIn(WaveInFile& in, std::string_view name, std::int16_t* buffer, std::size_t bufferBytes);

// Detects the format, parses the header and settles the reading state. The
// references are the caller's variables: they keep their values where the file
// gives none. True when a format was recognised and the selected channel exists;
// when false, `in.refusal` says why.
bool ReadWaveHeader(WaveInFile& in, std::int64_t& frameTotal, double& sampleMs, double& startMs,
                    double& stopMs, double& range, double& offset, std::string& unitsName,
                    std::string_view sequenceName, int headerWords, int defaultChannels, int channel,
                    int repeatFactor, int sampleOffset, bool swapBytes);

// Asks for `wanted` consecutive channels per frame; answers the channels that will be delivered.
int SelectChannels(WaveInFile& in, int wanted);
// Delivers up to n frames of channelsPerFrame words; 0 when nothing remains.
std::int64_t ReadFrames(WaveInFile& in, std::int16_t* destination, std::int64_t n);
// Renames the open input to a new temporary name of `stem` beside it
// (platform::move_to_temporary), goes on reading it there and answers the name.
std::string MoveWaveInAside(WaveInFile& in, std::string_view stem);
void CloseWaveIn(WaveInFile& in);

// For readers of a slice of a recording (not used by lotrun). SkipFrames passes
// over up to n frames as ReadFrames would deliver them, seeking where the frames
// lie at fixed places; answers the frames passed over. MoveToBuffer continues
// the stream in a buffer at least as large as the current one (the words
// already read move with it); false, and nothing changed, for compressed data
// or a smaller buffer.
std::int64_t SkipFrames(WaveInFile& in, std::int64_t n);
bool MoveToBuffer(WaveInFile& in, std::int16_t* buffer, std::size_t bufferBytes);

// Compressed data (decoder.cpp).
std::int64_t DecodeCompressed(WaveInFile& in, std::int16_t* destination, std::int64_t n);

}  // namespace wavein
