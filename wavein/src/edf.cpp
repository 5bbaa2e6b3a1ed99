// EDF and EDF+ (continuous) files through EDFlib: one signal of the file is
// the channel delivered, its calibration read from the signal's digital and
// physical extremes, and the exact values this toolset's writer keeps in
// annotations at 0 s taken in preference to the header's fixed fields.
//
// EDFlib checks the header and the file's size, reading the
// file by its name through a handle of its own that is closed again at once;
// the samples are read through the reader's buffered stream, a run of the
// signal's words in every data record.
#include <edflib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "reader.h"
#include "stream.h"

namespace wavein {

namespace {

std::string_view Trimmed(const char* text) {
  std::string_view s(text);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The label without blanks: "EEG Fpz-Cz" is found as "EEGFpz-Cz", as named
// channels are.
std::string Compact(std::string_view label) {
  std::string out;
  for (char c : label) {
    if (c != ' ') out += c;
  }
  return out;
}

bool ParseDouble(std::string_view text, double& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
}

// The values this toolset's writer keeps for signal `signal` (from 1).
struct Kept {
  bool period = false, start = false, count = false, range = false, offset = false, units = false;
  double sampleMs = 0.0, startMs = 0.0, rangeValue = 0.0, offsetValue = 0.0;
  std::int64_t frames = 0;
  std::string unitsName;
};

// One annotation text: a value kept for signal `signal` (from 1), or nothing.
void KeepText(std::string_view text, int signal, Kept& kept) {
  const std::string n = std::to_string(signal);
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return;
  const std::string_view key = text.substr(0, equals);
  const std::string_view value = text.substr(equals + 1);
  double number = 0.0;
  if (key == "sample_ms" && ParseDouble(value, number) && number > 0.0) {
    kept.period = true;
    kept.sampleMs = number;
  } else if (key == "start_ms" && ParseDouble(value, number)) {
    kept.start = true;
    kept.startMs = number;
  } else if (key == "NSAMP" && ParseDouble(value, number) && number >= 0.0 && number < 9e18) {
    kept.count = true;
    kept.frames = static_cast<std::int64_t>(number);
  } else if (key == "range" + n && ParseDouble(value, number)) {
    kept.range = true;
    kept.rangeValue = number;
  } else if (key == "offset" + n && ParseDouble(value, number)) {
    kept.offset = true;
    kept.offsetValue = number;
  } else if (key == "units" + n) {
    kept.units = true;
    kept.unitsName = std::string(value);
  }
}

// The annotation texts of the time-stamped lists in one annotation signal's
// bytes: "+onset[\x15duration]\x14text\x14...\x14\0" after one another.
void KeepTals(const unsigned char* bytes, std::size_t size, int signal, Kept& kept) {
  std::size_t at = 0;
  while (at < size && (bytes[at] == '+' || bytes[at] == '-')) {
    std::size_t end = at;
    while (end < size && bytes[end] != 0) ++end;  // the list ends with a zero byte
    const std::string_view list(reinterpret_cast<const char*>(bytes + at), end - at);
    std::size_t from = list.find('\x14');
    while (from != std::string_view::npos) {
      const std::size_t to = list.find('\x14', from + 1);
      if (to == std::string_view::npos) break;
      KeepText(list.substr(from + 1, to - from - 1), signal, kept);
      from = to;
    }
    at = end + 1;
  }
}

// An unsigned number field of the header: digits, then blanks.
bool FieldNumber(const unsigned char* field, std::size_t width, std::int64_t& value) {
  value = 0;
  std::size_t i = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) value = value * 10 + (field[i] - '0');
  if (i == 0) return false;
  for (; i < width; ++i) {
    if (field[i] != ' ') return false;
  }
  return true;
}

// A signed number field: blanks, an optional "-", digits, blanks.
bool SignedField(const unsigned char* field, std::size_t width, std::int64_t& value) {
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  const bool negative = i < width && field[i] == '-';
  if (negative) ++i;
  if (!FieldNumber(field + i, width - i, value)) return false;
  if (negative) value = -value;
  return true;
}

// The first signal whose digital range 16-bit words cannot hold, as a
// reason; empty when there is none or the fields lie beyond the first block.
std::string DigitalRangeProblem(const unsigned char* b, std::size_t bytes, std::int64_t signals) {
  const std::size_t minimums = 256 + static_cast<std::size_t>(signals) * (16 + 80 + 8 + 8 + 8);
  const std::size_t maximums = minimums + 8 * static_cast<std::size_t>(signals);
  if (maximums + 8 * static_cast<std::size_t>(signals) > bytes) return {};
  for (std::int64_t i = 0; i < signals; ++i) {
    std::int64_t low = 0, high = 0;
    if (!SignedField(b + minimums + 8 * i, 8, low) || !SignedField(b + maximums + 8 * i, 8, high)) continue;
    if (low < -32768 || high > 32767) {
      return "EDF signal " + std::to_string(i + 1) + " has digital range " + std::to_string(low) + " to " +
             std::to_string(high) + ", which 16-bit words cannot hold";
    }
  }
  return {};
}

// A header field as text, blanks at its end dropped.
std::string_view FieldText(const unsigned char* field, std::size_t width) {
  std::string_view s(reinterpret_cast<const char*>(field), width);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// "dd.mm.yy" or "hh.mm.ss": three two-digit numbers, each within its limit.
bool DottedTriple(const unsigned char* field, const int limits[3], int values[3]) {
  for (int k = 0; k < 3; ++k) {
    const unsigned char* d = field + 3 * k;
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9' || (k < 2 && d[2] != '.')) return false;
    values[k] = (d[0] - '0') * 10 + (d[1] - '0');
    if (values[k] > limits[k]) return false;
  }
  return true;
}

bool IsAnnotationLabel(const unsigned char* label) {
  return BytesEqual(label, "EDF Annotations ", 16) || BytesEqual(label, "BDF Annotations ", 16);
}

// Some writers (BioSig's among them) mark a file "EDF+C" yet give it no
// annotation signal, which EDF+ requires and EDFlib therefore refuses. The
// signals themselves are plain EDF, and other readers take such a file as
// plain EDF; so is it read here, its header checked as strictly as EDFlib
// checks plain EDF: a reason when the header is truly broken, else the
// header filled in as EDFlib would have.
std::string PlainEdfHeader(platform::File& file, std::int64_t headerBytes, std::int64_t signals,
                           edf_hdr_struct& header) {
  const std::string malformed = "EDF header is malformed (field counts, numbers or sizes do not agree)";
  if (signals < 1 || signals > EDFLIB_MAXSIGNALS) return malformed;
  std::vector<unsigned char> b(static_cast<std::size_t>(headerBytes));
  if (platform::read_at(file, 0, b.data(), b.size()) != b.size()) {
    return "EDF header is malformed (the file ends within it)";
  }
  if (std::any_of(b.begin(), b.end(), [](unsigned char c) { return c < 32 || c > 126; })) return malformed;
  int date[3], time[3];
  const int dateLimits[3] = {31, 12, 99}, timeLimits[3] = {23, 59, 59};
  if (!DottedTriple(&b[168], dateLimits, date) || !DottedTriple(&b[176], timeLimits, time) || date[0] < 1 ||
      date[1] < 1) {
    return malformed;
  }
  std::int64_t records = 0;
  double duration = 0.0;
  if (!FieldNumber(&b[236], 8, records) || records < 1 || !ParseDouble(FieldText(&b[244], 8), duration) ||
      duration <= 0.0) {
    return malformed;
  }
  header = edf_hdr_struct{};
  header.filetype = EDFLIB_FILETYPE_EDF;
  header.edfsignals = static_cast<int>(signals);
  header.startdate_day = date[0];
  header.startdate_month = date[1];
  header.startdate_year = date[2] + (date[2] > 84 ? 1900 : 2000);
  header.starttime_hour = time[0];
  header.starttime_minute = time[1];
  header.starttime_second = time[2];
  header.datarecords_in_file = records;
  header.datarecord_duration = std::llround(duration * 1e7);
  if (header.datarecord_duration < 1) return malformed;
  const std::size_t n = static_cast<std::size_t>(signals);
  std::int64_t recordWords = 0;
  for (std::size_t i = 0; i < n; ++i) {
    edf_param_struct& q = header.signalparam[i];
    if (IsAnnotationLabel(&b[256 + 16 * i])) return malformed;
    std::int64_t low = 0, high = 0, samples = 0;
    if (!ParseDouble(FieldText(&b[256 + n * 104 + 8 * i], 8), q.phys_min) ||
        !ParseDouble(FieldText(&b[256 + n * 112 + 8 * i], 8), q.phys_max) || q.phys_min == q.phys_max ||
        !SignedField(&b[256 + n * 120 + 8 * i], 8, low) || !SignedField(&b[256 + n * 128 + 8 * i], 8, high) ||
        !FieldNumber(&b[256 + n * 216 + 8 * i], 8, samples) || samples < 1 || samples > (1 << 23)) {
      return malformed;
    }
    if (low < -32768 || high > 32767 || high <= low) {
      return "EDF signal " + std::to_string(i + 1) + " has digital range " + std::to_string(low) + " to " +
             std::to_string(high) + ", which 16-bit words cannot hold";
    }
    q.dig_min = static_cast<int>(low);
    q.dig_max = static_cast<int>(high);
    q.smp_in_datarecord = static_cast<int>(samples);
    q.smp_in_file = samples * records;
    const std::string_view label = FieldText(&b[256 + 16 * i], 16);
    const std::string_view units = FieldText(&b[256 + n * 96 + 8 * i], 8);
    label.copy(q.label, 16);
    units.copy(q.physdimension, 8);
    recordWords += samples;
  }
  // As EDFlib asks of every file: exactly the records the header counts.
  if (records > (std::int64_t{1} << 40) / recordWords ||
      platform::file_size(file) != static_cast<std::uint64_t>(headerBytes + 2 * records * recordWords)) {
    return "EDF header is malformed (its record count does not match the file's size)";
  }
  return {};
}

// When the header's fields are numbers but the data records they count do not
// fill the file (a recording cut short, most often): that, with the sizes, as
// a reason. Empty when the sizes agree or the fields are no numbers.
std::string RecordSizeProblem(platform::File& file, std::int64_t headerBytes, std::int64_t signals) {
  if (signals < 1 || signals > EDFLIB_MAXSIGNALS) return {};
  std::vector<unsigned char> b(static_cast<std::size_t>(headerBytes));
  if (platform::read_at(file, 0, b.data(), b.size()) != b.size()) return {};
  std::int64_t records = 0;
  if (!FieldNumber(&b[236], 8, records) || records < 1) return {};
  const auto n = static_cast<std::size_t>(signals);
  std::int64_t recordBytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::int64_t samples = 0;
    if (!FieldNumber(&b[256 + n * 216 + 8 * i], 8, samples) || samples < 1 || samples > (1 << 23)) return {};
    recordBytes += 2 * samples;
  }
  if (records > (std::int64_t{1} << 40) / recordBytes) return {};
  const std::uint64_t size = platform::file_size(file);
  const auto expected = static_cast<std::uint64_t>(headerBytes + records * recordBytes);
  if (size == expected) return {};
  return "EDF header is malformed (its record count does not match the file's size): " + std::to_string(records) +
         " data records of " + GroupDigits(static_cast<std::uint64_t>(recordBytes)) + " bytes after a header of " +
         GroupDigits(static_cast<std::uint64_t>(headerBytes)) + " bytes need " + GroupDigits(expected) +
         ", the file has " + GroupDigits(size);
}

void Refuse(WaveInFile& in, std::string reason) {
  in.refusal = std::move(reason);
  in.format = InputFormat::InUnknown;
}

}  // namespace

bool IsEdf(const unsigned char* b) { return BytesEqual(b, "0       ", 8); }
bool IsBdf(const unsigned char* b) { return b[0] == 0xFF && BytesEqual(b + 1, "BIOSEMI", 7); }

void ReadEdfHeader(WaveInFile& in, HeaderArgs& args) {
  if (IsBdf(BufferBytes(in))) {
    return Refuse(in, "BDF (24-bit samples) is not read; only 16-bit EDF and EDF+ are");
  }
  // EDFlib trusts the signal count where it disagrees with the header's size.
  std::int64_t headerBytes = 0, signalCount = 0;
  const unsigned char* b = BufferBytes(in);
  if (!FieldNumber(b + 184, 8, headerBytes) || !FieldNumber(b + 252, 4, signalCount) ||
      headerBytes != 256 * (signalCount + 1)) {
    return Refuse(in, "EDF header is malformed (its size and signal count do not agree)");
  }
  auto header = std::make_unique<edf_hdr_struct>();
  int handle = -1;  // none when the header was read here rather than by EDFlib
  if (edfopen_file_readonly(in.file.name.c_str(), header.get(), EDFLIB_DO_NOT_READ_ANNOTATIONS) == 0) {
    handle = header->handle;
  } else {
    bool annotationSignal = false;
    for (std::int64_t i = 0; i < signalCount && 256 + 16 * (i + 1) <= static_cast<std::int64_t>(args.bytesRead); ++i) {
      annotationSignal = annotationSignal || IsAnnotationLabel(b + 256 + 16 * i);
    }
    const bool plainContents = header->filetype == EDFLIB_FILE_CONTAINS_FORMAT_ERRORS && BytesEqual(b + 192, "EDF+C", 5) &&
                               !annotationSignal && static_cast<std::int64_t>(args.bytesRead) >= 256 + 16 * signalCount;
    if (plainContents) {
      std::string problem = PlainEdfHeader(in.file, headerBytes, signalCount, *header);
      if (!problem.empty()) return Refuse(in, std::move(problem));
    } else {
      switch (header->filetype) {
        case EDFLIB_FILE_IS_DISCONTINUOUS:
          return Refuse(in, "EDF+D (discontinuous) is not read; only continuous EDF and EDF+ are");
        case EDFLIB_MALLOC_ERROR: return Refuse(in, "EDF: out of memory");
        case EDFLIB_MAXFILES_REACHED: return Refuse(in, "EDF: too many EDF files open");
        default: {
          std::string problem = DigitalRangeProblem(b, args.bytesRead, signalCount);
          if (problem.empty()) problem = RecordSizeProblem(in.file, headerBytes, signalCount);
          return Refuse(in, !problem.empty() ? problem
                                             : "EDF header is malformed (field counts, numbers or sizes do not agree)");
        }
      }
    }
  }
  const auto release = [&handle] {
    if (handle >= 0) edfclose_file(handle);
    handle = -1;
  };
  if (header->filetype == EDFLIB_FILETYPE_BDF || header->filetype == EDFLIB_FILETYPE_BDFPLUS) {
    release();
    return Refuse(in, "BDF (24-bit samples) is not read; only 16-bit EDF and EDF+ are");
  }
  const int signals = header->edfsignals;  // the annotation signals are not counted
  if (signals < 1) {
    release();
    return Refuse(in, "EDF file holds no signal, only annotations");
  }

  // The signal: by label with /S: (a leading "*" makes it a prefix), else by channel.
  int chosen = 0;
  std::string_view pattern = args.sequenceName;
  if (!pattern.empty()) {
    const bool prefix = pattern[0] == '*';
    if (prefix) pattern.remove_prefix(1);
    for (int s = 0; s < signals && chosen == 0; ++s) {
      std::string label = Compact(header->signalparam[s].label);
      if (prefix) label.resize(std::min(label.size(), pattern.size()));
      if (label == pattern) chosen = s + 1;
    }
  } else if (in.channel >= 1 && in.channel <= signals) {
    chosen = in.channel;
  }
  if (args.info != nullptr) {
    // Every signal's label, units and period, for the info face.
    const double recordMs = static_cast<double>(header->datarecord_duration) / 1e4;
    for (int s = 0; s < signals && s < 4096; ++s) {
      const edf_param_struct& q = header->signalparam[s];
      ChannelInfo& c = InfoChannel(*args.info, s + 1);
      c.label = std::string(Trimmed(q.label));
      c.units = std::string(Trimmed(q.physdimension));
      c.unitsGiven = true;
      if (q.smp_in_datarecord > 0 && recordMs > 0.0) {
        c.timingGiven = true;
        c.sampleMs = recordMs / q.smp_in_datarecord;
      }
    }
  }
  if (chosen == 0) {
    release();
    in.format = InputFormat::InBadChannel;
    if (!args.sequenceName.empty()) {
      in.refusal = "sequence " + std::string(args.sequenceName) + " not found among the file's " +
                   std::to_string(signals) + " signals";
    } else if (in.channel < 1) {
      in.refusal = "channel " + std::to_string(in.channel) + " asked: channels are counted from 1";
    } else {
      in.refusal = "channel " + std::to_string(in.channel) + " asked, the file has " + std::to_string(signals);
    }
    return;
  }
  in.channel = chosen;  // as for named channels: the signal found by its label
  const edf_param_struct& p = header->signalparam[chosen - 1];
  if (p.dig_min < -32768 || p.dig_max > 32767 || p.dig_max <= p.dig_min) {
    release();
    return Refuse(in, "EDF signal " + std::to_string(chosen) + " has digital range " + std::to_string(p.dig_min) +
                          " to " + std::to_string(p.dig_max) + ", which 16-bit words cannot hold");
  }
  if (p.smp_in_datarecord < 1 || header->datarecord_duration <= 0) {
    release();
    return Refuse(in, "EDF signal " + std::to_string(chosen) + " has no samples in its data records");
  }

  release();

  // The layout of a data record, from the raw signal fields: EDFlib does not
  // count the annotation signals, which may stand anywhere among the others.
  std::vector<std::int16_t> raw(static_cast<std::size_t>(headerBytes / 2));
  if (ReadWords(in, raw.data(), headerBytes / 2) < headerBytes / 2) {
    return Refuse(in, "EDF header is malformed (the file ends within it)");
  }
  const auto* fields = reinterpret_cast<const unsigned char*>(raw.data());
  std::int64_t lead = 0, take = 0, recordWords = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> annotationWords;  // place in a record, words
  int dataSignal = 0;
  for (std::int64_t i = 0; i < signalCount; ++i) {
    std::int64_t samples = 0;
    FieldNumber(fields + 256 + signalCount * 216 + 8 * i, 8, samples);
    const bool annotations = IsAnnotationLabel(fields + 256 + 16 * i);
    if (annotations) annotationWords.emplace_back(recordWords, samples);
    if (!annotations && ++dataSignal == chosen) {
      take = samples;
    } else if (take == 0) {
      lead += samples;
    }
    recordWords += samples;
  }
  if (take != p.smp_in_datarecord) return Refuse(in, "EDF header is malformed (its signals do not agree)");

  // This toolset's writer keeps its values at the start: in the annotation
  // signals of the first records, one per record and signal. Read here
  // rather than by EDFlib, which would read every record of the file.
  Kept kept;
  const std::int64_t firstRecords = std::min<std::int64_t>(header->datarecords_in_file, 64);
  std::vector<unsigned char> bytes;
  for (std::int64_t r = 0; r < firstRecords && !annotationWords.empty(); ++r) {
    for (const auto& [place, words] : annotationWords) {
      bytes.resize(static_cast<std::size_t>(2 * words));
      const std::size_t got = platform::read_at(
          in.file, static_cast<std::uint64_t>(headerBytes + 2 * (r * recordWords + place)), bytes.data(), bytes.size());
      KeepTals(bytes.data(), got, chosen, kept);
    }
  }

  // The word's value is w * gain + (pmin - dmin * gain); the resolution is
  // the bits of the digital span.
  const std::int64_t span = static_cast<std::int64_t>(p.dig_max) - p.dig_min + 1;
  int bits = 2;
  while (bits < 16 && (std::int64_t{1} << bits) < span) ++bits;
  const double gain = (p.phys_max - p.phys_min) / (static_cast<double>(p.dig_max) - p.dig_min);
  in.resolutionBits = bits;
  args.range = kept.range ? kept.rangeValue : gain * 65536.0 / std::ldexp(1.0, 16 - bits);
  args.offset = kept.range || kept.offset ? (kept.offset ? kept.offsetValue : 0.0) : p.dig_min * gain - p.phys_min;
  if (kept.units) {
    SetUnits(args, kept.unitsName);
  } else {
    SetUnits(args, Trimmed(p.physdimension));
  }
  in.label = std::string(Trimmed(p.label));

  const double recordMs = static_cast<double>(header->datarecord_duration) / 1e4;
  SetPeriodIfUnset(args, kept.period ? kept.sampleMs : recordMs / p.smp_in_datarecord);
  const double clockMs = (header->starttime_hour * 3600.0 + header->starttime_minute * 60.0 +
                          header->starttime_second) * 1000.0 + static_cast<double>(header->starttime_subsecond) / 1e4;
  args.startMs = kept.start ? kept.startMs : clockMs;
  if (args.info != nullptr) {
    for (ChannelInfo& c : args.info->channels) c.startMs = args.startMs;
  }

  in.edfTake = take;
  in.edfSkip = recordWords - take;
  in.edfLeft = take;
  SkipWords(in, lead);

  in.fileChannels = signals;
  in.firstChannel = 1;
  in.frameStride = 1;
  in.framesLeft = kept.count ? std::min<std::int64_t>(kept.frames, p.smp_in_file) : p.smp_in_file;
  in.format = InputFormat::InEdf;
}

std::int64_t ReadEdfSamples(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  std::int64_t done = 0;
  while (done < n && DataRemains(in)) {
    if (in.edfLeft <= 0) {
      SkipWords(in, in.edfSkip);
      in.edfLeft = in.edfTake;
      continue;
    }
    const std::int64_t got = ReadWords(in, destination + done, std::min(n - done, in.edfLeft));
    in.edfLeft -= got;
    done += got;
  }
  return done;
}

}  // namespace wavein
