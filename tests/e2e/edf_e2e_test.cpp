// EDF+ through the real programs: lotrun /EDF and wavsave /EDF write files
// whose values MNE-Python reads as the filter was told them, and lotrun reads
// them and other EDF files back, exactly where this toolset wrote them.

#include <edflib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "formats.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using wavein_test::Bytes;
using Samples = std::vector<std::int16_t>;

const std::string lotrun = LOTRUN_PATH;
const std::string copy_filter = COPY_FILTER_PATH;
const std::string script = SCRIPT_FILTER_PATH;
const std::string wavsave = WAVSAVE_PATH;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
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
  EXPECT_EQ(header.signalparam[0].smp_in_datarecord * 10000000LL / header.datarecord_duration, 11025);
  edfclose_file(header.handle);

  for (int c = 1; c <= 2; ++c) {
    const std::string name = "c" + std::to_string(c);
    run = run_lotrun(dir, {"/G", "/R:16", "/C:" + std::to_string(c), "/nohdr", "stereo.edf", copy_filter, name});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(words_of(dir.path / ("stereo." + name)), c == 1 ? left : right);
  }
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
// physical extremes that lotrun /EDF wrote. Its own EDF+ output lacks the
// annotation signal that EDF+ asks for, and EDFlib refuses such a file: it is
// refused with a reason, never misread.
TEST(EdfBiosig, ReadsLotrunsFileAndItsOwnIsRefusedCleanly) {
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

  // A BrainVision recording, which save2gdf reads, made into EDF by it.
  write_file(dir.path / "bv.vhdr", std::string("Brain Vision Data Exchange Header File Version 1.0\n\n[Common Infos]\n"
                                               "Codepage=UTF-8\nDataFile=bv.eeg\nMarkerFile=bv.vmrk\n"
                                               "DataFormat=BINARY\nDataOrientation=MULTIPLEXED\nNumberOfChannels=1\n"
                                               "SamplingInterval=2000\n\n[Binary Infos]\nBinaryFormat=INT_16\n\n"
                                               "[Channel Infos]\nCh1=Fz,,0.5,uV\n"));
  write_file(dir.path / "bv.vmrk", std::string("Brain Vision Data Exchange Marker File Version 1.0\n\n[Common Infos]\n"
                                               "Codepage=UTF-8\nDataFile=bv.eeg\n\n[Marker Infos]\n"));
  const Samples words = wave(500, 1000, 7);
  write_file(dir.path / "bv.eeg", std::string(reinterpret_cast<const char*>(words.data()), words.size() * 2));
  const std::string made = "cd '" + dir.path.string() + "' && save2gdf -f=EDF bv.vhdr bv.edf >/dev/null 2>&1";
  if (std::system(made.c_str()) != 0 || !fs::exists(dir.path / "bv.edf")) GTEST_SKIP() << "save2gdf made no EDF";
  run = run_lotrun(dir, {"/G", "/R:16", "/nohdr", "bv.edf", copy_filter, "raw"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("bv.edf"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("EDF"), std::string::npos) << run.err;
}

}  // namespace
