#include "access.h"


#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>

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

// The reader's errno, so that Python raises the OSError subclass of the cause
// (a fifo or a device that cannot seek gives ESPIPE, not a guessed EIO).
[[noreturn]] void raise_file_error(const std::string& path, const wavein::WaveInfo& info) {
  platform::raise_run_time_error(info.reason.rfind("cannot open", 0) == 0 ? "open" : "read", path,
                                 info.errorCode != 0 ? info.errorCode : EIO);
}

bool is_file_error(const std::string& reason) {
  return reason.rfind("cannot open: ", 0) == 0 || reason.rfind("cannot read: ", 0) == 0;
}

}  // namespace

OpenReader::~OpenReader() {
  if (!open) return;
  try {
    wavein::CloseWaveIn(in);  // also EDFlib's handle, of which a process has few
  } catch (const platform::RunTimeError&) {
    platform::close_quietly(in.file);
  }
}

std::unique_ptr<OpenReader> open_reader(const std::string& path, wavein::ReadOptions options, int channel) {
  if (options.repeatFactor < 1) throw BadArgument("repeat must be at least 1");
  if (channel == 0) channel = options.channel;
  if (channel < 1) throw BadArgument("channels are numbered from 1");
  options.channel = channel;
  auto r = std::make_unique<OpenReader>();
  r->open = wavein::OpenWaveInfo(r->in, r->header->words, sizeof r->header->words, path, options, r->info);
  if (!r->open) {
    if (is_file_error(r->info.reason)) raise_file_error(path, r->info);
    throw RefusedFile(path, r->info.reason);
  }
  return r;
}

namespace {

bool one_channel_per_pass(const wavein::WaveInFile& in) {
  return in.format == InputFormat::InFormDs16 || in.format == InputFormat::InNamedChannels ||
         in.format == InputFormat::InEdf || in.repeatFactor > 1;
}

}  // namespace

Header header_of(const std::string& path, const wavein::ReadOptions& options, std::unique_ptr<OpenReader>& reader) {
  Header h;
  h.path = path;
  h.info = reader->info;
  const bool perChannel = h.info.format == InputFormat::InEdf || h.info.format == InputFormat::InFormDs16;
  if (perChannel && h.info.fileChannels > 1) reader.reset();
  // One entry per channel: the channel's own items where the format keeps
  // them, the header's values for the rest.
  for (int c = 1; c <= std::max(h.info.fileChannels, 1); ++c) {
    wavein::ChannelInfo entry;
    int resolution = h.info.resolutionBits;
    for (const auto& own : h.info.channels) {
      if (own.number == c) entry = own;
    }
    entry.number = c;
    if (!entry.rangeGiven) entry.range = h.info.range;
    if (!entry.offsetGiven) entry.offset = h.info.offset;
    if (!entry.unitsGiven) entry.units = h.info.units;
    if (c != h.info.channel && perChannel) {
      // Each signal settles its own calibration (EDF's exact values are kept per signal).
      wavein::ReadOptions other = options;
      other.channel = c;
      other.sequenceName.clear();
      const wavein::WaveInfo own = wavein::ReadWaveInfo(path, other);
      if (own.accepted) {
        entry.range = own.range;
        entry.offset = own.offset;
        entry.units = own.units;
        resolution = own.resolutionBits;
      }
    }
    if (c == h.info.channel) {
      // The selected channel's values as the reader settled them.
      entry.range = h.info.range;
      entry.offset = h.info.offset;
      entry.units = h.info.units;
    }
    h.channels.push_back(entry);
    h.resolutions.push_back(resolution);
  }
  return h;
}

ReadPlan plan_read(const Header& header, const wavein::ReadOptions& options, std::vector<int> channels,
                   std::int64_t start, std::int64_t frames) {
  const wavein::WaveInfo& info = header.info;
  ReadPlan plan;
  if (channels.empty()) {
    if (options.channel != 1 || !options.sequenceName.empty()) {
      channels.push_back(info.channel);
    } else {
      for (int c = 1; c <= info.fileChannels; ++c) channels.push_back(c);
    }
  }
  for (int c : channels) {
    if (c < 1) throw BadArgument("channels are numbered from 1, not " + std::to_string(c));
    if (c > info.fileChannels) {
      throw RefusedFile(header.path, "channel " + std::to_string(c) + " asked, the file has " +
                                         std::to_string(info.fileChannels));
    }
  }
  if (start < 0) throw BadArgument("start must not be negative");
  plan.channels = std::move(channels);
  plan.start = start;
  // Named channels are not counted; every sample is a word of the file.
  std::int64_t available = info.frames;
  if (info.format == InputFormat::InNamedChannels && available <= 0) {
    available = static_cast<std::int64_t>(info.fileBytes / 2) * std::max(options.repeatFactor, 1);
  }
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
  bool direct = column == 0 && static_cast<int>(columns.size()) == delivered && width == delivered;
  for (int i = 0; direct && i < delivered; ++i) direct = columns[static_cast<std::size_t>(i)] == i;
  std::int64_t done = 0;
  if (direct) {
    while (done < want) {
      const std::int64_t got = wavein::ReadFrames(in, destination + done * width, want - done);
      if (got == 0) break;
      done += got;
    }
    return done;
  }
  constexpr std::int64_t per_call = 16384;
  std::vector<std::int16_t> scratch(static_cast<std::size_t>(delivered * per_call));
  while (done < want) {
    const std::int64_t got = wavein::ReadFrames(in, scratch.data(), std::min(per_call, want - done));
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

void prepare_long_read(OpenReader& r, std::int64_t start, std::int64_t frames) {
  wavein::SkipFrames(r.in, start);
  // Beyond the first block, the rest in as few reads as the buffer allows.
  const std::uint64_t wanted = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(r.in.frameStride) * 2;
  const std::size_t have = sizeof r.header->words;
  if (wanted <= have || r.in.riceFrameLength > 0) return;
  const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(wanted + have, read_buffer_bytes));
  r.large.reset(new std::int16_t[bytes / 2]);
  wavein::MoveToBuffer(r.in, r.large.get(), bytes);
}

}  // namespace

std::int64_t read_samples(const std::string& path, const wavein::ReadOptions& options, const ReadPlan& plan,
                          std::int16_t* destination, std::unique_ptr<OpenReader> reader) {
  const int width = static_cast<int>(plan.channels.size());
  if (plan.capacity == 0 || width == 0) return 0;
  const int low = *std::min_element(plan.channels.begin(), plan.channels.end());
  const int high = *std::max_element(plan.channels.begin(), plan.channels.end());
  const bool byName = !options.sequenceName.empty();

  // The reader of the header serves the first pass when it was opened for
  // the channel that pass starts from; the format decides which that is.
  const bool onePass = !one_channel_per_pass(reader ? reader->in : open_reader(path, options)->in);
  const int start = byName ? options.channel : onePass ? low : plan.channels[0];
  std::unique_ptr<OpenReader> first;
  if (reader && (byName || reader->info.channel == start)) first = std::move(reader);
  reader.reset();
  if (!first) first = open_reader(path, options, start);
  if (onePass) {
    // Consecutive channels from the lowest chosen one.
    wavein::SelectChannels(first->in, high - low + 1);
    prepare_long_read(*first, plan.start, plan.capacity);
    std::vector<int> columns;
    for (int c : plan.channels) columns.push_back(c - low);
    return read_columns(first->in, plan.capacity, columns, destination, width, 0);
  }
  // One pass per channel; every channel must give the same number of frames.
  std::int64_t frames = -1;
  for (int i = 0; i < width; ++i) {
    const int c = plan.channels[static_cast<std::size_t>(i)];
    // EDFlib opens a file once at a time: the reader before is closed first.
    std::unique_ptr<OpenReader> r;
    if (i == 0) {
      r = std::move(first);
    } else {
      r = open_reader(path, options, byName ? options.channel : c);
    }
    prepare_long_read(*r, plan.start, plan.capacity);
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

namespace {

static_assert(std::size(format_names) == static_cast<std::size_t>(waveout::OutputFormat::Edf) + 1);

waveout::OutputFormat output_format(const std::string& name) {
  std::string known;
  for (std::size_t code = 0; code < std::size(format_names); ++code) {
    if (name == format_names[code]) return static_cast<waveout::OutputFormat>(code);
    known += code == 0 ? "" : code + 1 == std::size(format_names) ? " or " : ", ";
    known += format_names[code];
  }
  throw BadArgument("unknown format '" + name + "': " + known);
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

// The set-up of the format; the writer refuses values its formats cannot
// hold with EINVAL, which is the caller's mistake.
void begin(waveout::WaveOutFile& out, waveout::OutputFormat format, std::int64_t frames, int channels,
           const WriteRequest& r, const double* ranges, const double* offsets, const std::string* units,
           const std::string* labels) {
  try {
    waveout::BeginFormat(out, format, frames, channels, r.sampleMs, r.startMs, ranges, offsets, units, labels,
                         r.decimation, r.resolution);
  } catch (const platform::RunTimeError& error) {
    if (error.code == EINVAL) throw BadArgument(error.operation);
    throw;
  }
}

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

  // The writer announces whole groups of `decimation` input frames; a last
  // group cut short still has its first frame, which samples[::decimation]
  // keeps too, so the count is taken up to a whole group.
  const std::int64_t group = request.decimation > 1 ? request.decimation : 1;
  const std::int64_t announced = frames % group == 0 ? frames : frames + (group - frames % group);
  std::vector<std::int16_t> buffer(write_buffer_bytes / 2);
  // The whole file, written under `name`: the caller's path or a temporary one.
  const auto write_whole = [&](waveout::WaveOutFile& out, const std::string& name) {
    if (!waveout::OpenWaveOut(out, name, buffer.data(), buffer.size() * 2)) {
      platform::raise_run_time_error("create", path, errno);
    }
    begin(out, format, announced, channels, request, ranges, offsets, units, labels);
    waveout::WriteFrames(out, samples, frames);
    waveout::FinishWaveOut(out);
  };
  const platform::OutputPlace place = platform::output_place(path);
  if (place.as_it_is) {
    // A device or a fifo is written as it is: a rename over it would put a
    // regular file in its place, and a failed write never removes it.
    waveout::WaveOutFile out;
    try {
      write_whole(out, path);
    } catch (...) {
      if (platform::is_open(out.file)) platform::close_quietly(out.file);
      throw;
    }
    return;
  }
  Temporary temp;
  try {
    // A name of our own beside the target (never another file's), written and
    // then renamed over the target only when complete.
    platform::File claim;
    if (!platform::try_create_temporary(claim, place.replaced, "lotwave")) {
      platform::raise_run_time_error("create", path, errno);
    }
    temp.name = claim.name;
    platform::close_quietly(claim);
    write_whole(temp.out, temp.name);
    if (!platform::try_rename(temp.name, place.replaced)) platform::raise_run_time_error("rename", path, errno);
  } catch (const platform::RunTimeError& error) {
    // The name the errors speak of is the caller's, not the temporary one.
    throw platform::RunTimeError(error.operation, path, error.code);
  }
  temp.keep = true;
}

}  // namespace lotwave
