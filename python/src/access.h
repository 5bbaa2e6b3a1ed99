#pragma once
// The package's access to the reader and the writer, in plain C++ records so
// that the bindings stay a thin layer: what a file's header gives, reading a
// slice of chosen channels into the caller's array, writing an array as a file.
//
// Failures are exceptions: RefusedFile for a file the reader does not accept
// (with its reason), BadArgument for arguments the writer refuses, and
// platform::RunTimeError for the system's errors (errno and the name).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "wavein/wave_info.h"
#include "wavein/wavein.h"

namespace lotwave {

// Everything the header gave, as the reader's face answers it, with one entry
// per channel of the recording (the face lists channels only where the format
// keeps something per channel).
struct Header {
  std::string path;
  wavein::WaveInfo info;
  std::vector<wavein::ChannelInfo> channels;
  std::vector<int> resolutions;  // each channel's significant bits: an EDF signal has its own
};

struct RefusedFile : std::runtime_error {
  std::string path, reason;
  RefusedFile(std::string file, std::string why)
      : std::runtime_error(file + ": " + why), path(std::move(file)), reason(std::move(why)) {}
};

struct BadArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A file opened through the reader's face, its header read, ready for
// ReadFrames; closed when the record goes.
struct OpenReader {
  wavein::WaveInFile in;
  std::unique_ptr<wavein::WaveInBuffer> header = std::make_unique<wavein::WaveInBuffer>();
  std::unique_ptr<std::int16_t[]> large;  // the buffer of long reads, not cleared
  wavein::WaveInfo info;
  bool open = false;
  ~OpenReader();
};

// Opens `path` for `channel` (the options' own when 0); RefusedFile with the
// reader's reason when it is refused, RunTimeError (errno) when the file
// cannot be opened or read.
std::unique_ptr<OpenReader> open_reader(const std::string& path, wavein::ReadOptions options, int channel = 0);

// The header of an open file with one entry per channel. Formats whose other
// channels settle their own calibration are opened once more per channel; the
// reader is closed first then (EDFlib opens a file once at a time).
Header header_of(const std::string& path, const wavein::ReadOptions& options, std::unique_ptr<OpenReader>& reader);

// What read_samples will deliver: the channels (from 1, checked against the
// header) and the most frames it can deliver from `start` on, limited by
// `frames` when that is not negative.
struct ReadPlan {
  std::vector<int> channels;
  std::int64_t start = 0;
  std::int64_t capacity = 0;  // frames the destination must hold
};
ReadPlan plan_read(const Header& header, const wavein::ReadOptions& options, std::vector<int> channels,
                   std::int64_t start, std::int64_t frames);
// Reads the plan into `destination` (capacity x channels words, frame by
// frame); answers the frames delivered. `reader`, when it is still open, is
// used for the first pass if it suits. Touches no Python object.
std::int64_t read_samples(const std::string& path, const wavein::ReadOptions& options, const ReadPlan& plan,
                          std::int16_t* destination, std::unique_ptr<OpenReader> reader);

// The names write_file takes for the writer's formats, in the order of
// waveout::OutputFormat's codes.
inline constexpr const char* format_names[] = {"headerless", "zarb", "sphere", "morvane", "riff", "edf"};

struct WriteRequest {
  std::string format;  // one of format_names
  double sampleMs = 0.0;
  double startMs = 0.0;
  std::vector<double> ranges;   // one per channel
  std::vector<double> offsets;  // one per channel
  std::vector<std::string> units;
  std::vector<std::string> labels;  // edf: signal labels, may be empty
  int resolution = 16;
  int decimation = 1;
};
// Writes frames x channels words as one file, through a temporary name beside
// it, so that a refused or failed write leaves no file and an older file of the
// name stays whole.
void write_file(const std::string& path, const std::int16_t* samples, std::int64_t frames, int channels,
                const WriteRequest& request);

}  // namespace lotwave
