// EDF+ written by the writer and read by EDFlib's own reader, by MNE-Python
// and by this reader; EDF files of other writers' conventions read signal by
// signal; malformed and unsupported EDF files refused with a reason.
#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/calibration.h"
#include "fixtures.h"
#include "waveout/waveout.h"

using namespace wavein_test;
using Samples = std::vector<std::int16_t>;

namespace {

// One channel as the writer is to record it; an empty label is a case of its own, for which the
// reader must answer with "ch" and the channel number.
struct Signal {
  double range = 20.0, offset = 0.0;
  std::string units = "V", label;
};

// One recording to write. The frame count announced at set-up and the number of frames then passed
// are separate, so a case can stop short of its count (5000 announced, 3210 passed) or announce
// none.
struct EdfCase {
  // Serves as the file's name and as the test's suffix, so it must be unique and hold just
  // letters, digits and underscores.
  const char* name;
  // The period of the frames as passed in; the file's own period is this times the decimation,
  // 0.05 ms by 3 giving 0.15 ms.
  double periodMs;
  double startMs;
  int resolution;
  std::int64_t frames;     // 0: unknown at set-up
  std::int64_t written;    // frames passed to WriteFrames
  // Frame 0 is kept and then one frame in this many; 1 keeps them all. It is a divisor in
  // Expected, so it must not be 0.
  int decimation;
  std::vector<Signal> signals;
  std::int64_t block = 0;  // frames per WriteFrames; 0: uneven blocks of 1, 4, 13, ...
};

// Words within the resolution's range, distinct per channel.
Samples Words(std::int64_t frames, int channels, int resolution) {
  Samples s;
  // Half the number of word values: 12 bits give 2048, so words run from -2048 to 2047.
  const int half = 1 << (resolution - 1);
  // The multiplier is odd, so within a channel no word repeats until 2^resolution frames have
  // passed, and a lost or shifted frame shows up. Its LL suffix keeps the product in 64 bits:
  // frame 299999 already gives about 8e14. Frame 0 of channel 0 is the lowest word, so that
  // extreme is tested too.
  for (std::int64_t f = 0; f < frames; ++f)
    for (int c = 0; c < channels; ++c)
      s.push_back(static_cast<std::int16_t>((f * 2654435761LL + c * 977) % (2 * half) - half));
  return s;
}

// Writes the case through the writer's whole sequence: open, set up as EDF, pass the frames in
// blocks, finish. The words are interleaved by frame and must hold k.written frames of all the
// channels. The returned path is ready to be read, as the file is finished first.
std::string WriteEdf(const testing_support::TempDir& dir, const EdfCase& k, const Samples& words) {
  const std::string path = dir.file(std::string(k.name) + ".edf");
  const int channels = static_cast<int>(k.signals.size());
  // The writer takes its channel arrays from index 1, so element 0 stays unused and a case can
  // have at most 16 signals.
  double ranges[17] = {}, offsets[17] = {};
  std::string units[17], labels[17];
  for (int c = 1; c <= channels; ++c) {
    ranges[c] = k.signals[c - 1].range;
    offsets[c] = k.signals[c - 1].offset;
    units[c] = k.signals[c - 1].units;
    labels[c] = k.signals[c - 1].label;
  }
  // The words are lent to the writer by pointer and must live until FinishWaveOut. The size passed
  // with them is in bytes, hence 512 * 2.
  std::vector<std::int16_t> buffer(512);
  waveout::WaveOutFile out;
  EXPECT_TRUE(waveout::OpenWaveOut(out, path, buffer.data(), buffer.size() * 2));
  waveout::BeginEdf(out, k.frames, channels, k.periodMs, k.startMs, ranges, offsets, units, labels, k.decimation,
                    k.resolution);
  std::int64_t at = 0;
  // Uneven blocks make the ends of blocks fall at varying places in the writer's buffer. For 1000
  // frames they are 1, 4, 13, 40, 121 and 364, together 543, and the last is cut to the remaining
  // 457.
  for (std::int64_t step = 1; at < k.written; step = step * 3 + 1) {
    const std::int64_t n = std::min(k.block > 0 ? k.block : step, k.written - at);
    // The pointer moves by words, frames times channels, while the count passed is in frames.
    waveout::WriteFrames(out, words.data() + at * channels, n);
    at += n;
  }
  waveout::FinishWaveOut(out);
  return path;
}

// The frames the file holds: the kept ones, then zero frames up to a known length.
Samples Expected(const EdfCase& k, const Samples& words, int c) {
  const int channels = static_cast<int>(k.signals.size());
  Samples one;
  // A known count is rounded down: 2000 frames by 3 give 666, so frame 1998 is not expected even
  // though it is a multiple of 3. An unknown count is rounded up, since each started group of
  // frames has already delivered its first one: 10 frames by 3 would give 4.
  const std::int64_t total = k.frames > 0 ? k.frames / k.decimation : k.written / k.decimation +
                                                                          (k.written % k.decimation != 0);
  for (std::int64_t f = 0; f < total; ++f) {
    const std::int64_t source = f * k.decimation;
    // Source frames that were never passed are expected as word 0: in the case short_of_count
    // these are frames 3210 to 4999.
    one.push_back(source < k.written ? words[static_cast<std::size_t>(source * channels + c - 1)] : 0);
  }
  return one;
}

// The physical value of a word under the signal's own range and offset; the tests measure what
// other readers return against it.
double Value(std::int16_t w, int resolution, const Signal& s) {
  return common::physical_value(w, common::units_per_step(resolution, s.range), s.offset);
}

// The precision of the 8-character physical extremes: half their last digit.
double FieldPrecision(const EdfCase& k, const Signal& s) {
  // Looks for the largest number of decimals whose text fits 8 characters. For 9.99969482421875,
  // seven decimals take 9 characters and six give "9.999695", so the result is 0.5e-6; for -10
  // four decimals fit, giving 0.5e-4.
  auto last_digit = [](double v) {
    char text[64];
    for (int d = 7; d >= 0; --d)
      if (std::snprintf(text, sizeof text, "%.*f", d, v) <= 8) return 0.5 * std::pow(10.0, -d);
    // Not even the whole number fits in 8 characters, so a coarse bound of one unit is used.
    return 1.0;
  };
  const int half = 1 << (k.resolution - 1);
  // A reader draws a straight line between the two extremes, so the error of a value between them
  // is no larger than the worse of the two ends. The factor leaves room for floating-point
  // rounding.
  return std::max(last_digit(Value(static_cast<std::int16_t>(-half), k.resolution, s)),
                  last_digit(Value(static_cast<std::int16_t>(half - 1), k.resolution, s))) * 1.0001;
}

// Between them the cases vary rate, resolution, calibration, channel count, length, decimation and
// start. For start_after_a_day, 90061234.5678 ms is one day plus 01:01:01.2345678; for
// start_after_a_month, 40 days lead to 10 February.
const EdfCase edf_cases[] = {
    {"one_16k", 0.0625, 0.0, 16, 1000, 1000, 1, {{20.0, 0.0, "V", "Fz"}}},
    {"rate_11025", 1000.0 / 11025, 2500.25, 12, 22050, 22050, 1, {{10.0, 0.5, "mV", "EMG left"}}},
    {"period_0_3", 0.3, 0.0, 16, 1234, 1234, 1, {{2.0, -0.125, "uV", ""}}},
    {"two_channels", 0.1, 10.0, 16, 3001, 3001, 1, {{20.0, 0.0, "V", "a"}, {5.0, 1.5, "Volts", "b"}}},
    {"short_of_count", 0.0625, 0.0, 16, 5000, 3210, 1, {{20.0, 0.0, "V", "x"}}},
    {"decimated", 0.05, 0.0, 16, 2000, 2000, 3, {{20.0, 0.0, "V", "d"}}},
    {"unknown_length", 0.125, 7.0, 14, 0, 1777, 1, {{1.0, 0.0, "Pa", "p"}, {3.0, 0.25, "Pa", "q"}}},
    {"odd_period", std::acos(-1.0) / 10, 0.0, 16, 1000, 1000, 1, {{20.0, 0.0, "V", "pi"}}},
    {"long_units", 1.0, 0.0, 16, 50, 50, 1, {{20.0, 0.0, "millibar-ish", "u"}}},
    // A start of a day or more falls on a later day of the anonymous date.
    {"start_after_a_day", 0.5, 90061234.5678, 16, 100, 100, 1, {{20.0, 0.0, "V", "s"}}},
    {"start_after_a_month", 0.5, 40.0 * 86400000 + 12.5, 16, 100, 100, 1, {{20.0, 0.0, "V", "s"}}},
    // Three records of 100000 frames, each written whole from the caller's block.
    {"whole_records", 0.0625, 0.0, 16, 300000, 300000, 1, {{20.0, 0.0, "V", "w"}}, 100000},
};

// Carries no state of its own; it ties the case table to the two tests below, so that each runs
// once per case with a fresh directory.
class EdfWritten : public testing::TestWithParam<EdfCase> {};

// EDFlib's reader sees the labels, units, rate, start and physical values.
TEST_P(EdfWritten, EdflibReadsWhatLotrunGivesAFilter) {
  const EdfCase& k = GetParam();
  testing_support::TempDir dir;
  const int channels = static_cast<int>(k.signals.size());
  const Samples words = Words(k.written, channels, k.resolution);
  const std::string path = WriteEdf(dir, k, words);

  edf_hdr_struct header{};
  // Nothing after this makes sense without an open file, so a failure ends the test; EDFlib then
  // leaves its error code in filetype, which is printed.
  ASSERT_EQ(edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS), 0) << header.filetype;
  EXPECT_EQ(header.filetype, EDFLIB_FILETYPE_EDFPLUS);
  ASSERT_EQ(header.edfsignals, channels);
  const double periodMs = k.periodMs * k.decimation;
  // The same plan the writer should have made, so it must be asked for with the period and count
  // after decimation; a count of 0 stands for an unknown length.
  const waveout::EdfRecordPlan plan = waveout::PlanEdfRecord(periodMs, channels, k.frames / k.decimation);
  // The plan counts in units of 10 µs and EDFlib's header in units of 100 ns, a factor of 100.
  EXPECT_EQ(header.datarecord_duration, static_cast<long long>(plan.durationUnits) * 100);
  // Dividing by 1e4 turns 100 ns units into milliseconds. For one_16k a record of 6250 plan units
  // is 62.5 ms, and 1000 samples in it give 0.0625 ms.
  const double recordPeriod = static_cast<double>(header.datarecord_duration) / 1e4 /
                              header.signalparam[0].smp_in_datarecord;
  // An inexact plan gives a record period that is merely close to the true one, so the comparison
  // is left to exact plans; ReadBackExactly checks the period in both cases.
  if (plan.exact) {
    EXPECT_NEAR(recordPeriod, periodMs, 1e-9 * periodMs);
  }
  std::tm date{};
  // A tm counts years from 1900 and months from 0, while EDFlib gives the calendar year and months
  // from 1.
  date.tm_year = header.startdate_year - 1900;
  date.tm_mon = header.startdate_month - 1;
  date.tm_mday = header.startdate_day;
  // timegm takes the date as UTC, so the machine's time zone cannot shift the day. The constant is
  // the Unix time of 1 January 1985, 00:00 UTC, the date that stands for a start on day 0.
  const double days = static_cast<double>(::timegm(&date) - 473385600) / 86400;  // since 1 January 1985
  // Puts the start together from whole days, time of day and the fraction in 100 ns units. In
  // start_after_a_day these are 86400000, 3661000 and 2345678 / 1e4 = 234.5678 ms.
  const double startMs =
      days * 86400000 +
      ((header.starttime_hour * 60.0 + header.starttime_minute) * 60 + header.starttime_second) * 1000 +
      static_cast<double>(header.starttime_subsecond) / 1e4;
  // The tolerance is one 100 ns step, the finest start the header structure can express.
  EXPECT_NEAR(startMs, k.startMs, 1e-4);
  for (int c = 1; c <= channels; ++c) {
    const Signal& s = k.signals[c - 1];
    const edf_param_struct& p = header.signalparam[c - 1];
    // EDFlib returns the label padded with blanks, so just the label's own length is compared.
    EXPECT_EQ(std::string(p.label).substr(0, s.label.size()), s.label.empty() ? "" : s.label);
    // The dimension field is 8 characters wide: "V" is compared with its padding and
    // "millibar-ish" as "millibar". ReadBackExactly expects the full text.
    EXPECT_EQ(std::string(p.physdimension).substr(0, 8), (s.units + "        ").substr(0, 8));
    EXPECT_EQ(p.dig_max, (1 << (k.resolution - 1)) - 1);
    const Samples expected = Expected(k, words, c);
    // EDFlib counts whole records, so the file may hold more samples than the recording; the
    // surplus is checked below as padding with word 0.
    ASSERT_GE(p.smp_in_file, static_cast<long long>(expected.size()));
    std::vector<double> physical(static_cast<std::size_t>(p.smp_in_file));
    ASSERT_EQ(edfread_physical_samples(header.handle, c - 1, static_cast<int>(physical.size()), physical.data()),
              static_cast<int>(physical.size()));
    const double precision = FieldPrecision(k, s);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_NEAR(physical[i], Value(expected[i], k.resolution, s), precision) << "sample " << i << " of " << c;
    }
    for (std::size_t i = expected.size(); i < physical.size(); ++i) {
      ASSERT_NEAR(physical[i], Value(0, k.resolution, s), precision) << "padding " << i;
    }
  }
  edfclose_file(header.handle);
}

// This reader takes back exactly the words and values that were written.
TEST_P(EdfWritten, ReadBackExactly) {
  const EdfCase& k = GetParam();
  testing_support::TempDir dir;
  const int channels = static_cast<int>(k.signals.size());
  const Samples words = Words(k.written, channels, k.resolution);
  const std::string path = WriteEdf(dir, k, words);
  for (int c = 1; c <= channels; ++c) {
    const Signal& s = k.signals[c - 1];
    Request r;
    r.channel = c;
    // A request selects one channel, so the file is opened anew for each.
    auto reader = OpenFile(path, r);
    ASSERT_TRUE(reader->accepted) << reader->in.refusal;
    EXPECT_EQ(reader->in.format, wavein::InputFormat::InEdf);
    // Plain equality, not a tolerance: even a period of pi / 10 ms must come back bit for bit,
    // although a record's duration is a whole number of 10 µs units. Start, range and offset are
    // held to the same rule.
    EXPECT_EQ(reader->sampleMs, k.periodMs * k.decimation);
    EXPECT_EQ(reader->startMs, k.startMs);
    EXPECT_EQ(reader->range, s.range);
    EXPECT_EQ(reader->offset, s.offset);
    EXPECT_EQ(reader->units, s.units);
    EXPECT_EQ(reader->in.resolutionBits, k.resolution);
    // The label field has 16 characters, and an unlabelled signal is named by its number, "ch1"
    // for the first.
    EXPECT_EQ(reader->in.label, s.label.empty() ? "ch" + std::to_string(c) : s.label.substr(0, 16));
    // Comparing whole vectors checks the length too: the padding of the last record, which EDFlib
    // shows, must not be delivered here.
    EXPECT_EQ(reader->ReadAll(333), Expected(k, words, c));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EdfWritten, testing::ValuesIn(edf_cases),
                         [](const testing::TestParamInfo<EdfCase>& p) { return std::string(p.param.name); });

// Returns what the command printed, or an empty string if it could not be started or ended with an
// error, so that half the output of a failed script is not taken for a result.
std::string Output(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  return ::pclose(pipe) == 0 ? output : std::string();
}

// Tries the import with the same interpreter that later runs the script; the exit status tells
// whether it worked.
bool HaveMne() { return std::system("/usr/bin/python3 -c 'import mne' >/dev/null 2>&1") == 0; }

// MNE-Python reads the signals with their labels, units, rate, start second
// and physical values (MNE gives volts for "V" and "uV").
TEST(EdfMne, ReadsWhatWasWritten) {
  if (!HaveMne()) GTEST_SKIP() << "python3-mne is not installed";
  testing_support::TempDir dir;
  // The values are later read as one stream, so a channel must have no padding samples or the next
  // one would be read out of step. 4000 frames of 0.0625 ms last 250 ms, a whole number of 10 µs
  // units, so they can fill a record exactly.
  const EdfCase k{"mne", 0.0625, 3000.0, 16, 4000, 4000, 1,
                  {{20.0, 0.0, "V", "Fz"}, {0.002, 0.0005, "uV", "Cz"}, {8.0, -1.0, "V", "EMG 1"}}};
  const int channels = static_cast<int>(k.signals.size());
  const Samples words = Words(k.written, channels, k.resolution);
  const std::string path = WriteEdf(dir, k, words);
  const std::string script = dir.file("read.py");
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // Python starts. Blanks in channel names become underscores because the output is split at white
  // space, and repr prints enough digits to give back the same double.
  std::ofstream(script) << "import sys, mne\n"
                           "raw = mne.io.read_raw_edf(sys.argv[1], preload=True, verbose='error')\n"
                           "print(raw.info['sfreq'], raw.info['meas_date'].timestamp())\n"
                           "print(' '.join(n.replace(' ', '_') for n in raw.ch_names))\n"
                           "print(' '.join(raw._orig_units[n] for n in raw.ch_names))\n"
                           "for row in raw.get_data():\n"
                           "    print(' '.join(repr(float(v)) for v in row))\n";
  std::istringstream lines(Output("/usr/bin/python3 " + script + " " + path));
  double sfreq = 0, timestamp = 0;
  lines >> sfreq >> timestamp;
  EXPECT_EQ(sfreq, 16000.0);
  // 1985-01-01 00:00:03, the start as a time of day on the anonymous date.
  EXPECT_EQ(timestamp, 473385600.0 + 3.0);
  std::string name, unit;
  for (const char* expected : {"Fz", "Cz", "EMG_1"}) {
    lines >> name;
    EXPECT_EQ(name, expected);
  }
  for (const Signal& s : k.signals) {
    lines >> unit;
    // MNE reports the unit "uV" with the micro sign.
    EXPECT_EQ(unit, s.units == "V" ? "V" : "µV");
  }
  for (int c = 1; c <= channels; ++c) {
    const Signal& s = k.signals[c - 1];
    const double toVolts = s.units == "uV" ? 1e-6 : 1.0;
    // The precision is scaled to volts like the values; the small addition allows for rounding in
    // that scaling.
    const double precision = FieldPrecision(k, s) * toVolts + 1e-15;
    const Samples expected = Expected(k, words, c);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      double value = 0;
      ASSERT_TRUE(lines >> value) << "channel " << c << " sample " << i;
      ASSERT_NEAR(value, Value(expected[i], k.resolution, s) * toVolts, precision) << "channel " << c << " " << i;
    }
  }
}

// EDF of other writers' conventions, made by EDFlib: no annotations of ours,
// digital ranges that are not the 16-bit one, signals of different rates,
// an annotation signal between them.
struct Foreign {
  const char* label;
  // Samples in one record of 0.5 s, so 50 means 100 Hz and 1 means 2 Hz.
  int perRecord;
  int digitalMin, digitalMax;
  double physicalMin, physicalMax;
  const char* units;
};

// Leaves in words, per signal, the digital samples in the order they were written, for comparison
// with what is read.
std::string WriteForeign(const std::string& path, const std::vector<Foreign>& signals, int records,
                         std::vector<Samples>& words) {
  const int handle = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS, static_cast<int>(signals.size()));
  EXPECT_GE(handle, 0);
  // EDFlib takes this duration in units of 10 µs.
  edf_set_datarecord_duration(handle, 50000);  // 0.5 s
  edf_set_startdatetime(handle, 2020, 5, 6, 1, 2, 3);
  edf_set_subsecond_starttime(handle, 1250000);  // 0.125 s
  words.assign(signals.size(), {});
  // EDFlib fixes the header at the first samples written, so every signal must be set up before
  // the record loop.
  for (std::size_t s = 0; s < signals.size(); ++s) {
    const Foreign& f = signals[s];
    const int i = static_cast<int>(s);
    // Despite its name the call sets the number of samples in a record, which equals the frequency
    // in hertz just for records of one second.
    edf_set_samplefrequency(handle, i, f.perRecord);
    edf_set_digital_minimum(handle, i, f.digitalMin);
    edf_set_digital_maximum(handle, i, f.digitalMax);
    edf_set_physical_minimum(handle, i, f.physicalMin);
    edf_set_physical_maximum(handle, i, f.physicalMax);
    edf_set_label(handle, i, f.label);
    edf_set_physical_dimension(handle, i, f.units);
  }
  // EDFlib assigns each block to the next signal in turn, so the signals must be written in order
  // within each record.
  for (int r = 0; r < records; ++r) {
    for (std::size_t s = 0; s < signals.size(); ++s) {
      const Foreign& f = signals[s];
      std::vector<short> record(static_cast<std::size_t>(f.perRecord));
      for (int j = 0; j < f.perRecord; ++j) {
        // The remainder keeps each word inside the signal's digital range. With limits -100 and
        // 100 there are 201 values: record 2, sample 0 gives 262 % 201 = 61 and so the word -39.
        record[static_cast<std::size_t>(j)] =
            static_cast<short>(f.digitalMin + (r * 131 + j * 17) % (f.digitalMax - f.digitalMin + 1));
      }
      edfwrite_digital_short_samples(handle, record.data());
      words[s].insert(words[s].end(), record.begin(), record.end());
    }
  }
  // The onset is in units of 100 µs, so this lies 1 s after the start; -1 means no duration.
  edfwrite_annotation_utf8(handle, 10000, -1, "lights off");
  edfclose_file(handle);
  return path;
}

TEST(EdfForeign, EverySignalWithItsRateAndCalibration) {
  testing_support::TempDir dir;
  const std::vector<Foreign> signals = {
      {"EEG Fpz-Cz", 50, -32768, 32767, -200.0, 200.0, "uV"},
      {"Resp", 5, 0, 4095, -1.0, 3.0, "mV"},
      {"Temp", 1, -100, 100, 30.0, 40.0, "degC"},
  };
  std::vector<Samples> words;
  const std::string path = WriteForeign(dir.file("foreign.edf"), signals, 7, words);
  for (std::size_t s = 0; s < signals.size(); ++s) {
    const Foreign& f = signals[s];
    Request r;
    r.channel = static_cast<int>(s) + 1;
    auto reader = OpenFile(path, r);
    ASSERT_TRUE(reader->accepted) << reader->in.refusal;
    // Seven records give 350, 35 and 7 samples, each signal counted at its own rate.
    EXPECT_EQ(reader->frameTotal, 7 * f.perRecord);
    EXPECT_DOUBLE_EQ(reader->sampleMs, 500.0 / f.perRecord);
    // For a file of another writer the start is its time of day, 01:02:03.125 or 3723125 ms; the
    // date in 2020 adds nothing.
    EXPECT_DOUBLE_EQ(reader->startMs, ((1 * 60 + 2) * 60 + 3) * 1000.0 + 125.0);
    EXPECT_EQ(reader->units, f.units);
    EXPECT_EQ(reader->in.label, f.label);
    const Samples got = reader->ReadAll(7);
    ASSERT_EQ(got, words[s]);
    // The calibration as the header states it, a line through both extremes: for "Resp" word 0 is
    // -1.0 and word 4095 is 3.0. The reader expresses it as resolution, range and offset, which
    // must give the same line even where the digital range is not centred on 0.
    const double gain = (f.physicalMax - f.physicalMin) / (f.digitalMax - f.digitalMin);
    const double step = common::units_per_step(reader->in.resolutionBits, reader->range);
    for (std::int16_t w : got) {
      ASSERT_NEAR(common::physical_value(w, step, reader->offset), f.physicalMin + (w - f.digitalMin) * gain, 1e-9);
    }
  }
  // By label, blanks left out as for named channels, and by prefix.
  for (const auto& [sequence, label] : {std::pair{"EEGFpz-Cz", "EEG Fpz-Cz"}, {"*Re", "Resp"}, {"Temp", "Temp"}}) {
    Request r;
    r.sequence = sequence;
    auto reader = OpenFile(path, r);
    ASSERT_TRUE(reader->accepted) << sequence;
    EXPECT_EQ(reader->in.label, label);
  }
  Request missing;
  missing.sequence = "Nose";
  EXPECT_EQ(OpenFile(path, missing)->in.format, wavein::InputFormat::InBadChannel);
  Request beyond;
  beyond.channel = 4;  // the annotation signal is no channel
  EXPECT_EQ(OpenFile(path, beyond)->in.format, wavein::InputFormat::InBadChannel);
}

// A header field at a byte offset, for the malformed cases.
struct Patch {
  // Offset from the start of the file. The text overwrites as many bytes as it has, so later
  // fields keep their places; a shorter value needs trailing blanks to cover the old one.
  std::size_t at;
  std::string text;
};

struct Malformed {
  const char* name;
  std::size_t cutTo;  // 0: whole file
  std::vector<Patch> patches;
  const char* reason;  // part of the refusal; empty: none expected
};

// One signal plus the annotation signal: header of 3 * 256 bytes.
// Fields per signal from byte 256: label 16, transducer 80, dimension 8,
// physical min 8, max 8, digital min 8, max 8, prefilter 80, samples 8.
const Malformed malformed_cases[] = {
    {"cut_in_header", 100, {}, ""},
    {"cut_in_signal_fields", 600, {}, "malformed"},
    {"cut_in_data", 9000, {}, "does not match the file's size): 84 data records"},
    {"discontinuous", 0, {{192, "EDF+D"}}, "EDF+D"},
    {"bdf", 0, {{0, "\xff" "BIOSEMI"}}, "BDF"},
    {"signal_count_wrong", 0, {{252, "5   "}}, "malformed"},
    {"header_bytes_wrong", 0, {{184, "1024    "}}, "malformed"},
    {"record_count_bad", 0, {{236, "x1      "}}, "malformed"},
    {"duration_bad", 0, {{244, "abc     "}}, "malformed"},
    {"digital_max_beyond_16_bits", 0, {{256 + 32 + 160 + 16 + 16 + 16 + 16, "40000   "}}, "16-bit"},
    {"physical_min_bad", 0, {{256 + 32 + 160 + 16, "1.2.3   "}}, "malformed"},
    {"samples_per_record_zero", 0, {{256 + 32 + 160 + 16 + 64 + 160, "0       "}}, "malformed"},
};

class EdfMalformed : public testing::TestWithParam<Malformed> {};

TEST_P(EdfMalformed, RefusedWithAReason) {
  const Malformed& m = GetParam();
  testing_support::TempDir dir;
  // At 1 Hz records of a minute: 84 of them, so one annotation signal holds
  // the four annotations.
  const EdfCase k{"good", 1000.0, 0.0, 16, 5000, 5000, 1, {{20.0, 0.0, "V", "s"}}};
  const std::string path = WriteEdf(dir, k, Words(5000, 1, 16));
  std::string bytes;
  {
    // The block closes the input before the same path is opened for writing.
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Patches go in before the cut, while every offset still lies inside the file.
  for (const Patch& p : m.patches) bytes.replace(p.at, p.text.size(), p.text);
  if (m.cutTo > 0) bytes.resize(m.cutTo);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

  auto reader = OpenFile(path);
  EXPECT_FALSE(reader->accepted);
  EXPECT_EQ(edflib_get_number_of_open_files(), 0);  // nothing of EDFlib left open
  if (*m.reason != '\0') {
    EXPECT_NE(reader->in.refusal.find(m.reason), std::string::npos) << reader->in.refusal;
  }
  // A refused file must deliver no frames, even if the caller goes on to ask for one.
  EXPECT_EQ(wavein::ReadFrames(reader->in, reader->buffer.data(), 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EdfMalformed, testing::ValuesIn(malformed_cases),
                         [](const testing::TestParamInfo<Malformed>& p) { return std::string(p.param.name); });

// "EDF+C" in the reserved field but no annotation signal, as BioSig writes
// it: two signals of 4 and 10 samples in records of 0.5 s, 3 records. Fields
// per signal from byte 256 as above, for two signals.
std::string MarkedPlusWithoutAnnotations(std::vector<Samples>& words) {
  // Header fields have fixed widths and are filled with blanks; a text longer than its field would
  // be cut.
  const auto field = [](std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
  };
  const int perRecord[2] = {4, 10};
  // These fields make up the first 256 bytes. The header length of 768 is 256 plus 256 for each of
  // the two signals, so it leaves no room for an annotation signal.
  std::string h = field("0", 8) + field("X X X X", 80) + field("Startdate X X X X", 80) + "01.02.03" + "04.05.06" +
                  field("768", 8) + field("EDF+C", 44) + field("3", 8) + field("0.5", 8) + field("2", 4);
  // The signal fields are grouped by kind, not by signal: both labels, both transducer fields (160
  // blanks), both dimensions, and so on.
  h += field("Fz", 16) + field("ECG", 16) + std::string(160, ' ') + field("uV", 8) + field("mV", 8);
  h += field("-500", 8) + field("-5", 8) + field("500", 8) + field("5", 8);
  h += field("-32768", 8) + field("-2048", 8) + field("32767", 8) + field("2047", 8) + std::string(160, ' ');
  h += field("4", 8) + field("10", 8) + std::string(64, ' ');
  words.assign(2, {});
  for (int r = 0; r < 3; ++r) {
    for (int s = 0; s < 2; ++s) {
      for (int j = 0; j < perRecord[s]; ++j) {
        // Stays within -2048 to 2047, which suits the digital ranges of both signals. Record 2,
        // sample 9 of the second signal gives 3140 - 2048 = 1092.
        const auto w = static_cast<std::int16_t>((r * 977 + j * 131 + s * 7) % 4096 - 2048);
        words[s].push_back(w);
        // EDF stores words low byte first, so copying them from memory relies on a little-endian
        // host.
        h.append(reinterpret_cast<const char*>(&w), 2);
      }
    }
  }
  return h;
}

// Read as the plain EDF its signals are, every signal with its own rate; its
// header checked as strictly as EDFlib checks plain EDF.
TEST(EdfMarkedPlusWithoutAnnotations, ReadAsPlainEdfUnlessBroken) {
  testing_support::TempDir dir;
  std::vector<Samples> words;
  const std::string good = MarkedPlusWithoutAnnotations(words);
  const std::string path = dir.file("biosig.edf");
  std::ofstream(path, std::ios::binary) << good;
  for (int s = 0; s < 2; ++s) {
    Request r;
    r.channel = s + 1;
    auto reader = OpenFile(path, r);
    ASSERT_TRUE(reader->accepted) << reader->in.refusal;
    // Checked while the reader is still in use: the accepted file is read without an open EDFlib
    // handle.
    EXPECT_EQ(edflib_get_number_of_open_files(), 0);
    EXPECT_EQ(reader->frameTotal, 3 * (s == 0 ? 4 : 10));
    // Records of 500 ms hold 4 and 10 samples, hence 125 and 50 ms.
    EXPECT_DOUBLE_EQ(reader->sampleMs, s == 0 ? 125.0 : 50.0);
    EXPECT_DOUBLE_EQ(reader->startMs, ((4 * 60 + 5) * 60 + 6) * 1000.0);
    EXPECT_EQ(reader->units, s == 0 ? "uV" : "mV");
    EXPECT_EQ(reader->in.label, s == 0 ? "Fz" : "ECG");
    const Samples got = reader->ReadAll(static_cast<int>(words[s].size()));
    EXPECT_EQ(got, words[s]);
    const double step = common::units_per_step(reader->in.resolutionBits, reader->range);
    const double gain = s == 0 ? 1000.0 / 65535 : 10.0 / 4095;
    const double low = s == 0 ? -500.0 : -5.0;
    const int digitalLow = s == 0 ? -32768 : -2048;
    for (std::int16_t w : got) {
      ASSERT_NEAR(common::physical_value(w, step, reader->offset), low + (w - digitalLow) * gain, 1e-9);
    }
  }
  Request third;
  third.channel = 3;
  EXPECT_EQ(OpenFile(path, third)->in.format, wavein::InputFormat::InBadChannel);

  // A field of the first signal starts at 256 plus n times the widths of the fields before it: the
  // physical maximum at 256 + 2 * 112. Adding the field's own width reaches the second signal, as
  // in 256 + 2 * 128 + 8 for its digital maximum.
  const std::size_t n = 2;  // signals, for the field offsets
  const Malformed broken[] = {
      {"cut_in_data", good.size() - 2, {}, "record count"},
      {"record_count_wrong", 0, {{236, "4       "}}, "record count"},
      {"record_count_bad", 0, {{236, "x3      "}}, "malformed"},
      {"duration_zero", 0, {{244, "0       "}}, "malformed"},
      {"time_bad", 0, {{176, "25.05.06"}}, "malformed"},
      {"physical_max_bad", 0, {{256 + n * 112, "5e      "}}, "malformed"},
      {"physical_extremes_equal", 0, {{256 + n * 112, "-500    "}}, "malformed"},
      {"digital_max_beyond_16_bits", 0, {{256 + n * 128 + 8, "40000   "}}, "16-bit"},
      {"digital_range_empty", 0, {{256 + n * 128 + 8, "-2048   "}}, "16-bit"},
      {"samples_per_record_zero", 0, {{256 + n * 216, "0       "}}, "malformed"},
      {"control_character", 0, {{8, "\x01"}}, "malformed"},
  };
  for (const Malformed& m : broken) {
    SCOPED_TRACE(m.name);
    // Each case starts from the intact bytes and overwrites the same file, so the faults do not
    // add up.
    std::string bytes = good;
    for (const Patch& p : m.patches) bytes.replace(p.at, p.text.size(), p.text);
    if (m.cutTo > 0) bytes.resize(m.cutTo);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto reader = OpenFile(path);
    EXPECT_FALSE(reader->accepted);
    EXPECT_NE(reader->in.refusal.find(m.reason), std::string::npos) << reader->in.refusal;
    EXPECT_EQ(wavein::ReadFrames(reader->in, reader->buffer.data(), 1), 0);
  }
}

// The 8-character fields and the record plans the writer chooses.
TEST(EdfLayout, FieldValuesAndRecordPlans) {
  struct FieldCase {
    double value;
    bool fits;
    double shown;
  };
  for (const FieldCase& f : {FieldCase{9.99969482421875, true, 9.999695}, {-10.0, true, -10.0}, {0.3, true, 0.3},
                             {-0.000123456, true, -0.00012}, {12345678.4, true, 12345678.0},
                             {123456789.0, false, 0.0}, {-99999999.0, false, 0.0}}) {
    double shown = 0.0;
    // The value is shortened to what 8 characters can show: -0.000123456 becomes "-0.00012" and
    // 12345678.4 loses its decimal. Nine digits, or eight and a minus sign, do not fit.
    EXPECT_EQ(waveout::EdfFieldValue(f.value, shown), f.fits) << f.value;
    if (f.fits) {
      EXPECT_EQ(shown, f.shown) << f.value;
    }
  }
  // Units are 10 µs and a frame count of 0 means unknown. At 11025 Hz, 130977 samples last 11.88
  // s, exactly 1188000 units. At 10 ms, 6000 samples fill 60 s exactly, but with one sample every
  // 100 s a 60 s record cannot be exact.
  struct PlanCase {
    double periodMs;
    int channels;
    std::int64_t frames;
    int units, samples;
    bool exact;
  };
  // Records of at least a second and of about 256 KB (131072 words).
  for (const PlanCase& p : {PlanCase{0.0625, 1, 0, 819200, 131072, true}, {1000.0 / 11025, 1, 0, 1188000, 130977, true},
                            {0.3, 1, 0, 3932160, 131072, true}, {0.0625, 1, 1000, 6250, 1000, true},
                            {0.0625, 1, 40000, 250000, 40000, true}, {0.0625, 1, 300000, 625000, 100000, true},
                            {100000.0, 1, 0, 6000000, 1, false}, {1.0 / 7, 1, 0, 1872500, 131075, true},
                            {10.0, 1, 0, 6000000, 6000, true}, {0.001, 16, 0, 3276, 32760, true},
                            // A recording of known length is not stretched by the last record's
                            // padding: records that fit it, padded by at most 1 %, win over an
                            // exact one of a long span (0.090702948 ms is 11.025 kHz as the host's
                            // 9 decimals give it, whose first whole span is 146981 samples;
                            // 0.081004455 ms has none).
                            {0.090702948, 1, 5003, 45678, 5036, false}, {0.090702948, 4, 5003, 45678, 5036, false},
                            {0.081004455, 1, 257, 2098, 259, false}, {1000.0 / 11025, 1, 5003, 45678, 5036, false},
                            {1000.0 / 11025, 1, 661501, 1004000, 110691, true}, {0.0625, 1, 5, 100, 16, true}}) {
    // A known length shapes the records: 300000 frames become three of 100000, and 5003 frames at
    // 0.090702948 ms get one record of 5036, 33 frames or about 0.7 % of padding.
    const waveout::EdfRecordPlan plan = waveout::PlanEdfRecord(p.periodMs, p.channels, p.frames);
    EXPECT_EQ(plan.durationUnits, p.units) << p.periodMs << " " << p.frames;
    EXPECT_EQ(plan.samples, p.samples) << p.periodMs << " " << p.frames;
    EXPECT_EQ(plan.exact, p.exact) << p.periodMs;
  }
}

}  // namespace
