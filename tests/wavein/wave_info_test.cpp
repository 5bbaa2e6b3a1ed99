// The info face: every refusal the reader can make, with its reason; what the
// face reports for each input kind; the per-channel items, compression
// parameters and notes it adds to what lotrun keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "formats.h"
#include "wavein/wave_info.h"
#include "waveout/waveout.h"

using namespace wavein_test;
using wavein::InputFormat;
using wavein::ReadOptions;

namespace {

// A file and options that must be refused, with the full text of the reason. The text is compared
// as a whole, so a change of wording in the reader has to be made here too.
struct RefusalCase {
  const char* name;
  Bytes file;
  ReadOptions options;
  std::string reason;
};

// The three helpers below set only the options they name and leave the others at their defaults,
// so a case shows just what matters to it.
ReadOptions Channel(int c) {
  ReadOptions o;
  o.channel = c;
  return o;
}

// A word count of 0 still declares the file headerless; it says that samples start at the first
// byte.
ReadOptions Headerless(int words, int channels = 1) {
  ReadOptions o;
  o.headerWords = words;
  o.defaultChannels = channels;
  return o;
}

ReadOptions Sequence(std::string name) {
  ReadOptions o;
  o.sequenceName = std::move(name);
  return o;
}

// The data chunk is sound and follows the fmt chunk, so a refusal can only come from the fmt chunk
// under test.
Bytes RiffFmt(const Bytes& fmt) { return Riff({{"fmt ", fmt}, {"data", Bytes{}.words(Ramp(8))}}); }

// EXTENSIBLE "fmt " of 40 bytes with the given sub-format tag and the PCM GUID tail.
Bytes Extensible(int subFormat, int bits = 16, int channels = 2) {
  // The block align is 2 bytes per channel whatever bits says. With 32 bits it does not fit the
  // sample size, yet the case below expects the sub-format as the reason, so the sub-format has to
  // be checked before sizes.
  Bytes f = Fmt(0xFFFE, channels, 8000, 2 * channels, bits);
  // 22 is the size of what follows it: 2 bytes of valid bits, 4 of channel mask, 2 of sub-format
  // tag and the 14-byte tail. With the 16 basic bytes and the size field itself that makes 40.
  f.i16(22).i16(bits).i32(3).i16(subFormat);
  for (unsigned v : {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) f.u8(v);
  return f;
}

// Builds the table of refusals. Apart from the few wrong by nature, such as the empty file, a case
// takes a file of a known kind and spoils one thing in it, so that the reason expected is the
// first one the reader meets.
std::vector<RefusalCase> RefusalCases() {
  const Samples ramp = Ramp(64);
  std::vector<RefusalCase> c;
  // Nothing recognised.
  c.push_back({"unknown", Bytes{}.text("hello, world\n").padTo(100), {},
               "no known header, and no /H: given for a headerless file"});
  c.push_back({"empty", Bytes{}, {}, "empty file"});
  // Three words are 6 bytes, all of them taken by the header of three words, which leaves no
  // sample.
  c.push_back({"headerless_too_short", Bytes{}.words(Ramp(3)), Headerless(3),
               "file of 6 bytes holds no samples after a header of 3 words (/H:3)"});
  c.push_back({"headerless_no_channels", Bytes{}.words(ramp), Headerless(0, 0), "/N:0 gives no channels to read"});
  // Channels.
  c.push_back({"channel_above", MakeRiff16(ramp, 2), Channel(3), "channel 3 asked, the file has 2"});
  c.push_back({"channel_zero", MakeRiff16(ramp, 2), Channel(0), "channel 0 asked: channels are counted from 1"});
  c.push_back({"headerless_channel", Bytes{}.words(ramp), [] { auto o = Headerless(0, 2); o.channel = 5; return o; }(),
               "channel 5 asked, the file has 2"});
  // The extra line comes after the channel count MakeZarb writes itself, and the later line wins.
  c.push_back({"text_no_channels", MakeZarb(ramp, 1, {"NCHAN=0"}), {}, "the header gives 0 channels"});
  // Text headers.
  c.push_back({"ncoef_65", MakeZarb(ramp, 1, {"ncoef=65"}), {},
               "ZARB92 header with ncoef=65: at most 64 predictor coefficients are read"});
  // The order and scale cases need nframe_compress: without compressed data the reader does not
  // look at these two values. The limit of 64 above holds for plain files as well.
  c.push_back({"negative_order", MakeSphere(ramp, 1, {"nframe_compress=64", "ncoef=-1"}), {},
               "NIST SPHERE header with ncoef=-1: a predictor order below 0"});
  c.push_back({"zero_scale", MakeZarb(ramp, 1, {"nframe_compress=64", "log2_area_scale=0"}), {},
               "ZARB92 header with log2_area_scale=0: the coefficients cannot be scaled"});
  c.push_back({"sphere_ulaw", MakeSphere(ramp, 1, {"sample_coding -s4 ulaw"}), {},
               "NIST SPHERE with sample_coding ulaw: only pcm is read"});
  c.push_back({"sphere_one_byte", MakeSphere(ramp, 1, {"sample_n_bytes -i 1"}), {},
               "NIST SPHERE with 1-byte samples: only 2-byte samples are read"});
  // More than 16 significant bits cannot come from 16-bit words, so such a header contradicts
  // itself and is refused; the SPHERE case below is the same rule under its own key.
  c.push_back({"zarb_20_bits", MakeZarb(ramp, 1, {"RES=20"}), {},
               "ZARB92 header with RES=20: its samples are 16-bit words"});
  c.push_back({"sphere_24_bits", MakeSphere(ramp, 1, {"sample_sig_bits -i 24"}), {},
               "NIST SPHERE header with sample_sig_bits 24: its samples are 16-bit words"});
  // RIFF WAVE.
  c.push_back({"riff_mulaw", RiffFmt(Fmt(7, 1, 8000, 1, 8)), {},
               "RIFF WAVE with format tag 7 (mu-law): only 16-bit and 8-bit PCM are read"});
  c.push_back({"riff_float", RiffFmt(Fmt(3, 1, 8000, 4, 32)), {},
               "RIFF WAVE with format tag 3 (IEEE float): only 16-bit and 8-bit PCM are read"});
  c.push_back({"riff_24_bit", RiffFmt(Fmt(1, 1, 8000, 3, 24)), {},
               "RIFF WAVE with 24-bit samples: only 8 and 16 bits are read"});
  c.push_back({"riff_no_channels", RiffFmt(Fmt(1, 0, 8000, 2, 16)), {}, "RIFF WAVE with 0 channels"});
  c.push_back({"riff_no_rate", RiffFmt(Fmt(1, 1, 0, 2, 16)), {}, "RIFF WAVE with a sampling rate of 0"});
  // Two channels of 16 bits take 2 * 2 = 4 bytes a frame, and the header says 3.
  c.push_back({"riff_block_align", RiffFmt(Fmt(1, 2, 8000, 3, 16)), {},
               "RIFF WAVE with block align 3 for 2 channels of 16 bits (4 expected)"});
  c.push_back({"riff_extensible_float", RiffFmt(Extensible(3, 32)), {},
               "RIFF WAVE EXTENSIBLE with sub-format 3 (IEEE float): only 16-bit and 8-bit PCM are read"});
  // The chunk has 16 basic bytes and 2 more, so it ends before the place of the sub-format tag.
  c.push_back({"riff_extensible_short", RiffFmt(Fmt(0xFFFE, 1, 8000, 2, 16, 2)), {},
               "RIFF WAVE EXTENSIBLE with a fmt chunk of 18 bytes: its sub-format needs 40"});
  c.push_back({"riff_fmt_short", Riff({{"fmt ", Bytes{}.zeros(14)}, {"data", Bytes{}.words(ramp)}}), {},
               "RIFF WAVE with a fmt chunk of 14 bytes (16 needed)"});
  c.push_back({"riff_no_fmt", Riff({{"data", Bytes{}.words(ramp)}}), {}, "RIFF WAVE without a fmt chunk"});
  // Only a data chunk behind the fmt chunk counts. The one in front is passed over, and the reason
  // then says that none came after.
  c.push_back({"riff_data_before_fmt", Riff({{"data", Bytes{}.words(ramp)}, {"fmt ", Fmt(1, 1, 8000, 2, 16)}}), {},
               "RIFF WAVE without a data chunk after its fmt chunk"});
  // The chunk announces 16 bytes and the file ends after 4 of them.
  c.push_back({"riff_fmt_cut", Bytes{}.text("RIFF").i32(100).text("WAVE").text("fmt ").i32(16).i16(1).i16(1), {},
               "RIFF WAVE whose fmt chunk is cut short by the end of the file"});
  // FORM/DS16.
  c.push_back({"form_no_header", Bytes{}.text("FORMDS16").i32(0).text("JUNK").i32(4).zeros(4), {},
               "FORM/DS16 without a HEDR or HDR8 header chunk"});
  // The chunk announces 32 bytes and only 10 are there.
  c.push_back({"form_header_cut", Bytes{}.text("FORMDS16").i32(0).text("HEDR").i32(32).zeros(10), {},
               "FORM/DS16 whose HEDR chunk is cut short by the end of the file"});
  // The second argument is the peak of channel 2, and -1 marks that channel as absent. The reason
  // then names the peak, while a channel number above 2, as in the next case, is answered with the
  // channel count.
  c.push_back({"form_channel_absent", MakeForm(4, -1, {{"SDA_", Bytes{}.words(Ramp(4))}}), Channel(2),
               "channel 2 asked, absent from the file (its peak is -1)"});
  c.push_back({"form_channel_above", MakeForm(4, 100, {{"SDA_", Bytes{}.words(Ramp(4))}}), Channel(3),
               "channel 3 asked, the file has 2"});
  // Named channels.
  const Bytes named = MakeNamed({{"EMG 1", {Ramp(4)}}, {"ECG", {Ramp(4)}}}, 64);
  c.push_back({"named_sequence_absent", named, Sequence("EEG"), "sequence EEG not found among the file's 2 channels"});
  c.push_back({"named_channel_above", named, Channel(4), "channel 4 asked, the file has 2"});
  Bytes strideOne = named;
  // A copy is changed, since the intact file serves the two cases before. The word at byte 20 is
  // the distance between segments, and one byte is too little to hold even a single sample.
  strideOne.putBe32(20, 1);
  c.push_back({"named_stride", strideOne, {},
               "named-channel file with a segment stride of 1 bytes: its segments cannot be found"});
  // A text header decides even when its parse refuses: the words at 16 that
  // mark a rate-and-count header do not make this one.
  Bytes zarbRate;
  // The text with its two zero bytes is exactly 16 bytes long, 6 + 1 + 8 + 1, so the marker of a
  // rate-and-count header falls on its place at byte 16 without disturbing the text.
  zarbRate.text("ZARB92").u8(0).text("ncoef=65").u8(0).padTo(16).u8(0xCD).u8(0xAB).u8(0).u8(0).padTo(40);
  c.push_back({"text_refusal_is_final", zarbRate, {},
               "ZARB92 header with ncoef=65: at most 64 predictor coefficients are read"});
  return c;
}

// Runs each case through both ways into the reader: ReadWaveInfo, which must always give a reason,
// and the opening that OpenFile does for lotrun, which must refuse the same files for the same
// reason.
TEST(WaveInfo, EveryRefusalHasItsReason) {
  testing_support::TempDir dir;
  for (const RefusalCase& c : RefusalCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(dir, std::string(c.name) + ".dat", c.file);
    const wavein::WaveInfo info = wavein::ReadWaveInfo(path, c.options);
    EXPECT_FALSE(info.accepted);
    EXPECT_EQ(info.reason, c.reason);
    // lotrun's call refuses the same files and keeps the same reason; for
    // a file of no known kind it keeps none (lotrun words that case itself).
    Request r;
    // The options are copied field by field so that both calls get the same question. A case that
    // sets an option not copied here would compare two different requests.
    r.headerWords = c.options.headerWords;
    r.defaultChannels = c.options.defaultChannels;
    r.channel = c.options.channel;
    r.sequence = c.options.sequenceName;
    auto reader = OpenFile(path, r);
    EXPECT_FALSE(reader->accepted);
    // The format alone does not tell: a refused text header also leaves InUnknown, but with its
    // refusal filled in. Only an unknown format with no refusal means that no kind was recognised.
    const bool unrecognised = reader->in.format == InputFormat::InUnknown && reader->in.refusal.empty();
    EXPECT_EQ(unrecognised ? "" : reader->in.refusal, unrecognised ? "" : c.reason);
    // Names the three cases that may lack a reason, so that a refusal lost anywhere else fails
    // here, although the comparison above passes for it.
    EXPECT_EQ(unrecognised, c.name == std::string("unknown") || c.name == std::string("empty") ||
                                c.name == std::string("headerless_too_short"));
  }
}

TEST(WaveInfo, FilesThatCannotBeOpenedOrRead) {
  testing_support::TempDir dir;
  // The words after the colon are the system's own error text, as POSIX systems give it.
  EXPECT_EQ(wavein::ReadWaveInfo(dir.file("absent.wav"), {}).reason, "cannot open: No such file or directory");
  // A directory can be opened for reading and fails only at the first read, so its reason begins
  // differently from that of the absent file.
  std::filesystem::create_directory(dir.file("sub"));
  EXPECT_EQ(wavein::ReadWaveInfo(dir.file("sub"), {}).reason, "cannot read: Is a directory");
}

// The fault this mends: the 40-byte file was read as a rate-and-count file,
// with "ZARB" as its rate and ten words as samples.
TEST(WaveInfo, RefusedTextHeaderIsNotTriedAsRateAndCount) {
  testing_support::TempDir dir;
  Bytes b;
  // 40 bytes that satisfy two detectors: the text mark at the start and the rate-and-count mark at
  // byte 16.
  b.text("ZARB92").u8(0).text("ncoef=65").u8(0).padTo(16).u8(0xCD).u8(0xAB).u8(0).u8(0).padTo(40);
  auto reader = OpenFile(WriteFile(dir, "zarb.dat", b));
  EXPECT_FALSE(reader->accepted);
  // The format has to stay unknown. InRateCount here would mean that detection went on after the
  // text header had been refused.
  EXPECT_EQ(reader->in.format, InputFormat::InUnknown);
}

// A file that must be accepted and what both calls have to report for it. A resolution of 0 is
// expected for the kinds whose header gives none, such as headerless and Morvane files.
struct KindCase {
  const char* name;
  Bytes file;
  ReadOptions options;
  InputFormat format;
  int fileChannels;
  std::int64_t frames;
  double sampleMs;  // 0: none from the file
  int resolution;
  bool rangeGiven;
  std::string units;  // with the defaults' "Volts" where the file gives none
};

std::vector<KindCase> KindCases() {
  const Samples ramp = Ramp(600);
  std::vector<KindCase> c;
  // 600 words less 4 of header leave 596, or 298 frames of two channels.
  c.push_back({"headerless", Bytes{}.words(ramp), Headerless(4, 2), InputFormat::InHeaderless, 2, 298, 0, 0, false,
               "Volts"});
  // A header longer than the first block: the file's size decides, not the block's.
  c.push_back({"headerless_past_first_block", Bytes{}.words(Ramp(6000)), Headerless(5000), InputFormat::InHeaderless,
               1, 1000, 0, 0, false, "Volts"});
  // The only text header in the table with a range and units of its own, so rangeGiven is true and
  // the default units give way to mV.
  c.push_back({"zarb", MakeZarb(ramp, 2, {"units_name=mV", "range=5.0"}), {}, InputFormat::InZarb, 2, 300, 0.1, 12,
               true, "mV"});
  c.push_back({"sphere", MakeSphere(ramp), {}, InputFormat::InSphere, 1, 600, 0.0625, 16, false, "Volts"});
  c.push_back({"form", MakeForm(4, 7, {{"SDAB", Bytes{}.words(Ramp(8))}}), {}, InputFormat::InFormDs16, 2, 4, 0.1,
               16, false, "Volts"});
  // 600 samples over three channels are 200 frames. The period of 1000 / 44100 ms has no exact
  // binary value, which the comparison has to allow for.
  c.push_back({"riff16", MakeRiff16(ramp, 3, 44100), {}, InputFormat::InRiff16, 3, 200, 1000.0 / 44100, 16, false,
               "Volts"});
  // Six bytes make three frames of two channels. The resolution is 16 although the file has 8-bit
  // samples, because they are delivered scaled up to 16-bit words.
  c.push_back({"riff8", MakeRiff8({1, 2, 3, 4, 5, 6}, 2), {}, InputFormat::InRiff8, 2, 3, 0.125, 16, false,
               "Volts"});
  c.push_back({"morvane", MakeMorvane(ramp, 600, 1, 0.125, "mV"), {}, InputFormat::InMorvane, 1, 600, 0.125, 0,
               true, "mV"});
  c.push_back({"sixword", MakeSixWord(ramp, 2), {}, InputFormat::InSixWord, 2, 300, 0.1, 16, false, "Volts"});
  c.push_back({"csre40", MakeCsre40(ramp, 12), {}, InputFormat::InCsre40, 1, 600, 0.1, 12, false, "Volts"});
  c.push_back({"block512", MakeBlock512(Ramp(512), 2), {}, InputFormat::InBlock512, 2, 256, 0.1, 0, false,
               "Volts"});
  c.push_back({"ratecount", MakeRateCount(ramp), {}, InputFormat::InRateCount, 1, 600, 0.125, 16, false, "Volts"});
  // ECG holds four samples, but the frame count expected for a named-channel file is 0. Code that
  // uses the total must not take 0 for an empty recording.
  c.push_back({"named", MakeNamed({{"EMG 1", {Ramp(4)}}, {"ECG", {Ramp(4)}}}, 64), Sequence("ECG"),
               InputFormat::InNamedChannels, 2, 0, 0.1, 16, false, "Volts"});
  return c;
}

// Checks ReadWaveInfo against the table, then opens the same file through OpenFile and compares
// the two. The table has two headerless cases, so its thirteen rows cover twelve kinds.
TEST(WaveInfo, TheTwelveKindsAgreeWithLotrunsCall) {
  testing_support::TempDir dir;
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(dir, std::string(c.name) + ".dat", c.file);
    const wavein::WaveInfo info = wavein::ReadWaveInfo(path, c.options);
    // A refused file would fail every check below for the same cause, so the test stops here and
    // prints the reason.
    ASSERT_TRUE(info.accepted) << info.reason;
    EXPECT_EQ(info.reason, "");
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.fileChannels, c.fileChannels);
    EXPECT_EQ(info.frames, c.frames);
    EXPECT_NEAR(info.sampleMs, c.sampleMs, 1e-12);
    // A period of 0 in the table stands for a file that gives none, so the flag has to be false
    // exactly there.
    EXPECT_EQ(info.periodGiven, c.sampleMs > 0);
    EXPECT_EQ(info.resolutionBits, c.resolution);
    EXPECT_EQ(info.rangeGiven, c.rangeGiven);
    EXPECT_EQ(info.units, c.units);
    EXPECT_EQ(info.fileBytes, c.file.size());

    // The channel is not copied, because no case in the table sets one; a new case that does would
    // need it here.
    Request r;
    r.headerWords = c.options.headerWords;
    r.defaultChannels = c.options.defaultChannels;
    r.sequence = c.options.sequenceName;
    auto reader = OpenFile(path, r);
    ASSERT_TRUE(reader->accepted);
    EXPECT_EQ(reader->frameTotal, info.frames);
    // The times are compared exactly, without a tolerance: both calls are to arrive at the same
    // double, not merely at a close one.
    EXPECT_EQ(reader->sampleMs, info.sampleMs);
    EXPECT_EQ(reader->startMs, info.startMs);
    EXPECT_EQ(reader->stopMs, info.stopMs);
    // When the file gives no range, the reader opened by OpenFile falls back to 20.0, so that is
    // the value expected in place of info.range.
    EXPECT_EQ(reader->range, info.rangeGiven ? info.range : 20.0);
    EXPECT_EQ(reader->units, info.units);
    EXPECT_EQ(reader->in.refusal, "");
  }
}

TEST(WaveInfo, DefaultsFillWhatTheFileDoesNotSay) {
  testing_support::TempDir dir;
  // A headerless file says nothing about itself, so each value reported below has to come from
  // these options.
  ReadOptions o = Headerless(0);
  o.defaultSampleMs = 0.5;
  o.defaultResolution = 12;
  o.range = 10.0;
  o.offset = 1.5;
  o.units = "uV";
  o.repeatFactor = 2;
  const wavein::WaveInfo info = wavein::ReadWaveInfo(WriteFile(dir, "raw.dat", Bytes{}.words(Ramp(10))), o);
  ASSERT_TRUE(info.accepted);
  // Ten samples, each delivered twice.
  EXPECT_EQ(info.frames, 20);
  EXPECT_FALSE(info.periodGiven);
  EXPECT_EQ(info.sampleMs, 0.5);  // a default period is not divided by the repetition
  // The last of the 20 frames is 19 periods after the start, at 9.5 ms.
  EXPECT_EQ(info.stopMs, 19 * 0.5);
  EXPECT_EQ(info.range, 10.0);
  EXPECT_EQ(info.offset, 1.5);
  EXPECT_EQ(info.units, "uV");
  // With 12 bits in a 16-bit word, one step of the converter is 2 to the power 16 - 12 = 16 word
  // values, hence the factor: 16 * 10 / 65536 = 0.00244140625.
  EXPECT_DOUBLE_EQ(info.unitsPerStep, 16 * 10.0 / 65536);

  // A Morvane range is divided by the step first, as lotrun settles it.
  ReadOptions m;
  // The same 12 bits would bring in a factor of 16 again. Dividing the range by 16 first cancels
  // it, so the scale is 20 / 65536 while the range reported stays 20.
  m.defaultResolution = 12;
  const wavein::WaveInfo morvane = wavein::ReadWaveInfo(WriteFile(dir, "m.dat", MakeMorvane(Ramp(10), 10, 1)), m);
  ASSERT_TRUE(morvane.accepted);
  EXPECT_EQ(morvane.range, 20.0);
  EXPECT_DOUBLE_EQ(morvane.unitsPerStep, 20.0 / 65536);
}

// Three kinds of file describe their channels one by one. In each the list has an entry for every
// channel, and the values of the selected channel are also given at the top level.
TEST(WaveInfo, PerChannelItems) {
  testing_support::TempDir dir;
  // "CH=" blocks: every block's own values; the selected channel's become the file's.
  const Bytes zarb = MakeZarb(Ramp(20), 2, {"CH=1", "units_name=mV", "range=5.0", "CH=2", "units_name=uA",
                                            "range=2.5", "offset=0.5"});
  ReadOptions second = Channel(2);
  const wavein::WaveInfo z = wavein::ReadWaveInfo(WriteFile(dir, "z.dat", zarb), second);
  ASSERT_TRUE(z.accepted);
  ASSERT_EQ(z.channels.size(), 2u);
  EXPECT_EQ(z.channels[0].units, "mV");
  EXPECT_EQ(z.channels[0].range, 5.0);
  // Only the block of channel 2 has an offset. A value set in a later block must not mark an
  // earlier channel as having one.
  EXPECT_FALSE(z.channels[0].offsetGiven);
  EXPECT_EQ(z.channels[1].units, "uA");
  EXPECT_EQ(z.channels[1].offset, 0.5);
  // Channel 2 was asked, so the file's own units and range are those of the second block, not of
  // the first.
  EXPECT_EQ(z.units, "uA");
  EXPECT_EQ(z.range, 2.5);

  // Named channels: every record's label and timing, the selected one by name.
  NamedChannel a{"EMG 1", {Ramp(4)}, 0, 10};
  NamedChannel b{"ECG", {Ramp(4)}, 5, 20};
  const wavein::WaveInfo n = wavein::ReadWaveInfo(WriteFile(dir, "n.dat", MakeNamed({a, b}, 64, 10, 100)),
                                                  Sequence("ECG"));
  ASSERT_TRUE(n.accepted);
  ASSERT_EQ(n.channels.size(), 2u);
  EXPECT_EQ(n.channels[0].label, "EMG 1");
  EXPECT_EQ(n.channels[1].label, "ECG");
  EXPECT_EQ(n.channels[1].sampleMs, 0.2);
  EXPECT_EQ(n.channels[1].startMs, 1.0 + 0.05);
  // The request gave only a name; the number of the channel found is filled in, counted from 1.
  EXPECT_EQ(n.channel, 2);
  EXPECT_EQ(n.sampleMs, 0.2);

  // FORM/DS16: the peaks, a negative one marking an absent channel.
  const wavein::WaveInfo f =
      wavein::ReadWaveInfo(WriteFile(dir, "f.dat", MakeForm(4, -1, {{"SDA_", Bytes{}.words(Ramp(4))}})), {});
  ASSERT_TRUE(f.accepted);
  // The absent channel keeps its place in the list, so that index and channel number still agree,
  // but fileChannels counts only the one that is there.
  ASSERT_EQ(f.channels.size(), 2u);
  EXPECT_EQ(f.channels[0].peak, 100);
  EXPECT_EQ(f.channels[1].peak, -1);
  EXPECT_EQ(f.fileChannels, 1);
}

TEST(WaveInfo, CompressionParametersAndDataPlace) {
  testing_support::TempDir dir;
  // HDR=512 comes last and overrides the header size MakeZarb gives itself, so the compressed data
  // starts at byte 512.
  const Bytes file = MakeZarb(Ramp(64), 1, {"stop_ms=99.9", "nframe_compress=64", "nblock=256", "ncoef=4",
                                            "alpha=0.9375", "log2_area_scale=6", "HDR=512"});
  const wavein::WaveInfo info = wavein::ReadWaveInfo(WriteFile(dir, "c.dat", file), {});
  ASSERT_TRUE(info.accepted) << info.reason;
  EXPECT_TRUE(info.compressed);
  EXPECT_EQ(info.compression.riceFrameLength, 64);
  EXPECT_EQ(info.compression.blockLength, 256);
  EXPECT_EQ(info.compression.predictorOrder, 4);
  // 0.9375 is 15/16 and has an exact binary value, so a plain comparison is enough.
  EXPECT_EQ(info.compression.alpha, 0.9375f);
  EXPECT_EQ(info.compression.logAreaScale, 6);
  EXPECT_EQ(info.dataByte, 512u);
  // (99.9 - 0) / 0.1 + 1 = 1000 frames. The data has more bits than that, so the count is not cut.
  EXPECT_EQ(info.frames, 1000);
  EXPECT_EQ(info.headerBytesRead, file.size());  // the whole (small) file is the first block
}

// Each file announces a length or a count that does not agree with its contents. It must still be
// accepted with the ten frames really there, and with exactly one note saying what was put right.
TEST(WaveInfo, NotesSayWhatWasMended) {
  testing_support::TempDir dir;
  const Bytes data = Bytes{}.words(Ramp(10));
  // The third item of a chunk is the length written in its header in place of the true one. The
  // file is 12 + 24 + 8 bytes of headers and 20 of samples, which gives the 64 bytes in the note.
  const Bytes cut = Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", data, 1000}});
  const Bytes streamed = Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", data, 0xFFFFFFFF}});
  const Bytes zero = Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", data, 0}});
  // The frame count of this header is at byte 8; it is raised to 50 over ten samples.
  const Bytes over = MakeCsre40(Ramp(10)).put32(8, 50);
  // A FORM/DS16 count is held to its data chunks: a cut chunk is one that holds less.
  // NSAMP= of a ZARB92 header is not its count, but a file that holds fewer is cut.
  const Bytes zarbCut = MakeZarb(Ramp(10), 1, {"NSAMP=50"});
  const Bytes formOver = MakeForm(50, -1, {{"SDA_", data}});
  // The chunk and the header both announce 20 frames, and taking 20 bytes off the end leaves ten
  // of them. In formOver the chunk is whole and only the count in the header is too large.
  Bytes formCut = MakeForm(20, -1, {{"SDA_", Bytes{}.words(Ramp(20))}});
  formCut.b.resize(formCut.b.size() - 20);
  struct Case {
    const char* name;
    Bytes file;
    std::string note;
  };
  for (const Case& c : std::vector<Case>{
           {"cut", cut, "data chunk announced beyond the end of the file (cut at 64 bytes)"},
           {"streamed", streamed, "data chunk length 4294967295 (a streaming writer's): the samples run to the end of the file"},
           {"zero", zero, "data chunk length 0 (a streaming writer's): the samples run to the end of the file"},
           {"count_over", over, "the header announces 50 frames, the file holds 10"},
           {"zarb_cut", zarbCut, "the header announces 50 frames, the file holds 10"},
           {"form_count_over", formOver, "the header announces 50 frames, the file holds 10"},
           {"form_chunk_cut", formCut, "the header announces 20 frames, the file holds 10"},
       }) {
    SCOPED_TRACE(c.name);
    const wavein::WaveInfo info = wavein::ReadWaveInfo(WriteFile(dir, std::string(c.name) + ".wav", c.file), {});
    ASSERT_TRUE(info.accepted);
    EXPECT_EQ(info.frames, 10);
    // Exactly one note: a file mended in one place must not be reported twice. The check also has
    // to stop the test, since the next line reads the first note.
    ASSERT_EQ(info.notes.size(), 1u);
    EXPECT_EQ(info.notes[0], c.note);
  }
}

// Past 4 GiB a 32-bit data length cannot be right: a recorder leaves it at
// 0xFFFFFFFF or lets it wrap. The samples run to the end of the (sparse) file.
TEST(WaveInfo, ADataChunkPast4GiBRunsToTheEndOfTheFile) {
  testing_support::TempDir dir;
  // 4000 bytes over 4 GiB, so the low 32 bits of the length are 4000, which is what a recorder
  // whose count wrapped leaves in the header.
  const std::uint64_t dataBytes = (std::uint64_t{1} << 32) + 4000;
  struct Case {
    const char* name;
    std::uint32_t length;
    std::string note;
  };
  for (const Case& c : std::vector<Case>{
           {"all_ones", 0xFFFFFFFFu,
            "data chunk length 4294967295 (a streaming writer's): the samples run to the end of the file"},
           {"wrapped", 4000u,
            "data chunk length 4000 with 4 GiB more after it (a 32-bit length that wrapped): the samples run to "
            "the end of the file"},
       }) {
    SCOPED_TRACE(c.name);
    const std::string path =
        WriteFile(dir, std::string(c.name) + ".wav", Riff({{"fmt ", Fmt(1, 2, 48000, 4, 16)}, {"data", {}, c.length}}));
    std::error_code error;
    // The file is written with its 44 bytes of headers only and then stretched, so the samples are
    // zeros that take up little room where the system supports sparse files.
    std::filesystem::resize_file(path, 44 + dataBytes, error);
    // A file system without room for such a file says nothing about the reader, so the test is
    // skipped and not failed.
    if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
    const wavein::WaveInfo info = wavein::ReadWaveInfo(path, {});
    ASSERT_TRUE(info.accepted) << info.reason;
    // Two channels of 16 bits are 4 bytes a frame: 4294971296 / 4 = 1073742824 frames, a count
    // that comes out right only if sizes are kept in 64 bits.
    EXPECT_EQ(info.frames, static_cast<std::int64_t>(dataBytes / 4));
    ASSERT_EQ(info.notes.size(), 1u);
    EXPECT_EQ(info.notes[0], c.note);
    std::filesystem::remove(path);
  }
}

// OpenWaveInfo reports like ReadWaveInfo but leaves the file open at its first sample, in a buffer
// the caller owns. That buffer has to stay alive until CloseWaveIn.
TEST(WaveInfo, OpenWaveInfoLeavesTheReaderReady) {
  testing_support::TempDir dir;
  const std::string path = WriteFile(dir, "s.wav", MakeRiff16(Ramp(10, 1), 2));
  wavein::WaveInBuffer buffer;
  wavein::WaveInFile in;
  wavein::WaveInfo info;
  ASSERT_TRUE(wavein::OpenWaveInfo(in, buffer.words, sizeof buffer, path, Channel(1), info));
  EXPECT_EQ(wavein::SelectChannels(in, 2), 2);
  // Room for 5 frames of two channels; ReadFrames takes its count in frames, not in samples.
  std::int16_t frames[10];
  EXPECT_EQ(wavein::ReadFrames(in, frames, 5), 5);
  EXPECT_EQ(frames[0], 1);
  EXPECT_EQ(frames[9], 10);
  // The reader is closed before the same object is used for the next open.
  wavein::CloseWaveIn(in);
  EXPECT_FALSE(wavein::OpenWaveInfo(in, buffer.words, sizeof buffer, path, Channel(3), info));
  // A refusal has to leave no file open, since a caller that gets false has no reason to close
  // anything.
  EXPECT_FALSE(platform::is_open(in.file));
}

// EDF: every signal's label and units, a signal by name, the refusals of an
// absent signal.
TEST(WaveInfo, EdfSignals) {
  testing_support::TempDir dir;
  const std::string path = dir.file("two.edf");
  // Signals count from 1, so entry 0 of each array is a filler.
  double ranges[3] = {0.0, 20.0, 5.0}, offsets[3] = {0.0, 0.0, 1.5};
  std::string units[3] = {"", "uV", "mV"}, labels[3] = {"", "Fz", "EMG left"};
  std::vector<std::int16_t> buffer(512);
  waveout::WaveOutFile out;
  ASSERT_TRUE(waveout::OpenWaveOut(out, path, buffer.data(), buffer.size() * 2));
  waveout::BeginEdf(out, 100, 2, 0.1, 0.0, ranges, offsets, units, labels, 1, 16);
  const Samples words = Ramp(200);
  waveout::WriteFrames(out, words.data(), 100);
  waveout::FinishWaveOut(out);

  // The name is given without the blank of the label "EMG left" and still has to find it.
  const wavein::WaveInfo info = wavein::ReadWaveInfo(path, Sequence("EMGleft"));
  ASSERT_TRUE(info.accepted) << info.reason;
  EXPECT_EQ(info.format, InputFormat::InEdf);
  EXPECT_EQ(info.fileChannels, 2);
  EXPECT_EQ(info.channel, 2);  // the signal found by its label
  EXPECT_EQ(info.frames, 100);
  EXPECT_EQ(info.units, "mV");
  ASSERT_EQ(info.channels.size(), 2u);
  EXPECT_EQ(info.channels[0].label, "Fz");
  EXPECT_EQ(info.channels[0].units, "uV");
  EXPECT_EQ(info.channels[1].label, "EMG left");
  // EDF stores the samples per record and the record's duration, so the period is a quotient and
  // is compared with a tolerance.
  EXPECT_NEAR(info.channels[1].sampleMs, 0.1, 1e-12);
  // A number out of range is answered in the same words as for other kinds, while an unknown name
  // speaks of signals and not of channels.
  EXPECT_EQ(wavein::ReadWaveInfo(path, Channel(3)).reason, "channel 3 asked, the file has 2");
  EXPECT_EQ(wavein::ReadWaveInfo(path, Sequence("Cz")).reason, "sequence Cz not found among the file's 2 signals");
}

TEST(WaveInfo, FormatNamesAndKeys) {
  EXPECT_EQ(wavein::FormatKey(InputFormat::InRiff16), "riff16");
  EXPECT_EQ(wavein::FormatName(InputFormat::InSphere), "NIST SPHERE");
  // InEdf serves as the last code of the enumeration. A kind added after it is not covered until
  // this bound is moved.
  for (int code = 0; code <= static_cast<int>(InputFormat::InEdf); ++code) {
    EXPECT_FALSE(wavein::FormatKey(static_cast<InputFormat>(code)).empty());
    EXPECT_FALSE(wavein::FormatName(static_cast<InputFormat>(code)).empty());
  }
}

}  // namespace
