#include "access.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "common/calibration.h"
#include "platform/files.h"
#include "platform/run_time_error.h"
#include "waveout/waveout.h"

namespace lotwave {

namespace {

using wavein::InputFormat;

// Headers are read through lotrun's buffer size, so that detection sees exactly
// what lotrun sees; long reads then go on in a larger buffer.
constexpr std::size_t read_buffer_bytes = std::size_t{1} << 20;
constexpr std::size_t write_buffer_bytes = std::size_t{1} << 20;

struct OpenReader {
  wavein::WaveInFile in;
  std::unique_ptr<wavein::WaveInBuffer> header = std::make_unique<wavein::WaveInBuffer>();
  std::vector<std::int16_t> large;
  std::int64_t frameTotal = 0;
  double sampleMs = 0.0, startMs = 0.0, stopMs = 0.0, range = 0.0, offset = 0.0;
  std::string units;
  bool accepted = false;

  ~OpenReader() {
    try {
      wavein::CloseWaveIn(in);  // also EDFlib's handle, of which a process has few
    } catch (const platform::RunTimeError&) {
      platform::close_quietly(in.file);
    }
  }
};

std::string refusal_reason(const OpenReader& r, const ReadOptions& options) {
  if (!r.in.refusal.empty()) return r.in.refusal;
  if (r.in.format == InputFormat::InBadChannel) {
    if (!options.sequence.empty()) return "no channel named " + options.sequence;
    return "channel " + std::to_string(options.channel) + " asked, the file has " +
           std::to_string(r.in.fileChannels);
  }
  if (options.headerWords >= 0) {
    return "not a waveform: no more than " + std::to_string(options.headerWords) + " header words";
  }
  return "not a waveform: no known header";
}

// Opens the file and reads its header for `channel`; throws RefusedFile when
// the reader does not accept it, OSError-bound RunTimeError when it cannot be
// opened.
std::unique_ptr<OpenReader> open_reader(const std::string& path, const ReadOptions& options, int channel) {
  if (options.repeat < 1) throw BadArgument("repeat must be at least 1");
  if (channel < 1) throw BadArgument("channels are numbered from 1");
  auto r = std::make_unique<OpenReader>();
  if (!wavein::OpenWaveIn(r->in, path, r->header->words, sizeof r->header->words)) {
    platform::raise_run_time_error("open", path, errno);
  }
  r->sampleMs = options.sampleMs;
  r->range = options.range;
  r->offset = options.offset;
  r->units = options.units;
  r->accepted = wavein::ReadWaveHeader(r->in, r->frameTotal, r->sampleMs, r->startMs, r->stopMs, r->range,
                                       r->offset, r->units, options.sequence, options.headerWords,
                                       options.headerlessChannels, channel, options.repeat,
                                       options.sampleOffset, options.swapBytes);
  if (!r->accepted) {
    ReadOptions asked = options;
    asked.channel = channel;
    throw RefusedFile(path, refusal_reason(*r, asked));
  }
  return r;
}

bool one_channel_per_pass(const wavein::WaveInFile& in) {
  return in.format == InputFormat::InFormDs16 || in.format == InputFormat::InNamedChannels ||
         in.format == InputFormat::InEdf || in.repeatFactor > 1;
}

// Formats whose per-channel values differ from channel to channel.
bool has_channel_blocks(InputFormat format) {
  return format == InputFormat::InZarb || format == InputFormat::InFormDs16 || format == InputFormat::InEdf;
}

}  // namespace

const char* format_key(InputFormat format) {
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
  return "unknown";
}

const char* format_title(InputFormat format) {
  switch (format) {
    case InputFormat::InUnknown: return "not a waveform";
    case InputFormat::InBadChannel: return "channel not present";
    case InputFormat::InHeaderless: return "headerless samples";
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
    case InputFormat::InNamedChannels: return "named channels";
    case InputFormat::InEdf: return "EDF/EDF+";
  }
  return "unknown";
}

HeaderInfo read_header(const std::string& path, const ReadOptions& options) {
  auto r = open_reader(path, options, options.channel);
  HeaderInfo h;
  h.path = path;
  h.format = r->in.format;
  h.channels = r->in.format == InputFormat::InNamedChannels ? 1 : r->in.fileChannels;
  h.frames = r->frameTotal;
  h.sampleMs = r->sampleMs;
  h.startMs = r->startMs;
  h.stopMs = r->stopMs;
  h.resolution = r->in.resolutionBits;
  h.range = r->range;
  h.offset = r->offset;
  h.units = r->units;
  h.fileBytes = r->in.fileBytes;
  if (r->in.riceFrameLength > 0) {
    h.compression = {r->in.riceFrameLength, r->in.blockLength, r->in.predictorOrder, r->in.alpha,
                     r->in.logAreaScale};
  }
  const std::string label = r->in.label;
  r.reset();  // EDFlib opens a file only once at a time
  for (int c = 1; c <= h.channels; ++c) {
    ChannelInfo info{c, label, h.range, h.offset, h.units};
    if (c != options.channel && has_channel_blocks(h.format)) {
      try {
        auto other = open_reader(path, options, c);
        info = {c, other->in.label, other->range, other->offset, other->units};
      } catch (const RefusedFile&) {
        // A channel a FORM file announces but holds no data for keeps the first's values.
      }
    }
    h.channelInfo.push_back(info);
  }
  return h;
}

ReadPlan plan_read(const HeaderInfo& header, const ReadOptions& options, std::vector<int> channels,
                   std::int64_t start, std::int64_t frames) {
  ReadPlan plan;
  if (channels.empty()) {
    if (options.channel != 1 || !options.sequence.empty() || header.format == InputFormat::InNamedChannels) {
      channels.push_back(options.channel);
    } else {
      for (int c = 1; c <= header.channels; ++c) channels.push_back(c);
    }
  }
  for (int c : channels) {
    if (c < 1) throw BadArgument("channels are numbered from 1, not " + std::to_string(c));
    if (header.format != InputFormat::InNamedChannels && header.format != InputFormat::InFormDs16 &&
        c > header.channels) {
      throw RefusedFile(header.path,
                        "channel " + std::to_string(c) + " asked, the file has " + std::to_string(header.channels));
    }
  }
  if (start < 0) throw BadArgument("start must not be negative");
  plan.channels = std::move(channels);
  plan.start = start;
  // Named channels give no count; every sample is a word of the file.
  std::int64_t available = header.format == InputFormat::InNamedChannels
                               ? static_cast<std::int64_t>(header.fileBytes / 2) * options.repeat
                               : header.frames;
  if (header.format == InputFormat::InNamedChannels && header.frames > 0) available = header.frames;
  available = std::max<std::int64_t>(available - start, 0);
  plan.capacity = frames >= 0 ? std::min(frames, available) : available;
  return plan;
}

namespace {

// Reads up to `want` frames of the reader's delivered channels, picking
// `columns` (indexes into a delivered frame) into the destination's frames of
// `width` words, starting at column `column`.
std::int64_t read_columns(wavein::WaveInFile& in, std::int64_t want, const std::vector<int>& columns,
                          std::int16_t* destination, int width, int column) {
  const int delivered = in.channelsPerFrame;
  const bool direct = column == 0 && static_cast<int>(columns.size()) == delivered && width == delivered &&
                      [&] {
                        for (int i = 0; i < delivered; ++i)
                          if (columns[static_cast<std::size_t>(i)] != i) return false;
                        return true;
                      }();
  if (direct) {
    std::int64_t done = 0;
    while (done < want) {
      const std::int64_t got = wavein::ReadFrames(in, destination + done * width, want - done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  std::vector<std::int16_t> scratch(static_cast<std::size_t>(delivered) * 16384);
  const std::int64_t perCall = 16384;
  std::int64_t done = 0;
  while (done < want) {
    const std::int64_t got = wavein::ReadFrames(in, scratch.data(), std::min(perCall, want - done));
    if (got == 0) break;
    for (std::int64_t f = 0; f < got; ++f) {
      const std::int16_t* from = scratch.data() + f * delivered;
      std::int16_t* to = destination + (done + f) * width + column;
      for (std::size_t i = 0; i < columns.size(); ++i) to[i] = from[columns[i]];
    }
    done += got;
  }
  return done;
}

void prepare_long_read(OpenReader& r, std::int64_t start) {
  r.large.resize(read_buffer_bytes / 2);
  wavein::MoveToBuffer(r.in, r.large.data(), r.large.size() * 2);
  wavein::SkipFrames(r.in, start);
}

}  // namespace

std::int64_t read_samples(const std::string& path, const ReadOptions& options, const ReadPlan& plan,
                          std::int16_t* destination) {
  const int width = static_cast<int>(plan.channels.size());
  if (plan.capacity == 0 || width == 0) return 0;
  const int low = *std::min_element(plan.channels.begin(), plan.channels.end());
  const int high = *std::max_element(plan.channels.begin(), plan.channels.end());

  auto first = open_reader(path, options, options.sequence.empty() ? low : options.channel);
  if (!one_channel_per_pass(first->in)) {
    // Consecutive channels from the lowest chosen one, in one pass.
    wavein::SelectChannels(first->in, high - low + 1);
    prepare_long_read(*first, plan.start);
    std::vector<int> columns;
    for (int c : plan.channels) columns.push_back(c - low);
    return read_columns(first->in, plan.capacity, columns, destination, width, 0);
  }
  // One pass per channel; every channel must give the same number of frames.
  std::int64_t frames = -1;
  for (int i = 0; i < width; ++i) {
    const int c = plan.channels[static_cast<std::size_t>(i)];
    auto r = i == 0 ? std::move(first) : open_reader(path, options, options.sequence.empty() ? c : options.channel);
    prepare_long_read(*r, plan.start);
    const std::int64_t got = read_columns(r->in, plan.capacity, {0}, destination, width, i);
    if (frames >= 0 && got != frames) {
      throw RefusedFile(path, "channel " + std::to_string(c) + " holds " + std::to_string(got) + " frames, channel " +
                                  std::to_string(plan.channels[0]) + " " + std::to_string(frames) +
                                  ": read them one at a time");
    }
    frames = got;
  }
  return frames;
}

double channel_step(const HeaderInfo& header, int channel, int resolution) {
  if (resolution <= 0) resolution = header.resolution > 0 ? header.resolution : 16;
  double range = header.range;
  if (channel >= 1 && channel <= static_cast<int>(header.channelInfo.size())) {
    range = header.channelInfo[static_cast<std::size_t>(channel - 1)].range;
  }
  return common::units_per_step(resolution, range);
}

double channel_offset(const HeaderInfo& header, int channel) {
  if (channel >= 1 && channel <= static_cast<int>(header.channelInfo.size())) {
    return header.channelInfo[static_cast<std::size_t>(channel - 1)].offset;
  }
  return header.offset;
}

namespace {

waveout::OutputFormat output_format(const std::string& name) {
  if (name == "headerless") return waveout::OutputFormat::Headerless;
  if (name == "zarb") return waveout::OutputFormat::Zarb;
  if (name == "sphere") return waveout::OutputFormat::Sphere;
  if (name == "morvane") return waveout::OutputFormat::Morvane;
  if (name == "riff") return waveout::OutputFormat::Riff;
  if (name == "edf") return waveout::OutputFormat::Edf;
  throw BadArgument("unknown format '" + name + "': headerless, zarb, sphere, morvane, riff or edf");
}

struct Temporary {
  std::string name;
  waveout::WaveOutFile out;
  bool keep = false;
  ~Temporary() {
    if (keep) return;
    if (platform::is_open(out.file)) platform::close_quietly(out.file);
    platform::try_remove(name);
  }
};

}  // namespace

void write_file(const std::string& path, const std::int16_t* samples, std::int64_t frames, int channels,
                const WriteRequest& request) {
  const waveout::OutputFormat format = output_format(request.format);
  if (format == waveout::OutputFormat::Morvane && channels != 1) {
    throw BadArgument("a Morvane file holds one channel, not " + std::to_string(channels));
  }
  if (format != waveout::OutputFormat::Headerless && !(request.sampleMs > 0.0)) {
    throw BadArgument("sample_ms must be above 0 for a file with a header");
  }
  if (frames < 1) throw BadArgument("no frames to write");
  if (channels < 1 || channels > waveout::max_channels) {
    throw BadArgument(std::to_string(channels) + " channels, 1 to 16 allowed");
  }
  double ranges[waveout::max_channels + 1] = {};
  double offsets[waveout::max_channels + 1] = {};
  std::string units[waveout::max_channels + 1];
  std::string labels[waveout::max_channels + 1];
  for (int c = 1; c <= channels; ++c) {
    const auto i = static_cast<std::size_t>(c - 1);
    if (i < request.labels.size()) labels[c] = request.labels[i];
    ranges[c] = request.ranges.at(i);
    offsets[c] = request.offsets.at(i);
    units[c] = request.units.at(i).substr(0, waveout::max_units_chars);
  }

  Temporary temp;
  temp.name = path + ".part-" + std::to_string(::getpid());
  try {
  std::vector<std::int16_t> buffer(write_buffer_bytes / 2);
  if (!waveout::OpenWaveOut(temp.out, temp.name, buffer.data(), buffer.size() * 2)) {
    platform::raise_run_time_error("create", path, errno);
  }
  try {
    switch (format) {
      case waveout::OutputFormat::Headerless:
        waveout::BeginHeaderless(temp.out, frames, channels, request.decimation);
        break;
      case waveout::OutputFormat::Zarb:
        waveout::BeginZarb(temp.out, frames, channels, request.sampleMs, request.startMs, ranges, offsets, units,
                           request.decimation, request.resolution);
        break;
      case waveout::OutputFormat::Sphere:
        waveout::BeginSphere(temp.out, frames, channels, request.sampleMs, request.decimation, request.resolution);
        break;
      case waveout::OutputFormat::Morvane:
        waveout::BeginMorvane(temp.out, frames, request.sampleMs, ranges[1], units[1], request.decimation,
                              request.resolution);
        break;
      case waveout::OutputFormat::Riff:
        waveout::BeginRiff(temp.out, frames, channels, request.sampleMs, request.decimation, request.resolution);
        break;
      case waveout::OutputFormat::Edf:
        waveout::BeginEdf(temp.out, frames, channels, request.sampleMs, request.startMs, ranges, offsets, units,
                          labels, request.decimation, request.resolution);
        break;
    }
  } catch (const platform::RunTimeError& error) {
    // The writer refuses values its formats cannot hold with EINVAL.
    if (error.code == EINVAL) throw BadArgument(error.operation);
    throw;
  }
  waveout::WriteFrames(temp.out, samples, frames);
  waveout::FinishWaveOut(temp.out);
  if (!platform::try_rename(temp.name, path)) platform::raise_run_time_error("rename", path, errno);
  } catch (const platform::RunTimeError& error) {
    // The name the errors speak of is the caller's, not the temporary one.
    throw platform::RunTimeError(error.operation, path, error.code);
  }
  temp.keep = true;
}

}  // namespace lotwave
