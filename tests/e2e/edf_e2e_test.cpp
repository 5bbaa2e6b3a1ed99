// EDF+ through the real programs: lotrun /EDF and wavsave /EDF write files
// whose values MNE-Python reads as the filter was told them, and lotrun reads
// them and other EDF files back, exactly where this toolset wrote them.

#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "formats.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;
using wavein_test::Bytes;
using Samples = std::vector<std::int16_t>;

const std::string lotrun = LOTRUN_PATH;
const std::string copy_filter = COPY_FILTER_PATH;
const std::string script = SCRIPT_FILTER_PATH;
const std::string wavsave = WAVSAVE_PATH;

void write_file(const fs::path& path, const Bytes& bytes) {
  write_file(path, std::string(bytes.b.begin(), bytes.b.end()));
}

struct Outcome {
  int status = -1;
  std::string err;
};

// lotrun in `dir` with standard input empty; words are single-quoted.
Outcome run_lotrun(const TempDir& dir, const std::vector<std::string>& words) {
  std::string command = "cd '" + dir.path.string() + "' && '" + lotrun + "'";
  for (const std::string& w : words) command += " '" + w + "'";
  command += " </dev/null >.out 2>.err";
  Outcome run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = read_file(dir.path / ".err");
  return run;
}

// The words of a file that lotrun writes with /nohdr.
Samples words_of(const fs::path& path) {
  const std::string bytes = read_file(path);
  Samples w(bytes.size() / 2);
  std::memcpy(w.data(), bytes.data(), w.size() * 2);
  return w;
}

// The text items of a ZARB92 header.
std::vector<std::string> zarb_items(const fs::path& path) {
  const std::string bytes = read_file(path).substr(0, 1022);
  std::vector<std::string> items;
  std::istringstream in(bytes);
  for (std::string item; std::getline(in, item, '\0');) {
    if (!item.empty()) items.push_back(item);
  }
  return items;
}

Samples wave(int n, int amplitude, int step) {
  Samples s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<std::int16_t>((i * step) % (2 * amplitude) - amplitude));
  return s;
}

bool have_mne() { return std::system("/usr/bin/python3 -c 'import mne' >/dev/null 2>&1") == 0; }

std::string output_of(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, got);
  ::pclose(pipe);
  return output;
}

// A 12-bit ZARB92 recording in mV with an offset and a start time goes to EDF
// through lotrun: MNE reads every sample as w * data_scale - offset, the
// replies the filter got; back to ZARB92 through lotrun, samples and header
// are the original's.
TEST(EdfThroughLotrun, ZarbToEdfToZarbKeepsSamplesAndCalibration) {
  TempDir dir;
  const Samples samples = wave(3001, 2048, 37);
  write_file(dir.path / "rec.dat",
             wavein_test::MakeZarb(samples, 1, {"RES=12", "sample_ms=0.0625", "start_ms=2500.5", "units_name=mV",
                                                "range=10.000000", "offset=0.500000"}));
  const std::string log = (dir.path / "log").string();
  Outcome run = run_lotrun(dir, {"/G", "/EDF", "rec.dat", script, log, "cmd:extension=edf", "cmd:input",
                                 "cmd:output", "ask:data_scale?", "ask:offset?", "ask:RES?", "cmd:initiate_binary_IO",
                                 "copy"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_TRUE(fs::exists(dir.path / "rec.edf"));
  const std::string replies = read_file(log);
  EXPECT_NE(replies.find("RES?=12"), std::string::npos) << replies;
  const double scale = std::stod(replies.substr(replies.find("data_scale?=") + 12));
  const double offset = std::stod(replies.substr(replies.find("offset?=") + 8));

  if (have_mne()) {
    // MNE gives volts for a dimension of mV.
    std::istringstream values(output_of(
        "/usr/bin/python3 -c \"import sys, mne; r = mne.io.read_raw_edf(sys.argv[1], verbose='error'); "
        "print(r.info['sfreq'], r.ch_names[0], r._orig_units[r.ch_names[0]]); "
        "print(' '.join(repr(float(v) * 1e3) for v in r.get_data()[0]))\" '" +
        (dir.path / "rec.edf").string() + "'"));
    double sfreq = 0;
    std::string label, units;
    values >> sfreq >> label >> units;
    EXPECT_EQ(sfreq, 16000.0);
    EXPECT_EQ(label, "ch1");
    EXPECT_EQ(units, "mV");
    // The replies have nine decimals; the EDF extremes eight characters
    // (-5.50000 and 4.497558...: six decimals).
    const double precision = 2048 * 0.5e-9 + 0.5e-9 + 0.5e-6 + 1e-12;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      double value = 0;
      ASSERT_TRUE(values >> value) << "sample " << i;
      ASSERT_NEAR(value, samples[i] * scale - offset, precision) << "sample " << i;
    }
  }

  fs::rename(dir.path / "rec.dat", dir.path / "original.dat");
  run = run_lotrun(dir, {"/G", "/ZARB", "rec.edf", copy_filter, "zrb"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(dir.path / "rec.zrb").substr(1024), read_file(dir.path / "original.dat").substr(1024));
  const std::vector<std::string> items = zarb_items(dir.path / "rec.zrb");
  for (const char* item : {"NSAMP=3001", "RES=12", "sample_ms=0.062500000", "start_ms=2500.500000", "units_name=mV",
                           "range=10.000000", "offset=0.500000"}) {
    EXPECT_NE(std::find(items.begin(), items.end(), item), items.end()) << item;
  }
}

// A named channel's name becomes the signal's label, and /S: finds it again
// in the EDF file, with the very samples and period the original gave.
TEST(EdfThroughLotrun, NamedChannelToEdfIsFoundByLabel) {
  TempDir dir;
  const Samples a = wave(700, 900, 13), b = wave(700, 3000, 29);
  write_file(dir.path / "named.dat",
             wavein_test::MakeNamed({{"EMG left", {Samples(a.begin(), a.begin() + 350), Samples(a.begin() + 350, a.end())}},
                                     {"B 1", {Samples(b.begin(), b.begin() + 350), Samples(b.begin() + 350, b.end())}}},
                                    1500));
  Outcome run = run_lotrun(dir, {"/G", "/R:16", "/S:B1", "/nohdr", "named.dat", copy_filter, "direct"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = run_lotrun(dir, {"/G", "/R:16", "/S:B1", "/EDF", "named.dat", copy_filter, "edf"});
  ASSERT_EQ(run.status, 0) << run.err;

  edf_hdr_struct header{};
  ASSERT_EQ(edfopen_file_readonly((dir.path / "named.edf").c_str(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS), 0);
  EXPECT_EQ(std::string(header.signalparam[0].label).substr(0, 3), "B 1");
  edfclose_file(header.handle);

  for (const char* sequence : {"/S:B1", "/S:*B"}) {
    fs::remove(dir.path / "named.raw");
    run = run_lotrun(dir, {"/G", "/R:16", sequence, "/nohdr", "named.edf", copy_filter, "raw"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(words_of(dir.path / "named.raw"), words_of(dir.path / "named.direct")) << sequence;
  }
  run = run_lotrun(dir, {"/G", "/R:16", "/S:EMG", "/nohdr", "named.edf", copy_filter, "raw"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("EMG"), std::string::npos) << run.err;
}

// wavsave /EDF /N:2 writes one signal per channel, each read back by /C:.
TEST(EdfThroughWavsave, EveryChannelASignal) {
  TempDir dir;
  Samples interleaved;
  const Samples left = wave(1000, 1000, 7), right = wave(1000, 20000, 101);
  for (std::size_t i = 0; i < left.size(); ++i) {
    interleaved.push_back(left[i]);
    interleaved.push_back(right[i]);
  }
  write_file(dir.path / "stereo.wav", wavein_test::MakeRiff16(interleaved, 2, 11025));
  Outcome run = run_lotrun(dir, {"/G", "/R:16", "stereo.wav", wavsave, "/EDF", "/N:2", ".edf"});
  ASSERT_EQ(run.status, 0) << run.err;

  edf_hdr_struct header{};
  ASSERT_EQ(edfopen_file_readonly((dir.path / "stereo.edf").c_str(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS), 0);
  ASSERT_EQ(header.edfsignals, 2);
  EXPECT_EQ(std::string(header.signalparam[1].label).substr(0, 3), "ch2");
  EXPECT_NEAR(header.signalparam[0].smp_in_datarecord * 1e7 / static_cast<double>(header.datarecord_duration), 11025,
              0.01);
  // Other readers take the padding for samples: the 1000 frames stay within 1 %.
  EXPECT_LE(header.signalparam[0].smp_in_file, 1010);
  edfclose_file(header.handle);

  for (int c = 1; c <= 2; ++c) {
    const std::string name = "c" + std::to_string(c);
    run = run_lotrun(dir, {"/G", "/R:16", "/C:" + std::to_string(c), "/nohdr", "stereo.edf", copy_filter, name});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(words_of(dir.path / ("stereo." + name)), c == 1 ? left : right);
  }
}

// A recording whose channels have calibrations of their own keeps each one
// in its signal: wavsave asks for them channel by channel.
TEST(EdfThroughWavsave, EachSignalKeepsItsChannelsCalibration) {
  TempDir dir;
  Samples interleaved;
  for (int i = 0; i < 200; ++i) {
    interleaved.push_back(static_cast<std::int16_t>(i));
    interleaved.push_back(static_cast<std::int16_t>(-i));
  }
  write_file(dir.path / "two.zrb",
             wavein_test::MakeZarb(interleaved, 2,
                                   {"CH=1", "units_name=mV", "range=10", "CH=2", "units_name=uA", "range=2",
                                    "offset=-1"}));
  Outcome run = run_lotrun(dir, {"/G", "/R:12", "two.zrb", wavsave, "/EDF", "/N:2", ".edf"});
  ASSERT_EQ(run.status, 0) << run.err;
  edf_hdr_struct header{};
  ASSERT_EQ(edfopen_file_readonly((dir.path / "two.edf").c_str(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS), 0);
  ASSERT_EQ(header.edfsignals, 2);
  EXPECT_EQ(std::string(header.signalparam[0].physdimension).substr(0, 2), "mV");
  EXPECT_EQ(std::string(header.signalparam[1].physdimension).substr(0, 2), "uA");
  // Word w of 12 bits stands for w * range / 4096 - offset.
  EXPECT_NEAR(header.signalparam[0].phys_max, 2047 * 10.0 / 4096, 1e-5);
  EXPECT_NEAR(header.signalparam[1].phys_max, 2047 * 2.0 / 4096 + 1, 1e-5);
  EXPECT_NEAR(header.signalparam[1].phys_min, -2048 * 2.0 / 4096 + 1, 1e-5);
  edfclose_file(header.handle);
}

// Another writer's EDF+ with signals of different rates and a BDF file: each
// signal at its own rate; the BDF refused with its reason.
TEST(EdfThroughLotrun, ForeignSignalsAtTheirRatesAndRefusals) {
  TempDir dir;
  const int handle = edfopen_file_writeonly((dir.path / "psg.edf").c_str(), EDFLIB_FILETYPE_EDFPLUS, 2);
  ASSERT_GE(handle, 0);
  const int rates[2] = {100, 10};
  for (int s = 0; s < 2; ++s) {
    edf_set_samplefrequency(handle, s, rates[s]);
    edf_set_digital_minimum(handle, s, -32768);
    edf_set_digital_maximum(handle, s, 32767);
    edf_set_physical_minimum(handle, s, -500.0);
    edf_set_physical_maximum(handle, s, 500.0);
    edf_set_physical_dimension(handle, s, "uV");
    edf_set_label(handle, s, s == 0 ? "EEG Fpz-Cz" : "Resp oro-nasal");
  }
  Samples expected[2];
  for (int r = 0; r < 3; ++r) {
    for (int s = 0; s < 2; ++s) {
      Samples record = wave(rates[s], 30000, 997 + s);
      edfwrite_digital_short_samples(handle, record.data());
      expected[s].insert(expected[s].end(), record.begin(), record.end());
    }
  }
  edfclose_file(handle);
  for (int s = 0; s < 2; ++s) {
    fs::remove(dir.path / "psg.zrb");
    Outcome run = run_lotrun(dir, {"/G", "/C:" + std::to_string(s + 1), "/ZARB", "psg.edf", copy_filter, "zrb"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> items = zarb_items(dir.path / "psg.zrb");
    const std::string period = s == 0 ? "sample_ms=10.000000000" : "sample_ms=100.000000000";
    EXPECT_NE(std::find(items.begin(), items.end(), period), items.end()) << period;
    EXPECT_NE(std::find(items.begin(), items.end(), "units_name=uV"), items.end());
    const std::string data = read_file(dir.path / "psg.zrb").substr(1024);
    Samples got(data.size() / 2);
    std::memcpy(got.data(), data.data(), data.size());
    EXPECT_EQ(got, expected[s]);
  }

  std::string bdf = read_file(dir.path / "psg.edf");
  bdf.replace(0, 8, "\xff" "BIOSEMI");
  write_file(dir.path / "psg.bdf", bdf);
  const Outcome run = run_lotrun(dir, {"/G", "/R:16", "/nohdr", "psg.bdf", copy_filter, "raw"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("BDF"), std::string::npos) << run.err;
}

bool have_save2gdf() { return std::system("command -v save2gdf >/dev/null 2>&1") == 0; }

// BioSig's save2gdf, a reader of its own: it sees the label, rate, units and
// physical extremes that lotrun /EDF wrote.
TEST(EdfBiosig, ReadsLotrunsFile) {
  if (!have_save2gdf()) GTEST_SKIP() << "biosig-tools is not installed";
  TempDir dir;
  write_file(dir.path / "rec.dat", wavein_test::MakeZarb(wave(2000, 2048, 37), 1,
                                                         {"RES=12", "sample_ms=0.1", "units_name=mV", "range=10"}));
  Outcome run = run_lotrun(dir, {"/G", "/EDF", "rec.dat", copy_filter, "edf"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string json = output_of("save2gdf -JSON '" + (dir.path / "rec.edf").string() + "' 2>/dev/null");
  for (const char* item : {"\"Label\"\t: \"ch1\"", "\"Samplingrate\"\t: 10000.000000", "\"PhysicalUnit\"\t: \"mV\"",
                           "\"PhysicalMinimum\"\t: -5,", "\"DigitalMaximum\"\t: 2047.000000"}) {
    EXPECT_NE(json.find(item), std::string::npos) << item << "\n" << json.substr(0, 1500);
  }
}

// One number of save2gdf's JSON header: `key` within the `signal`th
// channel (from 1), or the file's own when signal is 0.
double json_number(const std::string& json, int signal, const std::string& key) {
  std::size_t at = 0;
  if (signal > 0) at = json.find("\"ChannelNumber\"\t: " + std::to_string(signal) + ",");
  if (at == std::string::npos) return NAN;
  at = json.find("\"" + key + "\"\t: ", at);
  return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size() + 5, nullptr);
}

// save2gdf's own EDF, made from EDFlib's EDF+ of three signals at 100, 250 and
// 25 Hz: it rescales every signal to its samples' extremes, chooses its own
// record length, and marks the file "EDF+C" without the annotation signal
// that EDF+ asks for. lotrun reads it as the plain EDF its signals are: every
// signal by number and by label, with the samples, rate and calibration
// that save2gdf itself reads from the file.
TEST(EdfBiosig, ItsEdfIsReadWithEverySignalAndRate) {
  if (!have_save2gdf()) GTEST_SKIP() << "biosig-tools is not installed";
  TempDir dir;
  struct Source {
    const char* label;
    int rate;
    int digitalMin, digitalMax;
    double physicalMin, physicalMax;
    const char* units;
  };
  const Source sources[] = {{"Fz", 100, -32768, 32767, -500, 500, "uV"},
                            {"ECG", 250, -2048, 2047, -5, 5, "mV"},
                            {"Resp", 25, -100, 100, 0, 20, "l/min"}};
  const int handle = edfopen_file_writeonly((dir.path / "source.edf").c_str(), EDFLIB_FILETYPE_EDFPLUS, 3);
  ASSERT_GE(handle, 0);
  for (int s = 0; s < 3; ++s) {
    const Source& f = sources[s];
    edf_set_samplefrequency(handle, s, f.rate);
    edf_set_digital_minimum(handle, s, f.digitalMin);
    edf_set_digital_maximum(handle, s, f.digitalMax);
    edf_set_physical_minimum(handle, s, f.physicalMin);
    edf_set_physical_maximum(handle, s, f.physicalMax);
    edf_set_label(handle, s, f.label);
    edf_set_physical_dimension(handle, s, f.units);
  }
  for (int r = 0; r < 4; ++r) {
    for (const Source& f : sources) {
      std::vector<short> record(static_cast<std::size_t>(f.rate));
      for (int j = 0; j < f.rate; ++j) {
        record[static_cast<std::size_t>(j)] =
            static_cast<short>(f.digitalMin + (r * 131 + j * 17) % (f.digitalMax - f.digitalMin + 1));
      }
      edfwrite_digital_short_samples(handle, record.data());
    }
  }
  edfclose_file(handle);
  const std::string made = "cd '" + dir.path.string() +
                           "' && save2gdf -f=EDF source.edf biosig.edf >/dev/null 2>&1 && "
                           "save2gdf -f=ASCII biosig.edf values >/dev/null 2>&1";
  ASSERT_EQ(std::system(made.c_str()), 0) << "save2gdf could not convert its input";
  const std::string edf = read_file(dir.path / "biosig.edf");
  ASSERT_GE(edf.size(), 256u);
  // What makes EDFlib refuse the file, should a later save2gdf mend it.
  if (edf.compare(192, 5, "EDF+C") != 0 || edf.find("EDF Annotations") != std::string::npos) {
    std::cerr << "note: save2gdf now writes EDF that EDFlib reads itself\n";
  }
  const std::string json = output_of("save2gdf -JSON '" + (dir.path / "biosig.edf").string() + "' 2>/dev/null");

  for (int s = 1; s <= 3; ++s) {
    SCOPED_TRACE(sources[s - 1].label);
    const std::string log = (dir.path / ("log" + std::to_string(s))).string();
    const Outcome run = run_lotrun(dir, {"/G", "/R:16", "/nohdr", "/C:" + std::to_string(s), "biosig.edf", script, log,
                                         "cmd:extension=raw", "cmd:input", "cmd:output", "ask:data_scale?",
                                         "ask:offset?", "ask:sample_ms?", "ask:NSAMP?", "cmd:initiate_binary_IO",
                                         "copy"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string replies = read_file(log);
    const auto reply = [&replies](const std::string& key) {
      const std::size_t at = replies.find(key + "=");
      return at == std::string::npos ? NAN : std::strtod(replies.c_str() + at + key.size() + 1, nullptr);
    };
    const double scale = reply("data_scale?"), offset = reply("offset?");
    // BioSig writes the record length in single precision (0.0200002 s for
    // 0.02 s): the period agrees with the rate it reads back to 1e-5.
    const double rate = json_number(json, s, "Samplingrate");
    EXPECT_EQ(rate, sources[s - 1].rate);
    EXPECT_NEAR(reply("sample_ms?"), 1000.0 / rate, 1e-5 * 1000.0 / rate);
    EXPECT_NEAR(scale, json_number(json, s, "scaling"), 1e-5 * scale);

    // save2gdf's values have six significant digits; the replies nine decimals.
    const Samples words = words_of(dir.path / "biosig.raw");
    EXPECT_EQ(words.size(), 4u * sources[s - 1].rate);
    EXPECT_EQ(reply("NSAMP?"), static_cast<double>(words.size()));
    std::ifstream values(dir.path / ("values.a0" + std::to_string(s)));
    std::size_t i = 0;
    for (double value = 0; values >> value; ++i) {
      ASSERT_LT(i, words.size());
      const double got = words[i] * scale - offset;
      ASSERT_NEAR(got, value, 5e-6 * std::fabs(value) + 32768 * 1e-9 + 1e-9) << "sample " << i;
    }
    EXPECT_EQ(i, words.size());
  }

  // The label finds its signal, as in any EDF.
  const Outcome run = run_lotrun(dir, {"/G", "/R:16", "/nohdr", "/S:ECG", "biosig.edf", copy_filter, "raw"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(words_of(dir.path / "biosig.raw").size(), 1000u);
}

}  // namespace
