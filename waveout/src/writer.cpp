// The buffered, decimating frame writer.
//
// The buffer holds the header first and then pending sample words; it is
// written whole whenever it fills, so every disk write but the last of a file
// is one buffer's worth.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "layout.h"

namespace waveout {

namespace {

using detail::refuse;

std::int16_t shifted(std::int16_t word, int shift) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(word) << shift));
}

bool text_format(OutputFormat format) { return format == OutputFormat::Zarb || format == OutputFormat::Sphere; }

std::string format_name(OutputFormat format) {
  switch (format) {
    case OutputFormat::Headerless: return "headerless";
    case OutputFormat::Zarb: return "ZARB92";
    case OutputFormat::Sphere: return "SPHERE";
    case OutputFormat::Morvane: return "Morvane";
    case OutputFormat::Riff: return "RIFF";
    case OutputFormat::Edf: return "EDF";
  }
  return "output";
}

// The writer builds headers in the buffer, so a smaller one would be written outside.
void check_arguments(const WaveOutFile& out, OutputFormat format, int channels, int decimation, int resolution) {
  const std::string what = format_name(format) + " set-up: ";
  detail::check_set_up(out, what, channels, decimation, resolution);
  const int needWords = std::max(detail::header_words(format), 1);
  if (out.buffer == nullptr || out.capacityWords < needWords)
    refuse(out, what + "buffer of " + std::to_string(out.buffer ? out.capacityWords * 2 : 0) + " bytes, at least " +
                    std::to_string(needWords * 2) + " needed",
           EINVAL);
}

// Common part of every set-up, on the staged record; the per-format values are stored before.
void set_up(WaveOutFile& out, OutputFormat format, std::int64_t frames, int channels, int decimation,
            int resolution) {
  out.decimation = decimation;
  out.frameCount = frames / decimation;
  out.framesWritten = 0;
  out.channelCount = channels;
  out.resolutionBits = resolution;
  out.decimationPhase = 0;
  out.padWords = 0;
  out.leftShift = format == OutputFormat::Riff ? 16 - resolution : 0;
  out.format = format;
  out.fillWords = detail::header_words(format);
  if (frames > 0) {
    out.headerDeferred = false;
    detail::build_header(out, out.frameCount);
  } else {
    // A header for no frames proves now that the values can be written; zeros
    // then hold its place until finish knows the count.
    out.headerDeferred = true;
    out.frameCount = 0;
    detail::build_header(out, 0);
    std::memset(out.buffer, 0, static_cast<std::size_t>(out.fillWords) * 2);
  }
  if (text_format(format) && out.fillWords >= out.capacityWords) FlushWaveOut(out);
}

// Closes the record and removes its file: what a refused set-up or a failed
// write leaves is no file rather than one whose header claims data it lacks.
void discard(WaveOutFile& out) {
  detail::edf_abandon(out);
  const bool open = out.isOpen;
  out.isOpen = false;
  if (open) {
    platform::close_and_remove(out.file);
  } else {
    platform::close_quietly(out.file);
  }
}

// Runs a set-up on a copy of the record and commits it only when it succeeds;
// a refused one leaves the record closed and nothing on disk.
template <typename SetUp>
void staged(WaveOutFile& out, SetUp&& setUp) {
  WaveOutFile next = out;
  try {
    setUp(next);
  } catch (...) {
    discard(out);
    throw;
  }
  out = std::move(next);
}

// A failing file operation of an open record removes its file before the
// error goes on.
template <typename Step>
void guarded(WaveOutFile& out, Step&& step) {
  try {
    step();
  } catch (...) {
    discard(out);
    throw;
  }
}

void store_units(WaveOutFile& out, int channel, std::string_view name) {
  out.unitsName[channel].assign(name.substr(0, std::min<std::size_t>(name.size(), max_units_chars)));
}

// Groups of eight words let the compiler shift them as one vector at -O2.
void copy_shifted(std::int16_t* __restrict to, const std::int16_t* __restrict from, std::int64_t m, int shift) {
  std::int64_t i = 0;
  for (; m - i >= 8; i += 8)
    for (int t = 0; t < 8; ++t) to[i + t] = shifted(from[i + t], shift);
  for (; i < m; ++i) to[i] = shifted(from[i], shift);
}

// Copies m words of decimated frames: word j of the frame at s, then on.
// j and s carry over between buffer loads, so a frame may be split.
void copy_decimated(std::int16_t* to, const std::int16_t* samples, std::int64_t m, std::int64_t& s, int& j,
                    int channels, std::int64_t step, int shift) {
  std::int64_t i = 0;
  while (j != 0 && i < m) {  // the rest of a frame split by the previous load
    to[i++] = shifted(samples[s + j], shift);
    if (++j == channels) {
      j = 0;
      s += step;
    }
  }
  for (; m - i >= channels; i += channels, s += step)
    for (int c = 0; c < channels; ++c) to[i + c] = shifted(samples[s + c], shift);
  while (i < m) to[i++] = shifted(samples[s + j++], shift);  // fewer words than a frame are left
}

}  // namespace

namespace detail {

// The writer indexes per-channel arrays by channel, so values outside these
// bounds would write outside them.
void check_set_up(const WaveOutFile& out, const std::string& what, int channels, int decimation, int resolution) {
  if (!out.isOpen) refuse(out, what + "the file is not open", EBADF);
  if (channels < 1 || channels > max_channels)
    refuse(out, what + std::to_string(channels) + " channels, 1 to 16 allowed", EINVAL);
  if (decimation < 1) refuse(out, what + "decimation " + std::to_string(decimation) + ", at least 1 allowed", EINVAL);
  if (resolution < 2 || resolution > 16)
    refuse(out, what + "resolution " + std::to_string(resolution) + " bits, 2 to 16 allowed", EINVAL);
}

}  // namespace detail

bool OpenWaveOut(WaveOutFile& out, std::string_view name, std::int16_t* buffer, std::size_t bufferBytes) {
  platform::File created;
  if (!platform::try_create(created, name)) {
    out.isOpen = false;
    return false;
  }
  platform::close_quietly(out.file);  // a reused record whose last file was never finished
  detail::edf_abandon(out);
  out.file = std::move(created);
  out.buffer = buffer;
  out.capacityWords = static_cast<int>(std::min<std::size_t>(bufferBytes / 2, INT_MAX));
  out.isOpen = true;
  return true;
}

void BeginHeaderless(WaveOutFile& out, std::int64_t frames, int channels, int decimation) {
  staged(out, [&](WaveOutFile& next) {
    check_arguments(next, OutputFormat::Headerless, channels, decimation, 16);
    set_up(next, OutputFormat::Headerless, frames, channels, decimation, 16);
  });
}

void BeginZarb(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, double startMs,
               const double* ranges, const double* offsets, const std::string* unitsNames, int decimation,
               int resolution) {
  staged(out, [&](WaveOutFile& next) {
    check_arguments(next, OutputFormat::Zarb, channels, decimation, resolution);
    next.samplePeriodMs = samplePeriodMs;
    next.startMs = startMs;
    for (int c = 1; c <= channels; ++c) {
      next.range[c] = ranges[c];
      next.offset[c] = offsets[c];
      store_units(next, c, unitsNames[c]);
    }
    set_up(next, OutputFormat::Zarb, frames, channels, decimation, resolution);
  });
}

void BeginSphere(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, int decimation,
                 int resolution) {
  staged(out, [&](WaveOutFile& next) {
    check_arguments(next, OutputFormat::Sphere, channels, decimation, resolution);
    next.samplePeriodMs = samplePeriodMs;
    set_up(next, OutputFormat::Sphere, frames, channels, decimation, resolution);
  });
}

void BeginMorvane(WaveOutFile& out, std::int64_t frames, double samplePeriodMs, double range,
                  std::string_view unitsName, int decimation, int resolution) {
  staged(out, [&](WaveOutFile& next) {
    check_arguments(next, OutputFormat::Morvane, 1, decimation, resolution);
    next.samplePeriodMs = samplePeriodMs;
    next.range[1] = range;
    store_units(next, 1, unitsName);
    set_up(next, OutputFormat::Morvane, frames, 1, decimation, resolution);
  });
}

void BeginRiff(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, int decimation,
               int resolution) {
  staged(out, [&](WaveOutFile& next) {
    check_arguments(next, OutputFormat::Riff, channels, decimation, resolution);
    next.samplePeriodMs = samplePeriodMs;
    next.decimation = decimation;
    next.channelCount = channels;
    detail::check_riff_rates(next);
    set_up(next, OutputFormat::Riff, frames, channels, decimation, resolution);
  });
}

void BeginFormat(WaveOutFile& out, OutputFormat format, std::int64_t frames, int channels, double samplePeriodMs,
                 double startMs, const double* ranges, const double* offsets, const std::string* unitsNames,
                 const std::string* labels, int decimation, int resolution) {
  switch (format) {
    case OutputFormat::Headerless:
      BeginHeaderless(out, frames, channels, decimation);
      break;
    case OutputFormat::Zarb:
      BeginZarb(out, frames, channels, samplePeriodMs, startMs, ranges, offsets, unitsNames, decimation, resolution);
      break;
    case OutputFormat::Sphere:
      BeginSphere(out, frames, channels, samplePeriodMs, decimation, resolution);
      break;
    case OutputFormat::Morvane:
      BeginMorvane(out, frames, samplePeriodMs, ranges[1], unitsNames[1], decimation, resolution);
      break;
    case OutputFormat::Riff:
      BeginRiff(out, frames, channels, samplePeriodMs, decimation, resolution);
      break;
    case OutputFormat::Edf:
      BeginEdf(out, frames, channels, samplePeriodMs, startMs, ranges, offsets, unitsNames, labels, decimation,
               resolution);
      break;
  }
}

void WriteFrames(WaveOutFile& out, const std::int16_t* samples, std::int64_t n) {
  // After finish nothing is stored, whatever the kind of file.
  if (!out.isOpen) return;
  if (out.format == OutputFormat::Edf) {
    guarded(out, [&] { detail::edf_write_frames(out, samples, n); });
    out.framesWritten = out.edfFramesWritten;
    if (!out.headerDeferred && out.edfFramesWritten >= out.frameCount) FinishWaveOut(out);
    return;
  }
  if (n <= 0) {
    // No frame to store, but a known length already reached is complete.
    if (!out.headerDeferred && out.frameCount <= 0) FinishWaveOut(out);
    return;
  }
  const std::int64_t decimation = out.decimation;
  const int channels = out.channelCount;
  const std::int64_t phase = out.decimationPhase;

  std::int64_t k;  // output frames of this block
  if (decimation <= 1)
    k = n;
  else if (n <= phase)
    k = 0;
  else
    k = (n - 1 - phase) / decimation + 1;
  if (out.headerDeferred) {
    out.frameCount += k;
  } else {
    k = std::clamp<std::int64_t>(k, 0, std::max<std::int64_t>(out.frameCount, 0));
    out.frameCount -= k;
  }
  out.framesWritten += k;
  // The phase only matters while the file goes on, i.e. when k was not cut.
  out.decimationPhase = static_cast<int>(std::max<std::int64_t>(k * decimation + phase - n, 0));

  std::int64_t s = phase * channels;  // source word of the next frame
  int j = 0;                          // channel within that frame
  const std::int64_t step = decimation * channels;
  const int shift = out.leftShift;
  std::int64_t w = k * channels;
  while (w > 0) {
    // A binary header may fill a buffer of exactly its size at set-up.
    if (out.fillWords >= out.capacityWords) FlushWaveOut(out);
    const std::int64_t m = std::min<std::int64_t>(w, out.capacityWords - out.fillWords);
    w -= m;
    std::int16_t* to = out.buffer + out.fillWords;
    if (decimation <= 1) {
      if (shift > 0) {
        copy_shifted(to, samples + s, m, shift);
      } else {
        std::memcpy(to, samples + s, static_cast<std::size_t>(m) * 2);
      }
      s += m;
    } else {
      copy_decimated(to, samples, m, s, j, channels, step, shift);
    }
    out.fillWords += static_cast<int>(m);
    if (out.fillWords >= out.capacityWords) FlushWaveOut(out);
  }
  if (!out.headerDeferred && out.frameCount <= 0) FinishWaveOut(out);
}

void FlushWaveOut(WaveOutFile& out) {
  if (!out.isOpen || out.format == OutputFormat::Edf) return;
  if (out.fillWords > 0) {
    guarded(out, [&] { platform::write_bytes(out.file, out.buffer, static_cast<std::size_t>(out.fillWords) * 2); });
  }
  out.fillWords = 0;
}

namespace {

// Writes the header for `frames` over the start of the file, the buffer
// flushed first so that the header has it to itself.
void rewrite_header(WaveOutFile& out, std::int64_t frames) {
  FlushWaveOut(out);
  if (out.format == OutputFormat::Headerless) return;
  detail::build_header(out, frames);
  out.fillWords = detail::header_words(out.format);
  platform::seek_to(out.file, 0);
  FlushWaveOut(out);
  platform::seek_to_end(out.file);
}

// Appends `words` zero words after the buffered ones, then flushes and closes.
void pad_and_close(WaveOutFile& out, std::int64_t words) {
  out.frameCount = words;
  while (out.frameCount > 0) {
    if (out.fillWords >= out.capacityWords) FlushWaveOut(out);
    const std::int64_t m = std::min<std::int64_t>(out.frameCount, out.capacityWords - out.fillWords);
    out.frameCount -= m;
    std::memset(out.buffer + out.fillWords, 0, static_cast<std::size_t>(m) * 2);
    out.fillWords += static_cast<int>(m);
    if (out.fillWords >= out.capacityWords) FlushWaveOut(out);
  }
  FlushWaveOut(out);
  platform::close_file(out.file);
  out.isOpen = false;
}

}  // namespace

std::int64_t FramesAwaited(const WaveOutFile& out) {
  if (!out.isOpen || out.headerDeferred) return 0;
  // An EDF file keeps its whole count and counts its frames apart.
  const std::int64_t awaited = out.format == OutputFormat::Edf ? out.frameCount - out.edfFramesWritten : out.frameCount;
  return std::max<std::int64_t>(awaited, 0);
}

void FinishWaveOut(WaveOutFile& out) {
  if (!out.isOpen) return;
  if (out.format == OutputFormat::Edf) {
    guarded(out, [&] {
      detail::edf_finish(out);
      platform::close_file(out.file);
      out.isOpen = false;
    });
    return;
  }
  guarded(out, [&] {
    if (out.headerDeferred) {
      // The count is known now; a file without frames gets a header that says 0.
      rewrite_header(out, out.frameCount);
      out.headerDeferred = false;
      out.frameCount = 0;
    }
    // Zero words still to write: missing frames, then the format's padding.
    pad_and_close(out, out.frameCount * out.channelCount + out.padWords);
  });
}

void FinishWrittenFrames(WaveOutFile& out) {
  if (!out.isOpen) return;
  if (out.format == OutputFormat::Edf) {
    // The frames written are the count: no frame is invented.
    out.headerDeferred = true;
    return FinishWaveOut(out);
  }
  if (out.headerDeferred) return FinishWaveOut(out);  // its header counts what was written anyway
  guarded(out, [&] {
    rewrite_header(out, out.framesWritten);
    // Only the format's own padding follows; no frame is invented.
    pad_and_close(out, out.padWords);
  });
}

void DiscardWaveOut(WaveOutFile& out) { discard(out); }

void AbandonWaveOut(WaveOutFile& out) {
  detail::edf_abandon(out);
  platform::close_quietly(out.file);
  out.isOpen = false;
}

void ReopenWaveOut(WaveOutFile& out) {
  // EDFlib keeps its own file open across the filter's end.
  if (!out.isOpen || out.format == OutputFormat::Edf) return;
  const std::string name = out.file.name;
  platform::close_quietly(out.file);
  platform::open_append(out.file, name);
}

}  // namespace waveout
