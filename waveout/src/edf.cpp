// EDF+ output through EDFlib: one signal per channel, the calibration in the
// signal's digital and physical extremes, and the values the header's fixed
// fields cannot hold exactly in annotations at 0 s, which the reader takes
// back in preference to those fields.
//
// EDFlib writes whole data records, signal after signal, through its own
// file; the record is gathered here as interleaved frames.

#include <edflib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common/calibration.h"
#include "layout.h"

namespace waveout {

namespace {

using detail::refuse;

constexpr double unit_ms = 0.01;         // EDFlib's record duration unit, 10 us
constexpr int min_units = 100;           // 1 ms
constexpr int max_units = 6000000;       // 60 s
constexpr int second_units = 100000;     // records of at least a second,
constexpr std::int64_t target_words = 1 << 17;  // and of 256 KB where a second is less: the
                                                // writes of EDFlib's stream cost per record
// Words of one record: large enough that the annotation signal of every
// record is a small share, small enough for any reader's memory.
constexpr std::int64_t max_record_words = 1 << 19;
constexpr int field_chars = 8;           // EDF's number fields
constexpr std::size_t label_chars = 16;
constexpr std::size_t dimension_chars = 8;
constexpr int max_annotation_signals = 64;
constexpr std::size_t max_annotation_chars = 40;  // EDFlib cuts longer texts

// The shortest text that reads back as the same double.
std::string exact_text(double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc{} ? std::string(text, end) : std::string("0");
}

bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c <= 126; });
}

// The units name as EDF's dimension field shows it.
std::string dimension_of(std::string_view units) {
  std::string shown(units.substr(0, std::min(units.size(), dimension_chars)));
  for (char& c : shown) {
    if (c < 32 || c > 126) c = '_';
  }
  return shown;
}

bool edf_open(const WaveOutFile& out) { return out.format == OutputFormat::Edf && out.edfHandle >= 0; }

// Writes one signal's words of a record.
void write_signal(WaveOutFile& out, const std::int16_t* words) {
  errno = 0;
  // EDFlib takes the words unqualified: it changes only words beyond the
  // digital extremes, which it clips, and 16-bit words at full resolution
  // have none.
  if (edfwrite_digital_short_samples(out.edfHandle, const_cast<std::int16_t*>(words)) != 0) {
    refuse(out, "write", errno != 0 ? errno : EIO);
  }
}

// Writes the gathered record, signal after signal. With several channels
// each signal's words are first gathered behind the frames.
void write_record(WaveOutFile& out) {
  const int channels = out.channelCount;
  const int frames = out.edfRecordFrames;
  std::int16_t* record = out.edfRecord.data();
  std::int16_t* signal = record + static_cast<std::ptrdiff_t>(frames) * channels;
  for (int c = 0; c < channels; ++c) {
    std::int16_t* words = record;
    if (channels > 1) {
      for (int f = 0; f < frames; ++f) signal[f] = record[f * channels + c];
      words = signal;
    }
    write_signal(out, words);
  }
}

// EDFlib cuts its number texts at 8 characters: a quarter of the last kept
// digit added away from zero makes the cut show the rounded text.
double cut_proof(double shown, int decimals) { return shown + std::copysign(0.25 * std::pow(10.0, -decimals), shown); }

// A whole-number EDF field (left-aligned, space-padded), or -1.
std::int64_t field_number(std::string_view field) {
  const std::size_t first = field.find_first_not_of(' ');
  const std::size_t last = field.find_last_not_of(' ');
  if (first == std::string_view::npos) return -1;
  field = field.substr(first, last + 1 - first);
  std::int64_t value = -1;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  return error == std::errc{} && end == field.data() + field.size() ? value : -1;
}

// Whether the closed file is as long as its header says: the header and
// every data record of every signal, the annotation signals included. A
// write that fails as EDFlib closes its stream (a full disk, a file size
// limit) goes unsaid, and leaves the file short or empty. A device or a
// fifo keeps nothing to check.
bool holds_its_records(WaveOutFile& out) {
  if (!platform::is_regular_open_file(out.file)) return true;
  char header[256];
  if (platform::read_at(out.file, 0, header, sizeof header) != sizeof header) return false;
  const std::int64_t header_bytes = field_number({header + 184, 8});
  const std::int64_t records = field_number({header + 236, 8});
  const std::int64_t signals = field_number({header + 252, 4});
  if (signals < 1 || records < 0 || header_bytes != 256 * (signals + 1)) return false;
  // Each signal's samples per record follow 216 bytes of its other fields.
  std::string counts(static_cast<std::size_t>(signals) * field_chars, ' ');
  const auto at = static_cast<std::uint64_t>(256 + signals * 216);
  if (platform::read_at(out.file, at, counts.data(), counts.size()) != counts.size()) return false;
  std::int64_t record_words = 0;
  for (std::size_t s = 0; s < counts.size(); s += field_chars) {
    const std::int64_t samples = field_number(std::string_view(counts).substr(s, field_chars));
    if (samples < 0) return false;
    record_words += samples;
  }
  return platform::file_size(out.file) == static_cast<std::uint64_t>(header_bytes + records * record_words * 2);
}

}  // namespace

namespace detail {

bool edf_field(double value, double& shown, int& decimals) {
  if (!std::isfinite(value)) return false;
  for (decimals = field_chars - 1; decimals >= 0; --decimals) {
    char text[400];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    if (length > 0 && length <= field_chars) {
      shown = std::strtod(text, nullptr);
      if (shown == 0.0) shown = 0.0;  // no negative zero
      return true;
    }
  }
  return false;
}

}  // namespace detail

namespace {

bool whole_units(double span) { return std::fabs(span - std::nearbyint(span)) <= 1e-12 * span; }

// Zero frames that records of the plan add after `frames`.
std::int64_t padding(const EdfRecordPlan& plan, std::int64_t frames) {
  const std::int64_t records = (frames + plan.samples - 1) / plan.samples;
  return records * plan.samples - frames;
}

// Records of at most `longest` samples, as few as that needs, each long
// enough for `frames` (and at least 1 ms), over the closest duration: of the
// lengths that pad by at most a hundredth of the frames, the one whose span
// is nearest a whole number of units, so that the rate is nearest too.
EdfRecordPlan fitted_record(double period, std::int64_t longest, std::int64_t frames) {
  const std::int64_t records = (frames + longest - 1) / longest;
  const std::int64_t each = std::max<std::int64_t>((frames + records - 1) / records,
                                                   static_cast<std::int64_t>(std::ceil(min_units / period)));
  const std::int64_t slack = std::min<std::int64_t>(frames / 100 / records, std::max<std::int64_t>(longest - each, 0));
  auto rounding = [&](std::int64_t samples) {
    const double span = static_cast<double>(samples) * period;
    return std::fabs(span - std::nearbyint(span));
  };
  std::int64_t best = each;
  for (std::int64_t samples = each + 1; samples <= each + slack && rounding(best) > 0.0; ++samples) {
    if (rounding(samples) < rounding(best)) best = samples;
  }
  EdfRecordPlan plan;
  plan.samples = static_cast<int>(best);
  const double span = static_cast<double>(best) * period;
  plan.durationUnits = static_cast<int>(std::clamp<double>(std::nearbyint(span), min_units, max_units));
  plan.exact = whole_units(span) && span >= min_units && span <= max_units;
  return plan;
}

EdfRecordPlan planned_record(double samplePeriodMs, int channels, std::int64_t frames);

}  // namespace

EdfRecordPlan PlanEdfRecord(double samplePeriodMs, int channels, std::int64_t frames) {
  EdfRecordPlan plan = planned_record(samplePeriodMs, channels, frames);
  if (frames <= 0 || !(samplePeriodMs > 0.0) || !std::isfinite(samplePeriodMs)) return plan;
  // Every reader but lotrun's takes the zero frames of the last record for
  // part of the recording: an exact record whose span is long beside a short
  // recording would stretch it many times over. Records that fit the frames
  // then win, over the closest duration (the exact period is annotated).
  const double period = samplePeriodMs / unit_ms;
  if (static_cast<double>(plan.samples) * period > max_units) return plan;
  const EdfRecordPlan fit = fitted_record(period, std::max(plan.samples, 1), frames);
  if (fit.samples <= plan.samples && padding(plan, frames) > padding(fit, frames) + frames / 100) return fit;
  return plan;
}

namespace {

EdfRecordPlan planned_record(double samplePeriodMs, int channels, std::int64_t frames) {
  EdfRecordPlan plan;
  if (!(samplePeriodMs > 0.0) || !std::isfinite(samplePeriodMs)) return plan;
  const std::int64_t maxSamples = std::max<std::int64_t>(1, max_record_words / std::max(channels, 1));
  const double period = samplePeriodMs / unit_ms;  // in units
  const double wanted = std::max(second_units / period, static_cast<double>(target_words / std::max(channels, 1)));
  // The fewest samples whose span is a whole number of units.
  std::int64_t first = 0;
  for (std::int64_t k = 1; k <= maxSamples && static_cast<double>(k) * period <= max_units; ++k) {
    if (whole_units(static_cast<double>(k) * period)) {
      first = k;
      break;
    }
  }
  if (first > 0) {
    const double firstUnits = std::nearbyint(static_cast<double>(first) * period);
    std::int64_t times = std::max<std::int64_t>(1, std::llround(wanted / static_cast<double>(first)));
    times = std::max<std::int64_t>(times, static_cast<std::int64_t>(std::ceil(min_units / firstUnits)));
    times = std::min<std::int64_t>(times, static_cast<std::int64_t>(max_units / firstUnits));
    times = std::min<std::int64_t>(times, maxSamples / first);
    times = std::max<std::int64_t>(times, 1);
    if (frames > 0) {
      // As few records as records of that length need, each just long
      // enough, so that the last one is padded by less than `first` samples.
      const std::int64_t records = (frames + first * times - 1) / (first * times);
      const std::int64_t each = (frames + records - 1) / records;
      times = std::max<std::int64_t>((each + first - 1) / first,
                                     static_cast<std::int64_t>(std::ceil(min_units / firstUnits)));
    }
    const double units = firstUnits * static_cast<double>(times);
    if (units >= min_units && units <= max_units) {
      plan.samples = static_cast<int>(first * times);
      plan.durationUnits = static_cast<int>(units);
      plan.exact = true;
      return plan;
    }
  }
  // No record up to 60 s is exact: as many samples over the nearest duration.
  const auto samples = std::clamp<std::int64_t>(std::llround(std::min(wanted, max_units / period)), 1, maxSamples);
  plan.samples = static_cast<int>(samples);
  plan.durationUnits = static_cast<int>(std::clamp<double>(std::nearbyint(static_cast<double>(samples) * period),
                                                           min_units, max_units));
  return plan;
}

}  // namespace

bool EdfFieldValue(double value, double& shown) {
  int decimals = 0;
  return detail::edf_field(value, shown, decimals);
}

void BeginEdf(WaveOutFile& out, std::int64_t frames, int channels, double samplePeriodMs, double startMs,
              const double* ranges, const double* offsets, const std::string* unitsNames,
              const std::string* labels, int decimation, int resolution) {
  const std::string what = "EDF set-up: ";
  detail::check_set_up(out, what, channels, decimation, resolution);
  const double period = samplePeriodMs * decimation;
  if (!(period > 0.0) || !std::isfinite(period)) refuse(out, what + "no sampling period", EINVAL);

  // Validate everything before the file is touched.
  const int digitalMax = (1 << (resolution - 1)) - 1;
  const int digitalMin = -(1 << (resolution - 1));
  double physicalMin[max_channels + 1] = {};
  double physicalMax[max_channels + 1] = {};
  int minDecimals[max_channels + 1] = {};
  int maxDecimals[max_channels + 1] = {};
  for (int c = 1; c <= channels; ++c) {
    // The extremes are the values of the extreme words, as the filter was told them.
    const double step = common::units_per_step(resolution, ranges[c]);
    const auto lowest = static_cast<std::int16_t>(digitalMin);
    const auto highest = static_cast<std::int16_t>(digitalMax);
    if (!detail::edf_field(common::physical_value(lowest, step, offsets[c]), physicalMin[c], minDecimals[c]) ||
        !detail::edf_field(common::physical_value(highest, step, offsets[c]), physicalMax[c], maxDecimals[c]) ||
        physicalMin[c] == physicalMax[c]) {
      refuse(out, what + "range " + exact_text(ranges[c]) + " and offset " + exact_text(offsets[c]) +
                      " of channel " + std::to_string(c) + " do not fit EDF's 8-character physical extremes",
             EINVAL);
    }
  }
  const EdfRecordPlan plan = PlanEdfRecord(period, channels, frames > 0 ? frames / decimation : 0);

  out.samplePeriodMs = samplePeriodMs;
  out.startMs = startMs;
  for (int c = 1; c <= channels; ++c) {
    out.range[c] = ranges[c];
    out.offset[c] = offsets[c];
    out.unitsName[c] = unitsNames[c];
    out.label[c] = labels != nullptr && !labels[c].empty() ? labels[c] : "ch" + std::to_string(c);
  }
  out.format = OutputFormat::Edf;
  out.decimation = decimation;
  out.channelCount = channels;
  out.resolutionBits = resolution;
  out.decimationPhase = 0;
  out.padWords = 0;
  out.leftShift = 0;
  out.fillWords = 0;
  out.headerDeferred = frames <= 0;
  out.frameCount = out.headerDeferred ? 0 : frames / decimation;
  out.edfRecordFrames = plan.samples;
  out.edfRecordUnits = plan.durationUnits;
  out.edfFramesWritten = 0;
  out.edfRecord.assign(static_cast<std::size_t>(plan.samples) * static_cast<std::size_t>(channels + (channels > 1)), 0);

  // EDFlib creates the file itself, through a handle of its own, where the
  // open made it. It truncates what it opens, and the file system then writes
  // a truncated file back at close as a whole: so the empty file is removed
  // first, and the record opens EDFlib's for reading, so that a discard can
  // tell the file is still the one this writer made.
  platform::close_and_remove(out.file);
  const int handle = edfopen_file_writeonly(out.file.name.c_str(), EDFLIB_FILETYPE_EDFPLUS, channels);
  if (handle < 0) refuse(out, "create", handle == EDFLIB_NO_SUCH_FILE_OR_DIRECTORY ? ENOENT : EIO);
  out.edfHandle = handle;
  if (!platform::try_open_read(out.file, out.file.name)) {
    detail::edf_abandon(out);
    refuse(out, "open", errno);
  }

  // Annotations: period, start, true count, and per channel the range, a
  // non-zero offset, and units the dimension field cannot show.
  int annotations = 3;
  for (int c = 1; c <= channels; ++c) {
    annotations += 1 + (offsets[c] != 0.0 ? 1 : 0) + (dimension_of(unitsNames[c]) != unitsNames[c] ? 1 : 0);
  }
  // EDFlib keeps one annotation per record and annotation signal.
  const std::int64_t records =
      out.headerDeferred ? 1 : std::max<std::int64_t>(1, (out.frameCount + plan.samples - 1) / plan.samples);
  const auto signals = static_cast<int>(
      std::clamp<std::int64_t>((annotations + records - 1) / records, 1, max_annotation_signals));

  bool set = edf_set_datarecord_duration(handle, plan.durationUnits) == 0 &&
             edf_set_number_of_annotation_signals(handle, signals) == 0;
  for (int c = 1; c <= channels && set; ++c) {
    const int s = c - 1;
    std::string label = out.label[c].substr(0, std::min(out.label[c].size(), label_chars));
    set = edf_set_samplefrequency(handle, s, plan.samples) == 0 &&
          edf_set_digital_maximum(handle, s, digitalMax) == 0 && edf_set_digital_minimum(handle, s, digitalMin) == 0 &&
          edf_set_physical_maximum(handle, s, cut_proof(physicalMax[c], maxDecimals[c])) == 0 &&
          edf_set_physical_minimum(handle, s, cut_proof(physicalMin[c], minDecimals[c])) == 0 &&
          edf_set_physical_dimension(handle, s, dimension_of(unitsNames[c]).c_str()) == 0 &&
          edf_set_label(handle, s, printable_ascii(label) ? label.c_str() : dimension_of(label).c_str()) == 0;
  }
  // The start as a time after midnight of the anonymous date EDF+ uses when
  // none is known, 1 January 1985: a start of a day or more falls on a later
  // day, so that other readers see it too (EDF's dates end with 2084).
  constexpr double day_ms = 86400000.0;
  constexpr std::time_t epoch_1985 = 473385600;  // 1985-01-01 00:00:00 UTC
  const double start = std::isfinite(startMs) && startMs >= 0.0 && startMs < 36500.0 * day_ms ? startMs : 0.0;
  const auto whole = static_cast<std::int64_t>(std::floor(start / 1000.0));
  const auto subsecond =
      static_cast<int>(std::min(std::nearbyint((start - static_cast<double>(whole) * 1000.0) * 1e4), 9999999.0));
  const std::time_t at = epoch_1985 + static_cast<std::time_t>(whole);
  std::tm date{};
  set = set && ::gmtime_r(&at, &date) != nullptr &&
        edf_set_startdatetime(handle, date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min,
                              date.tm_sec) == 0 &&
        edf_set_subsecond_starttime(handle, subsecond) == 0;
  if (!set) {
    edfclose_file(handle);
    out.edfHandle = -1;
    refuse(out, what + "EDFlib refused the signal parameters", EINVAL);
  }
}

namespace detail {

void edf_write_frames(WaveOutFile& out, const std::int16_t* samples, std::int64_t n) {
  if (!edf_open(out) || n <= 0) return;
  const std::int64_t decimation = out.decimation;
  const int channels = out.channelCount;
  const std::int64_t phase = out.decimationPhase;
  std::int64_t k = phase >= n ? 0 : (n - 1 - phase) / decimation + 1;
  if (!out.headerDeferred) {
    k = std::min<std::int64_t>(k, std::max<std::int64_t>(out.frameCount - out.edfFramesWritten, 0));
  }
  out.decimationPhase = static_cast<int>(std::max<std::int64_t>(k * decimation + phase - n, 0));
  std::int64_t source = phase;  // input frame of the next kept frame
  while (k > 0) {
    const std::int64_t at = out.edfFramesWritten % out.edfRecordFrames;
    const std::int64_t m = std::min<std::int64_t>(k, out.edfRecordFrames - at);
    std::int16_t* to = out.edfRecord.data() + at * channels;
    if (channels == 1 && decimation == 1 && out.resolutionBits == 16 && at == 0 && m == out.edfRecordFrames) {
      // A whole record of one signal: written from where it lies, uncopied.
      write_signal(out, samples + source);
      source += m;
      out.edfFramesWritten += m;
      k -= m;
      continue;
    }
    if (decimation == 1) {
      std::memcpy(to, samples + source * channels, static_cast<std::size_t>(m * channels) * 2);
      source += m;
    } else {
      for (std::int64_t f = 0; f < m; ++f, source += decimation) {
        std::memcpy(to + f * channels, samples + source * channels, static_cast<std::size_t>(channels) * 2);
      }
    }
    out.edfFramesWritten += m;
    k -= m;
    if (at + m == out.edfRecordFrames) write_record(out);
  }
}

void edf_finish(WaveOutFile& out) {
  if (!edf_open(out)) return;
  const int channels = out.channelCount;
  const std::int64_t perRecord = out.edfRecordFrames;
  // A known length ends with exactly its frames, missing ones as zero frames;
  // the last record is padded with zero words and the true count kept.
  const std::int64_t frames = out.headerDeferred ? out.edfFramesWritten : out.frameCount;
  const std::int64_t needed = (frames + perRecord - 1) / perRecord;
  std::int64_t at = out.edfFramesWritten % perRecord;
  for (std::int64_t done = out.edfFramesWritten / perRecord; done < needed; ++done, at = 0) {
    std::fill(out.edfRecord.begin() + at * channels, out.edfRecord.begin() + perRecord * channels, std::int16_t{0});
    write_record(out);
  }
  const int handle = out.edfHandle;
  auto annotate = [&](const std::string& text) {
    edfwrite_annotation_utf8(handle, 0, -1, text.substr(0, max_annotation_chars).c_str());
  };
  annotate("sample_ms=" + exact_text(out.samplePeriodMs * out.decimation));
  annotate("start_ms=" + exact_text(out.startMs));
  annotate("NSAMP=" + std::to_string(frames));
  for (int c = 1; c <= channels; ++c) {
    const std::string n = std::to_string(c);
    annotate("range" + n + "=" + exact_text(out.range[c]));
    if (out.offset[c] != 0.0) annotate("offset" + n + "=" + exact_text(out.offset[c]));
    if (dimension_of(out.unitsName[c]) != out.unitsName[c]) annotate("units" + n + "=" + out.unitsName[c]);
  }
  out.edfHandle = -1;
  out.frameCount = 0;
  errno = 0;
  if (edfclose_file(handle) != 0) refuse(out, "close", errno != 0 ? errno : EIO);
  // EDFlib closes its stream without a word when its last writes failed.
  const int closing_error = errno;
  if (!holds_its_records(out)) refuse(out, "write", closing_error != 0 ? closing_error : EIO);
}

void edf_abandon(WaveOutFile& out) {
  if (out.edfHandle >= 0) edfclose_file(out.edfHandle);
  out.edfHandle = -1;
}

}  // namespace detail

}  // namespace waveout
