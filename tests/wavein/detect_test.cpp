// Format detection: the order of the rules, their size conditions, and the
// settlement that follows every recognised header.
#include <gtest/gtest.h>
#include <unistd.h>

#include "formats.h"
#include "reader.h"
#include "stream.h"

using namespace wavein_test;
using wavein::InputFormat;

namespace {

struct DetectCase {
  const char* name;
  Bytes file;
  Request request;
  InputFormat format;  // after ReadWaveHeader
  bool accepted;
};

Bytes Prefixed(const char* text, std::size_t size) { return Bytes{}.text(text).padTo(size); }

// FORM/DS16 whose first chunk skips past the end: no header chunk, undecided.
Bytes FormWithoutHeader() { return Bytes{}.text("FORMDS16").i32(0).text("JUNK").i32(1000).zeros(8); }

std::vector<DetectCase> Cases() {
  const Samples ramp = Ramp(600);
  std::vector<DetectCase> c;
  c.push_back({"zarb", MakeZarb(ramp), {}, InputFormat::InZarb, true});
  c.push_back({"zarb_needs_zero_byte", Prefixed("ZARB92X", 64), {}, InputFormat::InUnknown, false});
  c.push_back({"zarb_six_bytes_only", Prefixed("ZARB92", 6), {}, InputFormat::InUnknown, false});
  c.push_back({"sphere", MakeSphere(ramp), {}, InputFormat::InSphere, true});
  c.push_back({"sphere_two_spaces", Prefixed("NIST_1A\n  1024\n", 64), {}, InputFormat::InUnknown, false});
  c.push_back({"riff16", MakeRiff16(ramp), {}, InputFormat::InRiff16, true});
  c.push_back({"riff8", MakeRiff8({1, 2, 3, 4}), {}, InputFormat::InRiff8, true});
  c.push_back({"form", MakeForm(4, -1, {{"SDA_", Bytes{}.words(Ramp(4))}}), {}, InputFormat::InFormDs16, true});
  c.push_back({"csre40", MakeCsre40(ramp), {}, InputFormat::InCsre40, true});
  c.push_back({"morvane", MakeMorvane(ramp, 600, 1), {}, InputFormat::InMorvane, true});
  c.push_back({"sixword", MakeSixWord(ramp), {}, InputFormat::InSixWord, true});
  c.push_back({"block512", MakeBlock512(Ramp(512)), {}, InputFormat::InBlock512, true});
  c.push_back({"ratecount", MakeRateCount(ramp), {}, InputFormat::InRateCount, true});
  c.push_back({"named", MakeNamed({{"EMG", {Ramp(4)}}}, 64), {}, InputFormat::InNamedChannels, true});
  // Rule 1 replaces the signatures: a RIFF file read as headerless.
  Request headerless;
  headerless.headerWords = 22;
  c.push_back({"headerless_over_riff", MakeRiff16(ramp), headerless, InputFormat::InHeaderless, true});
  // Rule 1 needs more words than the header: 3 words after 3 are not enough.
  Request three;
  three.headerWords = 3;
  c.push_back({"headerless_too_short", Bytes{}.words(Ramp(3)), three, InputFormat::InUnknown, false});
  // ...and then rule 11 still recognises the file.
  Request big;
  big.headerWords = 5000;
  c.push_back({"headerless_short_then_ratecount", MakeRateCount(ramp), big, InputFormat::InRateCount, true});
  // The first matching signature decides: a FORM/DS16 file without a header
  // chunk is not tried as the fixed headers of rules 6 to 9...
  Bytes formSixWord = FormWithoutHeader();
  c.push_back({"form_undecided", formSixWord, {}, InputFormat::InUnknown, false});
  // ...but rules 10 and 11 still are: the chunk length 0xABCD sits where the
  // rate-and-count mark is.
  Bytes formRate;
  formRate.text("FORMDS16").zeros(4).text("JUNK").i16(0xABCD).i16(0).zeros(40);
  c.push_back({"form_undecided_then_ratecount", formRate, {}, InputFormat::InRateCount, true});
  // A RIFF walk whose first chunk skips past the end: rule 11 looks at the
  // first block again, where the chunk length 0xABCD is the mark.
  Bytes riffRate;
  riffRate.text("RIFF").i32(100).text("WAVEJUNK").i16(0xABCD).i16(0).words(Ramp(8));
  c.push_back({"riff_undecided_then_ratecount", riffRate, {}, InputFormat::InRateCount, true});
  // A Morvane file whose size is not a multiple of 1024.
  Bytes morvaneCut = MakeMorvane(ramp, 600, 1);
  morvaneCut.b.resize(morvaneCut.size() - 2);
  c.push_back({"morvane_size", morvaneCut, {}, InputFormat::InUnknown, false});
  // A channel the file lacks, and a channel below 1.
  Request second;
  second.channel = 2;
  c.push_back({"channel_above", MakeRiff16(ramp), second, InputFormat::InBadChannel, false});
  Request zeroth;
  zeroth.channel = 0;
  c.push_back({"channel_zero", MakeRiff16(ramp), zeroth, InputFormat::InBadChannel, false});
  Request none;
  none.defaultChannels = 0;
  none.headerWords = 0;
  c.push_back({"headerless_zero_channels", Bytes{}.words(ramp), none, InputFormat::InBadChannel, false});
  c.push_back({"empty", Bytes{}, {}, InputFormat::InUnknown, false});
  // A first block that holds just the signature: the chunk walks and the
  // channel records read on from the next block.
  Request tiny;
  tiny.bufferBytes = 12;
  c.push_back({"riff16_first_block_12_bytes", MakeRiff16(ramp), tiny, InputFormat::InRiff16, true});
  c.push_back({"form_first_block_12_bytes", MakeForm(4, -1, {{"SDA_", Bytes{}.words(Ramp(4))}}), tiny,
               InputFormat::InFormDs16, true});
  Request records;
  records.bufferBytes = 36;
  c.push_back({"named_first_block_36_bytes", MakeNamed({{"EMG", {Ramp(4)}}}, 64), records,
               InputFormat::InNamedChannels, true});
  return c;
}

TEST(Detect, RulesInOrder) {
  testing_support::TempDir dir;
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto r = OpenFile(WriteFile(dir, std::string(c.name) + ".dat", c.file), c.request);
    ASSERT_TRUE(r->opened);
    EXPECT_EQ(r->accepted, c.accepted);
    EXPECT_EQ(r->in.format, c.format);
  }
}

TEST(Detect, MissingFileIsNotOpened) {
  testing_support::TempDir dir;
  wavein::WaveInFile in;
  wavein::WaveInBuffer buffer;
  EXPECT_FALSE(wavein::OpenWaveIn(in, dir.file("absent.dat"), buffer.words, sizeof buffer));
  EXPECT_EQ(in.buffer, nullptr);
}

TEST(Detect, RejectedFileLeavesCallerValues) {
  testing_support::TempDir dir;
  // A SPHERE header of ulaw samples gives a rate and units, then is refused.
  auto r = OpenFile(WriteFile(dir, "u.sph", MakeSphere(Ramp(10), 1, {"sample_coding -s4 ulaw", "units_name=mV"})));
  EXPECT_FALSE(r->accepted);
  EXPECT_EQ(r->sampleMs, 0.0);
  EXPECT_EQ(r->units, "Volts");
}

TEST(Settlement, RepetitionScalesCountAndPeriodNotStopTime) {
  testing_support::TempDir dir;
  Request req;
  req.repeatFactor = 3;
  auto r = OpenFile(WriteFile(dir, "a.wav", MakeRiff16(Ramp(100), 1, 10000)), req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 300);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.1 / 3);
  EXPECT_DOUBLE_EQ(r->stopMs, 9.9);
}

TEST(Settlement, RepeatBelowOneCountsAsOne) {
  testing_support::TempDir dir;
  Request req;
  req.repeatFactor = 0;
  auto r = OpenFile(WriteFile(dir, "a.wav", MakeRiff16(Ramp(100), 1, 10000)), req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 100);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.1);
}

TEST(Settlement, CallerPeriodWinsExceptForNamedChannels) {
  testing_support::TempDir dir;
  Request req;
  req.sampleMs = 0.5;
  auto riff = OpenFile(WriteFile(dir, "a.wav", MakeRiff16(Ramp(10), 1, 10000)), req);
  EXPECT_DOUBLE_EQ(riff->sampleMs, 0.5);
  // Tick 10 µs, interval 10 ticks: 0.1 ms whatever the caller said.
  auto named = OpenFile(WriteFile(dir, "n.dat", MakeNamed({{"A", {Ramp(4)}}}, 64)), req);
  ASSERT_TRUE(named->accepted);
  EXPECT_DOUBLE_EQ(named->sampleMs, 0.1);
}

TEST(Settlement, HeaderlessCountsFramesFromFileSize) {
  testing_support::TempDir dir;
  Request req;
  req.headerWords = 1;
  req.defaultChannels = 2;
  req.channel = 2;
  // 1 header word, 3 full frames and half of a fourth.
  auto r = OpenFile(WriteFile(dir, "h.raw", Bytes{}.words({99, 1, 2, 3, 4, 5, 6, 7})), req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 3);
  EXPECT_EQ(r->ReadAll(), (Samples{2, 4, 6}));
}

TEST(Settlement, Riff8SecondChannelStartsAtHighByte) {
  testing_support::TempDir dir;
  Request req;
  req.channel = 2;
  auto r = OpenFile(WriteFile(dir, "s8.wav", MakeRiff8({0x80, 0xFF, 0x00, 0x81}, 2)), req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.highByteNext, 1);
  EXPECT_EQ(r->ReadAll(), (Samples{32512, 256}));
}

TEST(Settlement, SelectChannelsLimitsToChannelsFromTheSelected) {
  testing_support::TempDir dir;
  Request req;
  req.channel = 2;
  auto r = OpenFile(WriteFile(dir, "s.wav", MakeRiff16(Ramp(9), 3)), req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(wavein::SelectChannels(r->in, 5), 2);
  EXPECT_EQ(r->ReadAll(2), (Samples{2, 3, 5, 6, 8, 9}));

  Request rep;
  rep.repeatFactor = 2;
  auto repeated = OpenFile(WriteFile(dir, "r.wav", MakeRiff16(Ramp(9), 3)), rep);
  EXPECT_EQ(wavein::SelectChannels(repeated->in, 3), 1);
}

TEST(MoveAside, DeliveryGoesOnFromTheRenamedFile) {
  testing_support::TempDir dir;
  const std::string path = WriteFile(dir, "a.wav", MakeRiff16(Ramp(5000)));
  auto r = OpenFile(path);
  ASSERT_TRUE(r->accepted);
  Samples first(3000);
  ASSERT_EQ(wavein::ReadFrames(r->in, first.data(), 3000), 3000);
  const std::string moved = wavein::MoveWaveInAside(r->in, "lotrun");
  EXPECT_EQ(moved, dir.file("$lotrun$." + std::to_string(::getpid()) + ".$$$"));
  EXPECT_TRUE(std::filesystem::exists(moved));
  EXPECT_FALSE(std::filesystem::exists(path));
  Samples rest = r->ReadAll(700);
  first.insert(first.end(), rest.begin(), rest.end());
  EXPECT_EQ(first, Ramp(5000));
}

}  // namespace

namespace {

// Files over 4 GiB, made sparse so that they cost no disk: counts and
// offsets are 64-bit and nothing wraps.
TEST(LargeFiles, CountsAndOffsetsDoNotWrap) {
  testing_support::TempDir dir;
  constexpr std::uint64_t size = 5ull << 30;
  auto make = [&](const std::string& name, const Bytes& head) {
    const std::string path = dir.file(name);
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(head.b.data()), static_cast<std::streamsize>(head.size()));
      out.seekp(static_cast<std::streamoff>(size - 4));
      const char tail[4] = {0x34, 0x12, 0x78, 0x56};
      out.write(tail, 4);
    }
    return path;
  };
  const Bytes riffHead = Riff({{"fmt ", Fmt(1, 1, 8000, 2, 16)}});
  struct Case {
    const char* name;
    Bytes head;
    Request request;
    std::int64_t frames;
  };
  Request raw;
  raw.headerWords = 0;
  const std::vector<Case> cases = {
      {"headerless", Bytes{}.zeros(2), raw, static_cast<std::int64_t>(size / 2)},
      {"riff_length_zero", Bytes{riffHead}.text("data").i32(0), {}, static_cast<std::int64_t>((size - 44) / 2)},
      // A streaming writer's length: the samples past 4 GiB count too.
      {"riff_length_all_ones", Bytes{riffHead}.text("data").i32(0xFFFFFFFF), {},
       static_cast<std::int64_t>((size - 44) / 2)},
      // A six-word total above 2^31 samples is a count, not a negative number.
      {"sixword", Bytes{}.i16(6).i16(0).i16(1).i16(400).i32(static_cast<std::int64_t>((size - 12) / 2)), {},
       static_cast<std::int64_t>((size - 12) / 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = OpenFile(make(std::string(c.name) + ".dat", c.head), c.request);
    ASSERT_TRUE(r->accepted);
    EXPECT_EQ(r->frameTotal, c.frames);
  }
  // The last two words of the headerless file, reached by skipping 5 GiB.
  auto r = OpenFile(make("end.raw", Bytes{}.zeros(2)), raw);
  ASSERT_TRUE(r->accepted);
  wavein::SkipWords(r->in, static_cast<std::int64_t>(size / 2) - 2);
  r->in.framesLeft = 2;
  EXPECT_EQ(r->ReadAll(), (Samples{0x1234, 0x5678}));
}

}  // namespace
