// Sample delivery: channel selection, byte samples, the conversions in their
// order, repetition with its carry, and the block boundaries of the stream.
#include <gtest/gtest.h>

#include "formats.h"
#include "reader.h"
#include "stream.h"

using namespace wavein_test;

namespace {

TEST(ReadFrames, RepetitionCarriesOverCalls) {
  testing_support::TempDir dir;
  Request req;
  req.repeatFactor = 3;
  auto r = OpenFile(WriteFile(dir, "r.wav", MakeRiff16({1, 2, 3, 4, 5})), req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 15);
  Samples first(5), second(5);
  ASSERT_EQ(wavein::ReadFrames(r->in, first.data(), 5), 5);
  EXPECT_EQ(first, (Samples{1, 1, 1, 2, 2}));
  EXPECT_EQ(r->in.repeatCarry, 1);
  ASSERT_EQ(wavein::ReadFrames(r->in, second.data(), 5), 5);
  EXPECT_EQ(second, (Samples{2, 3, 3, 3, 4}));
  EXPECT_EQ(r->in.repeatCarry, 2);
  // A request smaller than the carry takes only owed copies.
  Samples one(1);
  ASSERT_EQ(wavein::ReadFrames(r->in, one.data(), 1), 1);
  EXPECT_EQ(one[0], 4);
  EXPECT_EQ(r->ReadAll(4), (Samples{4, 5, 5, 5}));
}

TEST(ReadFrames, ConversionsInOrder) {
  struct Case {
    const char* name;
    std::int16_t word;
    bool swap;
    bool ones;
    int offset;
    int left;
    int right;
    std::int16_t want;
  };
  const std::vector<Case> cases = {
      {"swap", 0x0180, true, false, 0, 0, 0, static_cast<std::int16_t>(0x8001)},
      {"swap_then_ones", 0x0180, true, true, 0, 0, 0, -32766},
      {"offset_wraps", -32768, false, false, 1, 0, 0, 32767},
      {"right_keeps_sign", -32768, false, false, 0, 0, 4, -2048},
      {"left", 0x0FFF, false, false, 0, 4, 0, -16},
      {"offset_before_shift", 0x0010, false, false, 0x0008, 0, 3, 1},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.headerWords = 0;
    req.swapBytes = c.swap;
    req.sampleOffset = c.offset;
    auto r = OpenFile(WriteFile(dir, "w.raw", Bytes{}.words({c.word})), req);
    ASSERT_TRUE(r->accepted);
    r->in.onesComplement = c.ones;
    r->in.leftShift = c.left;
    r->in.rightShift = c.right;
    EXPECT_EQ(r->ReadAll(), (Samples{c.want}));
  }
}

TEST(ReadFrames, ByteSamples) {
  testing_support::TempDir dir;
  auto r = OpenFile(WriteFile(dir, "b.wav", MakeRiff8({0x80, 0xFF, 0x00, 0x01, 0x7F})));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->ReadAll(2), (Samples{0, 32512, -32768, -32512, -256}));
}

// An 8-bit file of an odd size, its data chunk unpadded at the end (as
// Python's wave module writes it): the last byte is a sample like the others.
TEST(ReadFrames, TheOddLastByteOfAByteFileIsASample) {
  testing_support::TempDir dir;
  auto sample = [](int byte) { return static_cast<std::int16_t>((byte - 128) * 256); };
  Bytes mono = MakeRiff8({0x80, 0xFF, 0x00, 0x01, 0x7F, 0x81, 0x82});
  mono.b.pop_back();  // the pad byte
  Bytes three = MakeRiff8({1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
  three.b.pop_back();
  for (std::size_t bufferBytes : {std::size_t{8192}, std::size_t{12}, std::size_t{46}}) {
    SCOPED_TRACE(bufferBytes);
    Request req;
    req.bufferBytes = bufferBytes;
    auto m = OpenFile(WriteFile(dir, "m.wav", mono), req);
    ASSERT_TRUE(m->accepted);
    EXPECT_EQ(m->frameTotal, 7);
    EXPECT_EQ(m->in.notice, "");
    EXPECT_EQ(m->ReadAll(3), (Samples{0, 32512, -32768, -32512, -256, 256, 512}));
    auto all = OpenFile(WriteFile(dir, "t.wav", three), req);
    ASSERT_TRUE(all->accepted);
    EXPECT_EQ(wavein::SelectChannels(all->in, 3), 3);
    EXPECT_EQ(all->ReadAll(2), (Samples{sample(1), sample(2), sample(3), sample(4), sample(5), sample(6), sample(7),
                                        sample(8), sample(9)}));
    req.channel = 3;
    auto last = OpenFile(WriteFile(dir, "t.wav", three), req);
    ASSERT_TRUE(last->accepted);
    EXPECT_EQ(last->frameTotal, 3);
    EXPECT_EQ(last->ReadAll(1), (Samples{sample(3), sample(6), sample(9)}));
  }
}

TEST(ReadFrames, StrideThreeTwoChannelsFromTheSecond) {
  testing_support::TempDir dir;
  Request req;
  req.channel = 2;
  req.defaultChannels = 3;
  req.headerWords = 0;
  // The last frame is cut after its first channel: not delivered.
  auto r = OpenFile(WriteFile(dir, "s.raw", Bytes{}.words(Ramp(10))), req);
  ASSERT_TRUE(r->accepted);
  ASSERT_EQ(wavein::SelectChannels(r->in, 2), 2);
  EXPECT_EQ(r->ReadAll(1), (Samples{2, 3, 5, 6, 8, 9}));
}

TEST(ReadFrames, ByteFramesWithSelection) {
  testing_support::TempDir dir;
  Request req;
  req.channel = 2;
  // Three channels of bytes: frames (a b c); deliver b and c.
  auto r = OpenFile(WriteFile(dir, "b3.wav", MakeRiff8({0x80, 0x81, 0x82, 0x90, 0x91, 0x92}, 3)), req);
  ASSERT_TRUE(r->accepted);
  ASSERT_EQ(wavein::SelectChannels(r->in, 2), 2);
  EXPECT_EQ(r->ReadAll(1), (Samples{0x100, 0x200, 0x1100, 0x1200}));
}

// Around the 8192-byte buffer: files of 4095, 4096 and 4097 words after the
// header, read whole and in odd steps, with and without selection, and with
// buffers of a few words.
TEST(ReadFrames, BlockBoundaries) {
  testing_support::TempDir dir;
  for (int words : {4095, 4096, 4097, 12289}) {
    for (std::size_t bufferBytes : {std::size_t{8192}, std::size_t{2}, std::size_t{6}, std::size_t{1000}}) {
      for (int channels : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << words << " words, buffer " << bufferBytes << ", " << channels << " ch");
        const Samples all = Ramp(words);
        Request req;
        req.headerWords = bufferBytes >= 12 ? 5 : 0;  // rule 1 needs the header in the first block
        req.defaultChannels = channels;
        req.channel = channels;
        req.bufferBytes = bufferBytes;
        auto r = OpenFile(WriteFile(dir, "b.raw", Bytes{}.zeros(2 * static_cast<std::size_t>(req.headerWords)).words(all)), req);
        ASSERT_TRUE(r->accepted);
        Samples want;
        for (int f = 0; (f + 1) * channels <= words; ++f) want.push_back(all[static_cast<std::size_t>(f * channels + channels - 1)]);
        EXPECT_EQ(r->frameTotal, static_cast<std::int64_t>(want.size()));
        EXPECT_EQ(r->ReadAll(0, {1, 4095, 7, 4097}), want);
      }
    }
  }
}

TEST(ReadFrames, NothingAfterTheEndAndNothingForNoFrames) {
  testing_support::TempDir dir;
  auto r = OpenFile(WriteFile(dir, "a.wav", MakeRiff16({1, 2})));
  ASSERT_TRUE(r->accepted);
  Samples out(4, 99);
  EXPECT_EQ(wavein::ReadFrames(r->in, out.data(), 0), 0);
  EXPECT_EQ(wavein::ReadFrames(r->in, out.data(), 4), 2);
  EXPECT_EQ(wavein::ReadFrames(r->in, out.data(), 4), 0);
  EXPECT_EQ(out[2], 99);  // nothing written past the delivered frames
}

TEST(Stream, SkipPastTheBufferReadsOn) {
  testing_support::TempDir dir;
  Request raw;
  raw.headerWords = 0;
  auto r = OpenFile(WriteFile(dir, "s.raw", Bytes{}.words(Ramp(30000))), raw);
  ASSERT_TRUE(r->accepted);
  wavein::SkipWords(r->in, 20000);
  std::int16_t w[2];
  ASSERT_EQ(wavein::ReadWords(r->in, w, 2), 2);
  EXPECT_EQ(w[0], 20001);
  wavein::SkipWords(r->in, 1000000);
  EXPECT_FALSE(wavein::DataRemains(r->in));
  EXPECT_EQ(wavein::ReadWords(r->in, w, 2), 0);
  // A refill after a skip past the end finds nothing either.
  wavein::RefillBuffer(r->in);
  EXPECT_FALSE(wavein::DataRemains(r->in));
}

}  // namespace
