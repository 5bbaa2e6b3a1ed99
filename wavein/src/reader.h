#pragma once
// Internal interface of the reader: the header parsers that detection calls
// and the format readers that ReadFrames calls. Tests include it.

#include <cstdint>
#include <string>
#include <string_view>

#include "wavein/wave_info.h"
#include "wavein/wavein.h"

namespace wavein {

// The caller's in/out variables while a header is parsed. They are written back
// only when the file is accepted, so a rejected file changes nothing the caller
// keeps (lotrun's range and units are run-wide).
struct HeaderArgs {
  double sampleMs = 0.0;
  double startMs = 0.0;
  double stopMs = 0.0;
  double range = 0.0;
  double offset = 0.0;
  char units[128] = {};     // the file's units name, when unitsGiven
  std::size_t unitsLength = 0;
  bool unitsGiven = false;
  std::string_view sequenceName;
  std::size_t bytesRead = 0;  // bytes of the first block (the buffer holds them from byte 0)
  // A count the header gives that is not the frame count (ZARB92's NSAMP=:
  // the file's size gives that), only checked against the frames present.
  std::int64_t announcedFrames = 0;
  WaveInfo* info = nullptr;   // when given, the parsers add what lotrun does not keep (per-channel items)
};

// Notes why the file is refused; a later reason replaces an earlier one.
void NoteRefusal(WaveInFile& in, std::string reason);
// 1234567 as "1 234 567", for byte counts in reasons.
std::string GroupDigits(std::uint64_t n);
// The entry of channel `number` in info.channels, made when absent.
ChannelInfo& InfoChannel(WaveInfo& info, int number);

void SetUnits(HeaderArgs& args, std::string_view text);
// Stores a period from the file only when the caller gave none; a value that is
// not a positive finite number leaves the period unknown.
void SetPeriodIfUnset(HeaderArgs& args, double periodMs);

// ReadWaveHeader with the caller's HeaderArgs (sequence name, info), for the
// info face (wave_info.cpp).
bool ReadWaveHeaderInto(WaveInFile& in, HeaderArgs& args, std::int64_t& frameTotal, double& sampleMs,
                        double& startMs, double& stopMs, double& range, double& offset, std::string& unitsName,
                        int headerWords, int defaultChannels, int channel, int repeatFactor, int sampleOffset,
                        bool swapBytes);

// Text headers (text_headers.cpp). `kind` is InZarb or InSphere.
std::string HeaderLine(const unsigned char* text, std::size_t size, int n);
void ParseTextHeader(WaveInFile& in, HeaderArgs& args, InputFormat kind);

// Chunked files (form_ds16.cpp, riff.cpp): walk from byte 12 and decide.
void ReadFormHeader(WaveInFile& in, HeaderArgs& args);
std::int64_t ReadFormChunks(WaveInFile& in, std::int16_t* destination, std::int64_t n);
void ReadRiffHeader(WaveInFile& in, HeaderArgs& args);

// Fixed headers (fixed_headers.cpp): a test over the first block, then a parse.
bool IsCsre40(const unsigned char* b);
void ReadCsre40(WaveInFile& in, HeaderArgs& args);
bool IsMorvane(const unsigned char* b, std::uint64_t fileBytes);
void ReadMorvane(WaveInFile& in, HeaderArgs& args);
bool IsSixWord(const unsigned char* b, std::uint64_t fileBytes);
void ReadSixWord(WaveInFile& in, HeaderArgs& args);
bool IsBlock512(const unsigned char* b, std::uint64_t fileBytes);
void ReadBlock512(WaveInFile& in, HeaderArgs& args);
bool IsRateCount(const unsigned char* b);
void ReadRateCount(WaveInFile& in, HeaderArgs& args);

// Named channels (named_channels.cpp).
bool IsNamedChannels(const unsigned char* b);
void ReadNamedHeader(WaveInFile& in, HeaderArgs& args);
std::int64_t ReadNamedSegments(WaveInFile& in, std::int16_t* destination, std::int64_t n);
void NextSegment(WaveInFile& in);

// EDF and EDF+ through EDFlib (edf.cpp). A refused file leaves format
// InUnknown (with `refusal` set) or InBadChannel; no EDFlib handle stays open.
bool IsEdf(const unsigned char* b);
bool IsBdf(const unsigned char* b);
void ReadEdfHeader(WaveInFile& in, HeaderArgs& args);
std::int64_t ReadEdfSamples(WaveInFile& in, std::int16_t* destination, std::int64_t n);

// Sample copies (read_frames.cpp).
std::int64_t CopyFrames(WaveInFile& in, std::int16_t* destination, std::int64_t n);
std::int64_t CopyByteFrames(WaveInFile& in, std::int16_t* destination, std::int64_t n);
// Frames of `take` words, each `lead` words after the previous frame's end and
// followed by `trail` words passed over.
std::int64_t CopyStridedWords(WaveInFile& in, std::int16_t* destination, std::int64_t n, int lead, int take,
                              int trail);

}  // namespace wavein
