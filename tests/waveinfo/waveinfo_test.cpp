// waveinfo driven in memory: its command line, the three reports, the exit
// status over several files, and the picture's strips.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <sstream>

#include "files.h"
#include "formats.h"
#include "waveinfo/waveinfo.h"

using namespace wavein_test;
using waveinfo::Layout;

namespace {

TEST(Arguments, LotrunsInputOptionsAndOwnOptions) {
  const auto a = waveinfo::ParseArguments({"/H:12", "/N:2", "/C:2", "/S:*EM", "/D:3", "/O:5", "/B", "/s:10",
                                           "/R:12", "/r:5.5", "/o:0.25", "/u:mV", "--json", "/data/a.wav", "b.wav"});
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.read.headerWords, 12);
  EXPECT_EQ(a.read.defaultChannels, 2);
  EXPECT_EQ(a.read.channel, 2);
  EXPECT_EQ(a.read.sequenceName, "*EM");
  EXPECT_EQ(a.read.repeatFactor, 3);
  EXPECT_EQ(a.read.sampleOffset, 5);
  EXPECT_TRUE(a.read.swapBytes);
  EXPECT_DOUBLE_EQ(a.read.defaultSampleMs, 0.1);  // typed in kHz
  EXPECT_EQ(a.read.defaultResolution, 12);
  EXPECT_EQ(a.read.range, 5.5);
  EXPECT_EQ(a.read.offset, 0.25);
  EXPECT_EQ(a.read.units, "mV");
  EXPECT_EQ(a.layout, Layout::Json);
  // An absolute path is a file, not an option.
  EXPECT_EQ(a.files, (std::vector<std::string>{"/data/a.wav", "b.wav"}));
  EXPECT_EQ(waveinfo::ParseArguments({"/H:", "x"}).read.headerWords, 0);
  EXPECT_EQ(waveinfo::ParseArguments({"--", "-s"}).files, std::vector<std::string>{"-s"});
  EXPECT_EQ(waveinfo::ParseArguments({"--plot=p.svg", "x"}).plotPath, "p.svg");
}

TEST(Arguments, UsageErrors) {
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "no file named"},
           {{"-s"}, "no file named"},
           {{"--bogus", "a.wav"}, "unknown option: --bogus"},
           {{"/C:two", "a.wav"}, "not a number: /C:two"},
           {{"/s:fast", "a.wav"}, "not a number: /s:fast"},
           {{"/N:70000", "a.wav"}, "not a number: /N:70000"},
           {{"a.wav", "--plot"}, "--plot needs the name of the SVG file to write"},
           {{"--plot", "p.svg", "a.wav", "b.wav"}, "--plot draws one file; 2 were named"},
       }) {
    SCOPED_TRACE(c.error);
    const auto a = waveinfo::ParseArguments(c.words);
    EXPECT_EQ(a.error, c.error);
    std::ostringstream out, err;
    EXPECT_EQ(waveinfo::Run(a, out, err), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str().rfind("waveinfo: " + c.error + "\nusage: waveinfo ", 0), 0u) << err.str();
  }
  EXPECT_TRUE(waveinfo::ParseArguments({"--help"}).help);
  EXPECT_TRUE(waveinfo::ParseArguments({"--version"}).version);
}

struct Files {
  testing_support::TempDir dir;
  std::string good, stereo, refused;
  Files() {
    good = WriteFile(dir, "good.wav", MakeRiff16(Ramp(8000), 1, 8000));
    stereo = WriteFile(dir, "stereo.zrb", MakeZarb(Ramp(400), 2, {"CH=1", "units_name=mV", "CH=2", "units_name=uA"}));
    refused = WriteFile(dir, "text.dat", Bytes{}.text("just text\n"));
  }
};

TEST(Run, EveryFileListedAndEachRefusalOnStderr) {
  Files f;
  std::ostringstream out, err;
  auto a = waveinfo::ParseArguments({"-s", f.good, f.refused, f.stereo});
  EXPECT_EQ(waveinfo::Run(a, out, err), 1);
  EXPECT_EQ(out.str(), f.good + "\triff16\t1 ch\t8000 Hz\t1 s\t16 bits\n" + f.stereo + "\tzarb\t2 ch\t10000 Hz\t0.02 s\t12 bits\n");
  EXPECT_EQ(err.str(), "waveinfo: " + f.refused + ": no known header, and no /H: given for a headerless file\n");

  std::ostringstream out2, err2;
  EXPECT_EQ(waveinfo::Run(waveinfo::ParseArguments({f.good, f.stereo}), out2, err2), 0);
  EXPECT_EQ(err2.str(), "");
  const std::string block = out2.str();
  EXPECT_NE(block.find("  Format       : RIFF WAVE, 16-bit PCM (riff16)\n"), std::string::npos) << block;
  EXPECT_NE(block.find("  Rate         : 8000 Hz (period 0.125 ms)\n"), std::string::npos);
  EXPECT_NE(block.find("  Duration     : 1 s = 8 000 frames\n"), std::string::npos);
  EXPECT_NE(block.find("  Sample step  : 0.0048828125 mV\n"), std::string::npos) << block;
  // The per-channel table of the "CH=" blocks, the read channel marked.
  EXPECT_NE(block.find("     channel  units\n     1 *      mV\n     2        uA\n"), std::string::npos) << block;
  EXPECT_NE(block.find("\n\n" + f.stereo + "\n"), std::string::npos);  // blocks apart by an empty line
}

TEST(Run, JsonLinesForAcceptedAndRefusedFiles) {
  Files f;
  std::ostringstream out, err;
  EXPECT_EQ(waveinfo::Run(waveinfo::ParseArguments({"--json", f.good, f.refused}), out, err), 1);
  std::istringstream lines(out.str());
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_FALSE(std::getline(lines, third));
  EXPECT_EQ(first.rfind("{\"file\":\"" + f.good + "\",\"accepted\":true,\"format\":\"riff16\",", 0), 0u) << first;
  EXPECT_NE(first.find("\"sample_ms\":0.125,\"rate_hz\":8000,"), std::string::npos) << first;
  EXPECT_NE(first.find("\"resolution_bits\":16,"), std::string::npos);
  EXPECT_EQ(second, "{\"file\":\"" + f.refused +
                        "\",\"accepted\":false,\"reason\":\"no known header, and no /H: given for a headerless file\"}");
}

TEST(Report, JsonTextIsValidUtf8AndExact) {
  wavein::WaveInfo info;
  info.accepted = true;
  info.format = wavein::InputFormat::InRiff16;
  info.sampleMs = 1000.0 / 44100;
  info.units = "\xb5V \"q\"\\\x01";  // a Latin-1 micro sign, quotes, a backslash, a control byte
  const std::string json = waveinfo::FormatJson("caf\xc3\xa9.wav", info);
  EXPECT_NE(json.find("\"file\":\"caf\xc3\xa9.wav\""), std::string::npos);
  EXPECT_NE(json.find("\"units\":\"\\u00b5V \\\"q\\\"\\\\\\u0001\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"sample_ms\":0.022675736961451247,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"resolution_bits\":null,"), std::string::npos);
}

TEST(Plot, OneStripPerChannelOverTheRecordingsTime) {
  Files f;
  std::string svg, reason;
  ASSERT_TRUE(waveinfo::PlotSvg(f.stereo, {}, svg, reason)) << reason;
  EXPECT_NE(svg.find("data-channel=\"1\""), std::string::npos);
  EXPECT_NE(svg.find("data-channel=\"2\""), std::string::npos);
  EXPECT_NE(svg.find("data-t0=\"0\" data-t1=\"0.0199\""), std::string::npos);  // 200 frames of 0.1 ms
  EXPECT_NE(svg.find(">time (s)</text>"), std::string::npos);
  EXPECT_FALSE(waveinfo::PlotSvg(f.refused, {}, svg, reason));
  EXPECT_EQ(reason, "no known header, and no /H: given for a headerless file");
}

// A picture that cannot be written whole leaves no half picture under its
// name, and an older picture there stays; the reason is said.
TEST(Plot, AFailedWriteKeepsTheOlderPicture) {
  Files f;
  const std::string picture = WriteFile(f.dir, "p.svg", Bytes{}.text("<svg>older</svg>"));
  const auto a = waveinfo::ParseArguments({"--plot", picture, f.stereo});
  // Files may grow to 100 bytes only: the picture's write fails (EFBIG).
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* const signal_before = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::ostringstream out, err;
  const int status = waveinfo::Run(a, out, err);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, signal_before);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err.str(), "waveinfo: " + picture + ": cannot write: File too large\n");
  EXPECT_EQ(testing_support::read_file(picture), "<svg>older</svg>");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path), {}), 4) << "no temporary is left";

  std::ostringstream out2, err2;
  EXPECT_EQ(waveinfo::Run(waveinfo::ParseArguments({"--plot", "/dev/full", f.stereo}), out2, err2), 1);
  EXPECT_EQ(err2.str(), "waveinfo: /dev/full: cannot write: disk full\n");
  EXPECT_EQ(waveinfo::Run(a, out2, err2), 0);
  EXPECT_EQ(testing_support::read_file(picture).rfind("<?xml", 0), 0u);
}

// "waveinfo --plot *.wav" over two recordings: the first is the picture's
// name, and is refused rather than drawn over.
TEST(Plot, NeverWritesOverAFileThatIsNoPicture) {
  Files f;
  const std::string recording = testing_support::read_file(f.stereo);
  std::ostringstream out, err;
  EXPECT_EQ(waveinfo::Run(waveinfo::ParseArguments({"--plot", f.stereo, f.stereo}), out, err), 2);
  EXPECT_EQ(err.str().rfind("waveinfo: " + f.stereo + " is not an SVG picture; --plot does not write over it", 0),
            0u) << err.str();
  EXPECT_EQ(testing_support::read_file(f.stereo), recording);
  const std::string empty = WriteFile(f.dir, "empty.svg", Bytes{});
  EXPECT_EQ(waveinfo::Run(waveinfo::ParseArguments({"--plot", empty, f.stereo}), out, err), 0);  // nothing to lose
  EXPECT_EQ(testing_support::read_file(empty).rfind("<?xml", 0), 0u);
  // A fifo is written as it is, not first opened to be looked into (which would wait for a writer).
  const std::string fifo = f.dir.file("picture.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETPIPE_SZ, 1 << 20);  // room for the whole picture, read after the run
  EXPECT_EQ(waveinfo::Run(waveinfo::ParseArguments({"--plot", fifo, f.stereo}), out, err), 0) << err.str();
  char head[5] = {};
  EXPECT_EQ(::read(reader, head, 5), 5);
  EXPECT_EQ(std::string(head, 5), "<?xml");
  ::close(reader);
}

// A number the picture gives a channel's strip, as attribute `name`.
double strip_number(const std::string& svg, int channel, const std::string& name) {
  const std::string key = "data-channel=\"" + std::to_string(channel) + "\"";
  const std::size_t at = svg.find(name + "=\"", svg.find(key));
  return std::stod(svg.substr(at + name.size() + 2));
}

// Channels read in one pass keep their own calibration: ZARB92's CH= blocks.
TEST(Plot, EachStripInItsChannelsUnits) {
  testing_support::TempDir dir;
  const std::string path = WriteFile(
      dir, "z.zrb",
      MakeZarb({16384, 16384, 16384, 16384}, 2, {"RES=16", "CH=1", "units_name=V", "range=20", "CH=2", "units_name=mV", "range=2"}));
  std::string svg, reason;
  ASSERT_TRUE(waveinfo::PlotSvg(path, {}, svg, reason)) << reason;
  const auto v1 = [&](int channel) { return strip_number(svg, channel, "data-v1"); };
  // 16384 steps of 20/65536 V and of 2/65536 mV; a flat curve gets 1 unit and 5 % of margin.
  EXPECT_NEAR(v1(1), 5.0 + 1.1, 1e-9);
  EXPECT_NEAR(v1(2), 0.5 + 1.1, 1e-9);
  EXPECT_NE(svg.find(">channel 1 (V)</text>"), std::string::npos);
  EXPECT_NE(svg.find(">channel 2 (mV)</text>"), std::string::npos);
}

// A file read channel by channel: each strip from its own pass, on one time
// axis that spans the channel that lasts longest.
TEST(Plot, ChannelByChannelOnOneTimeAxis) {
  testing_support::TempDir dir;
  NamedChannel a{"A", {Ramp(10)}, 0, 10};   // 10 samples of 0.1 ms from 0
  NamedChannel b{"B", {Ramp(10)}, 0, 40};   // 10 samples of 0.4 ms from 0
  const std::string path = WriteFile(dir, "n.dat", MakeNamed({a, b}, 64));
  std::string svg, reason;
  ASSERT_TRUE(waveinfo::PlotSvg(path, {}, svg, reason)) << reason;
  const auto t1 = [&](int channel) { return strip_number(svg, channel, "data-t1"); };
  EXPECT_GE(t1(1), 0.0036);  // the second channel's last sample, 9 × 0.4 ms
  EXPECT_EQ(t1(1), t1(2));
  EXPECT_NE(svg.find(">channel 2 B (Volts)</text>"), std::string::npos);
}

}  // namespace
