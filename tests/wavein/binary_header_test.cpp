// RIFF WAVE and FORM/DS16 chunk walks, the fixed binary headers and the
// named-channel records.
#include <gtest/gtest.h>

#include "formats.h"
#include "reader.h"

using namespace wavein_test;
using wavein::InputFormat;

namespace {

// Turns samples into a chunk body of 16-bit words.
Bytes Data(const Samples& s) { return Bytes{}.words(s); }

// One file and what the reader should make of it. A refused case is checked for the refusal alone,
// so its remaining fields are only filler.
struct RiffCase {
  const char* name;
  Bytes file;
  bool accepted;
  InputFormat format;
  int resolution;
  int stride;
  std::int64_t frames;
  Samples first;  // the first samples of channel 1
};

// Most cases share six samples, 100 to 105, which make 6 frames in one channel or 3 in two.
std::vector<RiffCase> RiffCases() {
  const Samples s = Ramp(6, 100);
  std::vector<RiffCase> c;
  c.push_back({"fmt_18_bytes", Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16, 2)}, {"data", Data(s)}}), true,
               InputFormat::InRiff16, 16, 1, 6, {100, 101}});
  // Tag 3 is IEEE float, which is refused even though the rest of the file is well formed.
  c.push_back({"float_tag_3", Riff({{"fmt ", Fmt(3, 1, 8000, 4, 32)}, {"data", Data(s)}}), false,
               InputFormat::InUnknown, 0, 0, 0, {}});
  // Fewer bits than the container fill its high bits: delivered at their resolution.
  const Samples high = {0x7FF0, 16, -32768, -16, 1600, 0};
  // 12 bits sit in the top of each word, so values are divided by 16. Channel 1 holds 0x7FF0,
  // -32768 and 1600, giving 2047, -2048 and 100.
  c.push_back({"12_bits_in_words", Riff({{"fmt ", Fmt(1, 2, 8000, 4, 12)}, {"data", Data(high)}}), true,
               InputFormat::InRiff16, 12, 2, 3, {2047, -2048, 100}});
  // The same words at 8 bits are divided by 256 and rounded down: 1600 gives 6, and -16 gives -1,
  // not 0.
  c.push_back({"8_bits_in_words", Riff({{"fmt ", Fmt(1, 1, 8000, 2, 8)}, {"data", Data(high)}}), true,
               InputFormat::InRiff16, 8, 1, 6, {127, 0, -128, -1, 6, 0}});
  // Byte samples are unsigned around 128 and come out with 8 more bits than the file declares,
  // here 4 + 8 = 12. 0xF0 is 112 above the middle, and 112 × 16 = 1792.
  c.push_back({"4_bits_in_bytes", Riff({{"fmt ", Fmt(1, 1, 8000, 1, 4)}, {"data", Bytes{}.u8(0xF0).u8(0x00).u8(0x90).u8(0x80)}}),
               true, InputFormat::InRiff8, 12, 1, 4, {1792, -2048, 256, 0}});
  // Channel 1 owns the first and third bytes. 0x80 is the middle and gives 0; 0x81 is one step
  // above it and gives 256 at 16 bits.
  c.push_back({"8_bit_stereo", Riff({{"fmt ", Fmt(1, 2, 8000, 2, 8)}, {"data", Bytes{}.u8(0x80).u8(1).u8(0x81).u8(2)}}),
               true, InputFormat::InRiff8, 16, 2, 2, {0, 256}});
  // The samples come before anything has described them, and the format chunk that follows does
  // not rescue the file.
  c.push_back({"data_before_fmt", Riff({{"data", Data(s)}, {"fmt ", Fmt(1, 1, 8000, 2, 16)}}), false,
               InputFormat::InUnknown, 0, 0, 0, {}});
  // A 14-byte body is shorter than the 16 bytes of a basic format chunk; the walk goes on and
  // takes the next one.
  c.push_back({"fmt_too_short_skipped", Riff({{"fmt ", Bytes{}.zeros(14)}, {"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", Data(s)}}),
               true, InputFormat::InRiff16, 16, 1, 6, {100}});
  // One 16-bit channel needs 2 bytes a frame, so a frame size of 3 contradicts itself. A later
  // consistent chunk is still used.
  c.push_back({"bad_fmt_passed_over", Riff({{"fmt ", Fmt(1, 1, 8000, 3, 16)}, {"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", Data(s)}}),
               true, InputFormat::InRiff16, 16, 1, 6, {100}});
  // The JUNK body has 27 bytes and the LIST body 17. RIFF pads odd bodies to an even length, so a
  // walk that forgot the pad byte would miss the next chunk header.
  c.push_back({"junk_list_bext_around_fmt",
               Riff({{"JUNK", Bytes{}.zeros(27)}, {"bext", Bytes{}.zeros(602)}, {"fmt ", Fmt(1, 1, 8000, 2, 16)},
                     {"LIST", Bytes{}.text("INFOISFT").i32(5).text("sox!").zeros(1)}, {"data", Data(s)}}),
               true, InputFormat::InRiff16, 16, 1, 6, {100, 101}});
  // The third field overrides the length written in the chunk header. A declared 0 over 12 bytes
  // of samples still gives 6 frames, so the data is taken to reach the end of the file.
  c.push_back({"data_length_zero", Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", Data(s), 0}}), true,
               InputFormat::InRiff16, 16, 1, 6, {100}});
  c.push_back({"data_length_all_ones", Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", Data(s), 0xFFFFFFFF}}), true,
               InputFormat::InRiff16, 16, 1, 6, {100}});
  // 1000 bytes are declared and 12 are there; the file's end decides.
  c.push_back({"data_length_past_end", Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", Data(s), 1000}}), true,
               InputFormat::InRiff16, 16, 1, 6, {100}});
  // The same rule with one byte a sample: 6 bytes are 6 frames, and a zero byte is the lowest
  // value, -128 × 256 = -32768.
  c.push_back({"data_length_zero_8_bit", Riff({{"fmt ", Fmt(1, 1, 8000, 1, 8)}, {"data", Bytes{}.zeros(6), 0}}), true,
               InputFormat::InRiff8, 16, 1, 6, {-32768}});
  // Trailing chunks after "data" are not samples.
  c.push_back({"data_then_list", Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}, {"data", Data(s)}, {"LIST", Bytes{}.zeros(40)}}),
               true, InputFormat::InRiff16, 16, 1, 6, {100}});
  // The extensible form, tag 0xFFFE, adds 22 bytes to the basic 16. The real tag is the first word
  // of the sub-format identifier that closes them.
  Bytes ext = Fmt(0xFFFE, 2, 8000, 4, 16);
  ext.i16(22).i16(16).i32(3).i16(1).zeros(2).u8(0).u8(0).u8(0x10).u8(0).u8(0x80).u8(0).u8(0).u8(0xAA).u8(0).u8(0x38)
      .u8(0x9B).u8(0x71);
  c.push_back({"extensible_pcm", Riff({{"fmt ", ext}, {"data", Data(s)}}), true, InputFormat::InRiff16, 16, 2, 3,
               {100, 102}});
  Bytes extFloat = ext;
  // Offset 24 is that word: 16 basic bytes, then 2 for the extension size, 2 for the valid bits
  // and 4 for the speaker mask. Turning 1 into 3 makes the samples float, and the file is refused.
  extFloat.put16(24, 3);
  c.push_back({"extensible_float", Riff({{"fmt ", extFloat}, {"data", Data(s)}}), false, InputFormat::InUnknown, 0,
               0, 0, {}});
  // A RIFF size that disagrees with the file changes nothing.
  Bytes wrongSize = MakeRiff16(s);
  wrongSize.put32(4, 0x7FFFF000);
  c.push_back({"riff_size_wrong", wrongSize, true, InputFormat::InRiff16, 16, 1, 6, {100}});
  return c;
}

TEST(Riff, ChunkWalks) {
  testing_support::TempDir dir;
  for (const auto& c : RiffCases()) {
    SCOPED_TRACE(c.name);
    auto r = OpenFile(WriteFile(dir, "r.wav", c.file));
    ASSERT_EQ(r->accepted, c.accepted);
    if (!c.accepted) continue;
    EXPECT_EQ(r->in.format, c.format);
    EXPECT_EQ(r->in.resolutionBits, c.resolution);
    EXPECT_EQ(r->in.frameStride, c.stride);
    EXPECT_EQ(r->frameTotal, c.frames);
    // 1000 / 8000, the rate in these headers.
    EXPECT_DOUBLE_EQ(r->sampleMs, 0.125);
    const Samples got = r->ReadAll();
    // This has to stop the test on a mismatch: the comparison below walks as far as the expected
    // samples go and would run past a shorter result.
    ASSERT_EQ(static_cast<std::int64_t>(got.size()), c.frames);
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), got.begin()));
  }
}

TEST(Riff, FmtChunkAcrossTheBlockBoundary) {
  testing_support::TempDir dir;
  // A JUNK chunk ends 4 bytes before the first block does, so the "fmt " chunk
  // header is split over two blocks.
  auto r = OpenFile(WriteFile(dir, "b.wav", Riff({{"JUNK", Bytes{}.zeros(8192 - 12 - 8 - 4)},
                                                  {"fmt ", Fmt(1, 1, 8000, 2, 16)},
                                                  {"data", Data(Ramp(5000))}})));
  ASSERT_TRUE(r->accepted);
  // 5000 is no multiple of 333, so the last request asks for more than the 5 samples still left.
  EXPECT_EQ(r->ReadAll(333), Ramp(5000));
}

TEST(FormDs16, HeaderChunks) {
  testing_support::TempDir dir;
  // A second peak of -1 marks channel B as absent; a peak of 0 is a real value and leaves it
  // present.
  auto hedr = [](int peakB) { return MakeForm(4, peakB, {}); };
  struct Case {
    const char* name;
    Bytes file;
    int channel;
    bool accepted;
    int channels;
  };
  Bytes hdr8;
  // The header text fills exactly 20 bytes, and after the two numbers comes one peak word for each
  // of eight channels. Channels 1, 2 and 5 are present, the others are marked -1.
  hdr8.text("date text 20 bytes..").i32(1000).i32(4);
  for (int peak : {5, 5, -1, -1, 5, -1, -1, -1}) hdr8.i16(peak);
  const Bytes eight = Riff({{"HDR8", hdr8}}, "DS16", "FORM");
  const std::vector<Case> cases = {
      {"hedr_b_absent_channel_1", hedr(-1), 1, true, 1},
      {"hedr_b_absent_channel_2", hedr(-1), 2, false, 0},
      {"hedr_two_channels", hedr(0), 2, true, 2},
      {"hedr_channel_3", hedr(0), 3, false, 0},
      {"hedr_channel_0", hedr(0), 0, false, 0},
      {"hdr8_highest_present", eight, 5, true, 5},
      {"hdr8_absent_channel", eight, 3, false, 0},
      {"hdr8_channel_9", eight, 9, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.channel = c.channel;
    auto r = OpenFile(WriteFile(dir, "f.dat", c.file), req);
    EXPECT_EQ(r->accepted, c.accepted);
    // A channel the file lacks is reported as a bad channel, not as an unknown format, because the
    // header itself was recognised.
    EXPECT_EQ(r->in.format, c.accepted ? InputFormat::InFormDs16 : InputFormat::InBadChannel);
    if (c.accepted) {
      // The HDR8 file reports 5, the highest channel present, and not 3, the number present.
      // Channel 3 lies below 5 and is refused all the same.
      EXPECT_EQ(r->in.fileChannels, c.channels);
    }
  }
}

TEST(FormDs16, DataChunksOfTheSelectedChannel) {
  testing_support::TempDir dir;
  // SDAB pairs (1,-1) (2,-2) (3,-3), then an SD_B chunk with 4 and 5, then SDA_
  // with 40 and 50; other chunks between.
  const Bytes f = MakeForm(5, 0,
                           {{"SDAB", Bytes{}.words({1, -1, 2, -2, 3, -3})},
                            {"NOTE", Bytes{}.text("odd")},
                            {"SD_B", Bytes{}.words({-4, -5})},
                            {"SDA_", Bytes{}.words({4, 5})}});
  for (int channel : {1, 2}) {
    SCOPED_TRACE(channel);
    Request req;
    req.channel = channel;
    auto r = OpenFile(WriteFile(dir, "f.dat", f), req);
    ASSERT_TRUE(r->accepted);
    EXPECT_EQ(r->frameTotal, 5);
    EXPECT_DOUBLE_EQ(r->sampleMs, 0.1);
    const Samples want = channel == 1 ? Samples{1, 2, 3, 4, 5} : Samples{-1, -2, -3, -4, -5};
    // A step of 2 has to cross from the 3 interleaved frames into the next chunk within one
    // request, and 1000 asks for more than there is. Each step opens the file anew, so reading
    // starts at the first frame.
    for (std::int64_t step : {1, 2, 1000}) {
      auto again = OpenFile(WriteFile(dir, "f.dat", f), req);
      EXPECT_EQ(again->ReadAll(step), want);
    }
  }
}

// The header's count is limited by the frames the selected channel's data
// chunks hold, so a count of 0xFFFFFFFF over 100 samples gives 100 frames.
TEST(FormDs16, CountLimitedByTheDataChunks) {
  testing_support::TempDir dir;
  Samples hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back(static_cast<std::int16_t>(i));
  // Channel 2 has 3 + 2 = 5 frames here, while SD_B adds nothing to channel 1, which keeps 3.
  const std::vector<Chunk> mixed = {{"SDAB", Bytes{}.words({1, -1, 2, -2, 3, -3})}, {"SD_B", Bytes{}.words({-4, -5})}};
  struct Case {
    const char* name;
    Bytes file;
    int channel;
    std::int64_t frames;
  };
  Bytes cut = MakeForm(1000, -1, {{"SDA_", Bytes{}.words(hundred)}});
  cut.b.erase(cut.b.end() - 40, cut.b.end());  // the chunk claims 20 samples more than the file holds
  // The smaller of count and data wins either way: a count of 2 cuts 5 frames to 2, and a count of
  // 50 with no data chunk gives an accepted file of 0 frames.
  const std::vector<Case> cases = {
      {"count_0xFFFFFFFF", MakeForm(0xFFFFFFFFLL, -1, {{"SDA_", Bytes{}.words(hundred)}}), 1, 100},
      {"count_10000000", MakeForm(10000000, -1, {{"SDA_", Bytes{}.words(hundred)}}), 1, 100},
      {"interleaved_and_single_channel_2", MakeForm(10000000, 0, mixed), 2, 5},
      {"interleaved_channel_1", MakeForm(10000000, 0, mixed), 1, 3},
      {"count_below_the_data", MakeForm(2, 0, mixed), 2, 2},
      {"chunk_cut_by_the_end", cut, 1, 80},
      {"no_data_chunk", MakeForm(50, -1, {}), 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.channel = c.channel;
    auto r = OpenFile(WriteFile(dir, "f.dat", c.file), req);
    ASSERT_TRUE(r->accepted);
    EXPECT_EQ(r->frameTotal, c.frames);
    EXPECT_EQ(static_cast<std::int64_t>(r->ReadAll(1000).size()), c.frames);
  }
}

TEST(FormDs16, InterleavedChunkEndingAtABlockBoundary) {
  testing_support::TempDir dir;
  // The SDAB body ends exactly at the end of the first block, then SD_B.
  const int pairs = (8192 - 12 - 8 - 32 - 8) / 4;
  // (8192 - 60) / 4 = 2033 pairs, with no bytes left over.
  Samples body;
  for (int i = 0; i < pairs; ++i) body.insert(body.end(), {static_cast<std::int16_t>(i), static_cast<std::int16_t>(-i)});
  const Bytes f = MakeForm(pairs + 2, 0, {{"SDAB", Bytes{}.words(body)}, {"SD_B", Bytes{}.words({-7000, -7001})}});
  Request req;
  req.channel = 2;
  auto r = OpenFile(WriteFile(dir, "f.dat", f), req);
  ASSERT_TRUE(r->accepted);
  const Samples got = r->ReadAll(1000);
  ASSERT_EQ(static_cast<int>(got.size()), pairs + 2);
  // Frame 2032 is the last of the interleaved chunk, and the next must come from SD_B. A reader
  // that lost its place at the block boundary would fail on one of the two.
  EXPECT_EQ(got[static_cast<std::size_t>(pairs) - 1], -(pairs - 1));
  EXPECT_EQ(got[static_cast<std::size_t>(pairs)], -7000);
}

TEST(FormDs16, RateZeroLeavesThePeriodUnknown) {
  testing_support::TempDir dir;
  auto r = OpenFile(WriteFile(dir, "f.dat", MakeForm(2, -1, {{"SDA_", Data({1, 2})}}, 0)));
  ASSERT_TRUE(r->accepted);
  // No division by the zero rate: the file stays readable and 0 stands for an unknown period.
  EXPECT_EQ(r->sampleMs, 0.0);
}

TEST(FixedHeaders, Csre40OffsetBinary) {
  testing_support::TempDir dir;
  // Offset binary at 12 bits has its middle at 2048, so 0, 2048 and 4095 become -2048, 0 and 2047.
  // The rate of 20 is in kHz, hence 0.05 ms.
  auto r = OpenFile(WriteFile(dir, "c.dat", MakeCsre40({0, 2048, 4095}, 12, 1, 20.0f)));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.resolutionBits, 12);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.05);
  EXPECT_EQ(r->ReadAll(), (Samples{-2048, 0, 2047}));
  // At 16 bits the middle is 32768. The word written as -1 is 65535 unsigned, which gives 32767.
  auto full = OpenFile(WriteFile(dir, "c16.dat", MakeCsre40({0, -1}, 16, 1)));
  EXPECT_EQ(full->ReadAll(), (Samples{-32768, 32767}));
}

TEST(FixedHeaders, Csre40CountLimitedToTheFile) {
  testing_support::TempDir dir;
  Bytes f = MakeCsre40(Ramp(10));
  // Overwrites the sample count in the header with one far beyond the 10 samples that follow.
  f.put32(8, 2000000000);
  auto r = OpenFile(WriteFile(dir, "c.dat", f));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 10);
}

TEST(FixedHeaders, MorvaneCountsThePadSample) {
  testing_support::TempDir dir;
  // 40001 frames: count 20001, multiplier 2, one zero pad sample.
  Samples s = Ramp(40001, 0, 1);
  auto r = OpenFile(WriteFile(dir, "m.dat", MakeMorvane(s, 20001, 2, 0.1, "mV")));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.format, InputFormat::InMorvane);
  // 20001 × 2 = 40002. The header cannot express the odd 40001, so the pad is delivered as a last
  // sample of 0.
  EXPECT_EQ(r->frameTotal, 40002);
  EXPECT_EQ(r->units, "mV");
  EXPECT_DOUBLE_EQ(r->range, 20.0);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.1);
  EXPECT_EQ(r->in.resolutionBits, 0);
  const Samples got = r->ReadAll();
  ASSERT_EQ(got.size(), 40002u);
  EXPECT_EQ(got[40000], s[40000]);
  EXPECT_EQ(got[40001], 0);
}

TEST(FixedHeaders, SixWord) {
  testing_support::TempDir dir;
  Request req;
  req.channel = 2;
  auto r = OpenFile(WriteFile(dir, "6.dat", MakeSixWord(Ramp(6), 2, 400)), req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 3);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.1);
  // The ramp starts at 1, so channel 2 holds every second value from 2 on.
  EXPECT_EQ(r->ReadAll(), (Samples{2, 4, 6}));
  // The total must match the file size.
  Bytes longer = MakeSixWord(Ramp(6), 2, 400);
  longer.i16(0);
  auto bad = OpenFile(WriteFile(dir, "6b.dat", longer), req);
  EXPECT_FALSE(bad->accepted);
}

TEST(FixedHeaders, Block512) {
  testing_support::TempDir dir;
  // 10 full blocks and 100 extra samples in 2 channels: 1330 frames, 6144 bytes.
  const Samples s = Ramp(2660);
  const Bytes f = MakeBlock512(s, 2, 5, 3, -32000);
  // One header block, ten full blocks and one partly filled make 12 × 512 bytes. The last holds
  // 100 samples and 156 words of fill, which must not be delivered.
  ASSERT_EQ(f.size(), 6144u);
  auto r = OpenFile(WriteFile(dir, "b.dat", f));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.format, InputFormat::InBlock512);
  EXPECT_EQ(r->frameTotal, 1330);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.2);  // 5 × 10^3 per second
  const Samples got = r->ReadAll();
  ASSERT_EQ(got.size(), 1330u);
  // Frame 1329 of channel 1 is sample 2658 of a ramp that starts at 1.
  EXPECT_EQ(got[1329], 2659);
  Bytes odd = f;
  odd.put16(116, 3);  // 2660 samples are no multiple of 3 channels
  EXPECT_FALSE(OpenFile(WriteFile(dir, "b3.dat", odd))->accepted);
}

TEST(FixedHeaders, RateCountOnesComplement) {
  testing_support::TempDir dir;
  auto r = OpenFile(WriteFile(dir, "r.dat", MakeRateCount({0, 5, -5, -32767}, 4000)));
  ASSERT_TRUE(r->accepted);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.25);
  // In ones' complement -5 is 0xFFFA, which read as two's complement would be -6. -32767 is
  // 0x8000, the lowest value that form can hold.
  EXPECT_EQ(r->ReadAll(), (Samples{0, 5, -5, -32767}));
}

TEST(NamedChannels, ChoosingTheChannel) {
  testing_support::TempDir dir;
  const std::vector<NamedChannel> channels = {
      {"EEG", {{1, 2}, {3}}, 0, 10},
      {"EMG 1", {{10, 11, 12}, {13}}, 5, 20},
      {"EMG2", {{20}, {21, 22}}, 0, 10},
  };
  const Bytes f = MakeNamed(channels, 64, 10, 100);
  struct Case {
    const char* name;
    std::string sequence;
    int channel;
    bool accepted;
    Samples samples;
  };
  // A name takes precedence over the number: "EMG1" and "*EM" find the second record although
  // channel is 1. Spaces in the stored name do not count, and of two names with the same prefix
  // the first in the file wins.
  const std::vector<Case> cases = {
      {"compact_name", "EMG1", 1, true, {10, 11, 12, 13}},
      {"prefix", "*EM", 1, true, {10, 11, 12, 13}},
      {"number", "", 3, true, {20, 21, 22}},
      {"case_sensitive", "emg1", 1, false, {}},
      {"absent_number", "", 4, false, {}},
      {"number_zero", "", 0, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.sequence = c.sequence;
    req.channel = c.channel;
    req.sampleMs = 0.5;
    auto r = OpenFile(WriteFile(dir, "n.dat", f), req);
    ASSERT_EQ(r->accepted, c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(r->in.format, InputFormat::InBadChannel);
      continue;
    }
    // The total is not known on opening and stays 0, so the samples have to be read until they run
    // out.
    EXPECT_EQ(r->frameTotal, 0);
    EXPECT_EQ(r->ReadAll(), c.samples);
  }
  Request byName;
  byName.sequence = "EMG1";
  auto r = OpenFile(WriteFile(dir, "n.dat", f), byName);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.2);             // 20 ticks of 10 µs
  EXPECT_DOUBLE_EQ(r->startMs, 1.0 + 0.05);       // 100 ticks, then 5 more
  EXPECT_GT(r->stopMs, r->startMs);
}

TEST(NamedChannels, CountRunningPastTheStrideTakesThePrevious) {
  testing_support::TempDir dir;
  // Slot of 16 bytes: 8 bytes of descriptor and at most 4 samples.
  Bytes f = MakeNamed({{"A", {{1, 2, 3}, {4, 5, 6}}}}, 16);
  // Behind 36 bytes of file header, 116 of channel record and the first slot lies the second
  // slot's count. 1000 cannot fit into 4 samples, so the first slot's 3 is used and 4, 5, 6 still
  // arrive.
  f.putBe32(36 + 116 + 16, 1000);
  auto r = OpenFile(WriteFile(dir, "n.dat", f));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->ReadAll(), (Samples{1, 2, 3, 4, 5, 6}));
}

// The file ends inside a segment: the samples there are delivered, and the
// reader says what is missing.
TEST(NamedChannels, ASegmentCutByTheEndOfTheFileIsNoted) {
  testing_support::TempDir dir;
  const Bytes whole = MakeNamed({{"A", {{1, 2, 3}, {4, 5, 6}}}}, 16);
  Bytes f;
  // The 12 bytes kept of the second slot are its 8-byte descriptor and two samples.
  f.b.assign(whole.b.begin(), whole.b.begin() + 36 + 116 + 16 + 12);  // without the last sample and the pad word
  auto r = OpenFile(WriteFile(dir, "n.dat", f));
  ASSERT_TRUE(r->accepted);
  // Opening does not notice the cut; the notice appears only once reading has reached it.
  EXPECT_EQ(r->in.notice, "");
  EXPECT_EQ(r->ReadAll(), (Samples{1, 2, 3, 4, 5}));
  EXPECT_EQ(r->in.notice, "the file ends inside a segment of channel 1: 2 of its 3 samples are there");
}

TEST(NamedChannels, StrideBelowTwoIsNotAWaveform) {
  testing_support::TempDir dir;
  Bytes f = MakeNamed({{"A", {{1}}}}, 16);
  // Bytes 20 to 23 hold the stride with the high byte first, so these two lines make it 1.
  f.b[20] = f.b[21] = f.b[22] = 0;
  f.b[23] = 1;
  EXPECT_FALSE(OpenFile(WriteFile(dir, "n.dat", f))->accepted);
}

}  // namespace
