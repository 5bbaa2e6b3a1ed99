#pragma once
// The package's access to the reader and the writer, in plain C++ records so
// that the bindings stay a thin layer: what a file's header gives, reading a
// slice of chosen channels into the caller's array, writing an array as a file.
//
// Failures are exceptions: RefusedFile for a file the reader does not accept
// (with its reason), BadArgument for arguments the writer refuses, and
// platform::RunTimeError for the system's errors (errno and the name).

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "wavein/wavein.h"

namespace lotwave {

struct ReadOptions {
  int headerWords = -1;       // negative: recognise the format; else a headerless file after this many words
  int headerlessChannels = 1; // interleaved channels of a headerless file
  int channel = 1;            // the channel whose calibration the header gives, from 1
  std::string sequence;       // a named channel; a leading "*" makes it a prefix
  int repeat = 1;             // every sample delivered this many times
  int sampleOffset = 0;       // subtracted from every sample
  bool swapBytes = false;
  double sampleMs = 0.0;      // above 0: the period, over the file's
  // The calibration of a file that gives none: lotrun's defaults (/r:, /o:, /u:).
  double range = 20.0;
  double offset = 0.0;
  std::string units = "Volts";
};

struct ChannelInfo {
  int number = 1;
  std::string label;
  double range = 0.0;
  double offset = 0.0;
  std::string units;
};

struct Compression {
  int frameLength = 0;  // values per Rice frame; 0: not compressed
  int blockLength = 0;
  int predictorOrder = 0;
  double alpha = 0.0;
  int logAreaScale = 0;
};

struct HeaderInfo {
  std::string path;
  wavein::InputFormat format = wavein::InputFormat::InUnknown;
  int channels = 1;               // channels of the recording
  std::int64_t frames = 0;        // frames a reader receives; 0 when the file does not say
  double sampleMs = 0.0;
  double startMs = 0.0;
  double stopMs = 0.0;
  int resolution = 0;             // bits; 0 when the file does not say
  double range = 0.0;
  double offset = 0.0;
  std::string units;
  std::vector<ChannelInfo> channelInfo;  // one entry per channel of the recording
  Compression compression;
  std::uint64_t fileBytes = 0;
};

struct RefusedFile : std::runtime_error {
  std::string path, reason;
  RefusedFile(std::string file, std::string why)
      : std::runtime_error(file + ": " + why), path(std::move(file)), reason(std::move(why)) {}
};

struct BadArgument : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Short and spelled-out names of the input kinds ("riff16", "RIFF WAVE, 16-bit PCM").
const char* format_key(wavein::InputFormat format);
const char* format_title(wavein::InputFormat format);

HeaderInfo read_header(const std::string& path, const ReadOptions& options);

// What read_samples will deliver: the channels (from 1, checked against the
// header) and the most frames it can deliver from `start` on, limited by
// `frames` when that is not negative.
struct ReadPlan {
  std::vector<int> channels;
  std::int64_t start = 0;
  std::int64_t capacity = 0;  // frames the destination must hold
};
ReadPlan plan_read(const HeaderInfo& header, const ReadOptions& options, std::vector<int> channels,
                   std::int64_t start, std::int64_t frames);
// Reads the plan into `destination` (capacity x channels words, frame by
// frame); answers the frames delivered. Touches no Python object.
std::int64_t read_samples(const std::string& path, const ReadOptions& options, const ReadPlan& plan,
                          std::int16_t* destination);

// Units per sample step and offset of a channel, by the toolset's one rule;
// a resolution of 0 or less takes the header's, and 16 bits when it gives none.
double channel_step(const HeaderInfo& header, int channel, int resolution);
double channel_offset(const HeaderInfo& header, int channel);

struct WriteRequest {
  std::string format;  // "headerless", "zarb", "sphere", "morvane", "riff", "edf"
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
