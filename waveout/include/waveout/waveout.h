#pragma once
// The waveform writer: a buffered, decimating frame writer over a caller-owned
// record and buffer, and the headers of every written format.
//
// A file is written in four steps: OpenWaveOut, one Begin* set-up that fixes
// the format and places the header at the start of the buffer, any number of
// WriteFrames, and FinishWaveOut, which pads the file to its announced length,
// writes a header that was deferred and closes the file. The writer allocates
// nothing but the one data record an EDF file gathers before it is written
// (EDFlib writes whole records, signal after signal); file errors are
// run-time errors (platform/run_time_error.h).
//
// Arguments outside what the record and the formats can hold (channels 1 to
// 16, decimation at least 1, resolution 2 to 16, a buffer at least the header
// size, a Morvane count above 32767 * 16384 frames, a Riff rate or size beyond
// 32 bits) are refused with a run-time error of code EINVAL, never written.
// A set-up works on a copy of the record and commits only when it succeeds:
// a refused one, like any failing write, seek or close, closes the record and
// removes its file before the error goes on, so no file claims data it lacks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace waveout {

// The writer's own format codes (equal to wavsave's option codes).
enum class OutputFormat : std::uint8_t { Headerless = 0, Zarb = 1, Sphere = 2, Morvane = 3, Riff = 4, Edf = 5 };

inline constexpr int max_channels = 16;
inline constexpr int max_units_chars = 5;

struct WaveOutFile {
  platform::File file;                 // the output, written as a plain byte stream
  std::int16_t* buffer = nullptr;      // caller's buffer: header first, then pending samples
  OutputFormat format = OutputFormat::Headerless;
  // Known length: output frames still expected. Deferred header: frames written
  // so far. During finishing: zero words still to append.
  std::int64_t frameCount = 0;
  std::int64_t framesWritten = 0;      // output frames stored since the set-up
  int channelCount = 1;                // words per frame, 1 to 16
  int decimation = 1;                  // one input frame in every `decimation` is kept
  std::int64_t padWords = 0;           // zero words appended at finish (Morvane only)
  bool isOpen = false;
  bool headerDeferred = false;         // frame count unknown at set-up; header written at finish
  double samplePeriodMs = 0.0;         // period of the input frames, before decimation
  double startMs = 0.0;
  double range[max_channels + 1] = {};   // indexed 1 to 16
  double offset[max_channels + 1] = {};  // indexed 1 to 16
  std::string unitsName[max_channels + 1];  // indexed 1 to 16, at most 5 characters each
  int resolutionBits = 16;
  int decimationPhase = 0;             // next input frame to keep, counted from the next block
  int capacityWords = 0;               // buffer size in words
  int fillWords = 0;                   // words in the buffer
  int leftShift = 0;                   // 16 - resolution for Riff, else 0
  // Edf: the signal labels, the handle EDFlib writes through (-1: none), the
  // record layout and the record being gathered, interleaved frames.
  std::string label[max_channels + 1];  // indexed 1 to 16, empty: none
  int edfHandle = -1;
  int edfRecordFrames = 0;             // frames per data record
  int edfRecordUnits = 0;              // record duration in 10 us units
  std::int64_t edfFramesWritten = 0;   // output frames stored so far
  std::vector<std::int16_t> edfRecord; // edfRecordFrames * channelCount words
};

// An EDF data record for a sampling period: its duration in units of 10 us
// (1 ms to 60 s) and the samples per signal in it. `exact` when duration /
// samples is the period (16 kHz, 11.025 kHz, 0.3 ms); otherwise the closest
// record that fits, and the exact period is kept in an annotation. Records
// last at least a second and hold about 256 KB where that is longer (up to
// 60 s); a known count of `frames` (0: unknown) makes them just long enough
// that the last one is padded by little, and where an exact record would pad
// by more than a hundredth of the frames, records that fit them win.
struct EdfRecordPlan {
  int durationUnits = 100000;
  int samples = 1;
  bool exact = false;
};
EdfRecordPlan PlanEdfRecord(double samplePeriodMs, int channels, std::int64_t frames);

// A physical extreme as EDF's 8-character number field holds it: rounded to
// the most decimals that fit. False when no text of 8 characters is near it.
bool EdfFieldValue(double value, double& shown);

// After a set-up, for a warning: what a header stores instead of the
// recording's own value. A Riff or Sphere header holds the rate in whole
// hertz ("the rate of 5512.5 Hz is stored as 5512 Hz, ..."); a Morvane header
// of a known count above 32767 counts a multiple of a power of two, the frames
// beyond the recording zero ("the header counts 100004 frames ..."). Empty
// when the header stores the recording's values.
std::string HeaderRoundingNote(const WaveOutFile& out);
// For a warning: a units name that a header of `format` keeps only in part
// (Zarb and Morvane hold 5 characters); empty when it keeps it whole.
std::string UnitsCutNote(OutputFormat format, std::string_view units);

// Creates or truncates the file; false (and no file) when it cannot be created.
bool OpenWaveOut(WaveOutFile& out, std::string_view name, std::int16_t* buffer, std::size_t bufferBytes);

// Set-ups, one per file after a successful open. `frames` counts input frames
// before decimation; 0 or less means unknown, and the header is then written at
// finish with the number of frames written. Buffer sizes: at least 1024 bytes
// for Zarb and Sphere, 28 for Morvane, 44 for Riff, 2 for Headerless.
void BeginHeaderless(WaveOutFile& out, std::int64_t frames, int channels, int decimation);
void BeginZarb(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, double startMs,
               const double* ranges, const double* offsets, const std::string* unitsNames, int decimation,
               int resolution);  // arrays indexed 1 to channels
void BeginSphere(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, int decimation,
                 int resolution);
void BeginMorvane(WaveOutFile& out, std::int64_t frames, double samplePeriodMs, double range,
                  std::string_view unitsName, int decimation, int resolution);
void BeginRiff(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, int decimation,
               int resolution);
// EDF+ through EDFlib, one signal per channel: a word w of channel c stands for
// w * 2^(16 - resolution) * ranges[c] / 65536 - offsets[c] in unitsNames[c];
// labels may be null. The exact period, start, ranges, offsets and the true
// frame count are kept in annotations at 0 s.
void BeginEdf(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, double startMs,
              const double* ranges, const double* offsets, const std::string* unitsNames,
              const std::string* labels, int decimation, int resolution);  // arrays indexed 1 to channels
// The set-up of `format` by its own Begin function above, which takes of the
// arguments what the format keeps (Morvane: channel 1's range and units).
void BeginFormat(WaveOutFile& out, OutputFormat format, std::int64_t frames, int channels, double samplePeriodMs,
                 double startMs, const double* ranges, const double* offsets, const std::string* unitsNames,
                 const std::string* labels, int decimation, int resolution);

// Stores n interleaved input frames (decimation applied). A file of known
// length is finished by the write that brings its last frame; once finished,
// nothing more is stored.
void WriteFrames(WaveOutFile& out, const std::int16_t* samples, std::int64_t n);
// The frames an open file of known length still awaits; 0 when its length is
// reached, not known (a deferred header), or the file is closed.
std::int64_t FramesAwaited(const WaveOutFile& out);
void FlushWaveOut(WaveOutFile& out);
// Completes and closes the file; nothing when it is not open. A file of known
// length is padded with zero frames to its announced count; a deferred header
// gets the count written, 0 included.
void FinishWaveOut(WaveOutFile& out);
// Closes the file with only the frames written and a header that counts them
// (the format's own alignment padding stays), for a stream that ended badly:
// no frame is invented. Nothing when it is not open.
void FinishWrittenFrames(WaveOutFile& out);
// Closes the record and removes its file; nothing when it is not open.
void DiscardWaveOut(WaveOutFile& out);
// Closes the file as far as it got, without completing it (a run-time error
// that ends the program); nothing when it is not open.
void AbandonWaveOut(WaveOutFile& out);
// Closes the file and opens it again by name at its end, the record untouched;
// nothing when it is not open.
void ReopenWaveOut(WaveOutFile& out);

// Text builders over a fixed byte area; characters that do not fit are dropped.
// Each answers the position after what it wrote. Reals are fixed point, rounded
// to nearest with `decimals` (0 to 64) decimals, a negative zero without "-".
void ClearHeader(unsigned char* area, std::size_t size);
std::size_t PutText(unsigned char* area, std::size_t position, std::size_t size, std::string_view text);
std::size_t PutRealField(unsigned char* area, std::size_t position, std::size_t size, std::string_view key,
                         double value, int decimals, char terminator);
std::size_t PutIntField(unsigned char* area, std::size_t position, std::size_t size, std::string_view key,
                        std::int64_t value, char terminator);

}  // namespace waveout
