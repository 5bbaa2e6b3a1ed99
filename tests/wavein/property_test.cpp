// Whatever the sizes of the requests, a file delivers the samples of one large
// request: every format, with repetition and with channel selection, over
// files that cross several buffer refills.
#include <gtest/gtest.h>

#include <random>

#include "formats.h"

using namespace wavein_test;

namespace {

// One input file with the request that opens it. Both tests write file to disk, open it with a
// copy of request that only gains a repeat factor, and use channels above 1 to run with several
// channels selected as well.
struct Variant {
  const char* name;
  Bytes file;
  Request request;
  int channels = 1;  // for SelectChannels
};

// The generator is seeded with a fixed number, so a failing case fails again on the next run. The
// low 16 bits are taken as a signed word, 0xFFFF becoming -1. In noise a word lost or doubled at a
// refill puts everything after it out of step.
Samples Noise(int n, unsigned seed) {
  std::mt19937 random(seed);
  Samples s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<std::int16_t>(random() & 0xFFFF));
  return s;
}

std::vector<Variant> Variants() {
  // 9000 words are 18000 bytes, so they fill an 8192-byte buffer more than twice.
  const Samples s = Noise(9000, 1);
  std::vector<Variant> v;
  // The first three noise words stand in for the header, which leaves 8997 words or 2999 frames of
  // three. Starting at channel 2, a selection of two delivers the second and third word of each
  // frame.
  Request headerless;
  headerless.headerWords = 3;
  headerless.defaultChannels = 3;
  headerless.channel = 2;
  v.push_back({"headerless", Bytes{}.words(s), headerless, 2});
  v.push_back({"zarb", MakeZarb(s, 2), {}, 2});
  v.push_back({"sphere", MakeSphere(s), {}});
  Request second;
  second.channel = 2;
  // Channel 2 is spread over two chunks: 2500 frames from the 5000 interleaved words, then 1500
  // from the chunk of its own, together the 4000 announced. The JUNK chunk of odd size between
  // them has to be stepped over.
  Samples pairs(s.begin(), s.begin() + 5000);
  v.push_back({"form", MakeForm(4000, 0, {{"SDAB", Bytes{}.words(pairs)}, {"JUNK", Bytes{}.zeros(5)},
                                          {"SD_B", Bytes{}.words(Samples(s.begin(), s.begin() + 1500))}}),
               second});
  v.push_back({"riff16", MakeRiff16(s, 3), {}, 3});
  std::vector<unsigned char> bytes;
  for (auto w : s) bytes.push_back(static_cast<unsigned char>(w & 0xFF));
  v.push_back({"riff8", MakeRiff8(bytes, 3), second, 2});
  v.push_back({"morvane", MakeMorvane(s, 4500, 2), {}});
  v.push_back({"sixword", MakeSixWord(s, 2), second});
  Request swapped;
  swapped.swapBytes = true;
  swapped.sampleOffset = 77;
  v.push_back({"csre40", MakeCsre40(s, 12, 1), swapped});
  v.push_back({"block512", MakeBlock512(Samples(s.begin(), s.begin() + 8192), 2), {}, 2});
  v.push_back({"ratecount", MakeRateCount(s), {}});
  std::vector<Samples> segments;
  // Segment i starts at sample 90 * i and is 50 + i long, so lengths run from 50 to 89, no two
  // segments overlap, and refills fall at changing places inside them.
  for (int i = 0; i < 40; ++i) segments.emplace_back(s.begin() + i * 90, s.begin() + i * 90 + 50 + i);
  Request named;
  named.sequence = "*B";
  v.push_back({"named", MakeNamed({{"A", segments}, {"B 2", segments}}, 200), named});
  v.push_back({"compressed", MakeZarb(s, 1, {"stop_ms=999.9", "nframe_compress=64", "nblock=256", "ncoef=4"}), {}});
  return v;
}

TEST(Property, RequestSizesDoNotChangeTheSamples) {
  testing_support::TempDir dir;
  std::mt19937 random(7);
  for (const auto& base : Variants()) {
    for (int repeat : {1, 3}) {
      for (bool select : {false, true}) {
        // One channel leaves nothing to select, and selection is combined only with an unrepeated
        // read.
        if (select && (base.channels == 1 || repeat > 1)) continue;
        SCOPED_TRACE(testing::Message() << base.name << " repeat " << repeat << (select ? " selected" : ""));
        Request req = base.request;
        req.repeatFactor = repeat;
        const std::string path = WriteFile(dir, std::string(base.name) + ".dat", base.file);
        auto whole = OpenFile(path, req);
        ASSERT_TRUE(whole->accepted);
        if (select) wavein::SelectChannels(whole->in, base.channels);
        const Samples want = whole->ReadAll(1 << 20);
        ASSERT_FALSE(want.empty());
        // frameTotal already counts repeated frames, so times the channels per frame it must equal
        // the samples read. Three kinds are left out: headerless files, named-channel files, which
        // report 0 frames, and compressed ones, whose total comes from the times in the header.
        if (base.request.headerWords < 0 && std::string(base.name) != "named" &&
            std::string(base.name) != "compressed") {
          EXPECT_EQ(static_cast<std::int64_t>(want.size()), whole->frameTotal * whole->in.channelsPerFrame);
        }
        for (int trial = 0; trial < 3; ++trial) {
          std::vector<std::int64_t> steps;
          for (int i = 0; i < 50; ++i) {
            // Steps are a single frame, 0 to 7, 0 to 599, or 4000 to 4299 frames; the last kind
            // lies around the 4096 words of one 8192-byte block.
            const int kind = static_cast<int>(random() % 4);
            steps.push_back(kind == 0 ? 1 : kind == 1 ? static_cast<std::int64_t>(random() % 8)
                            : kind == 2 ? static_cast<std::int64_t>(random() % 600)
                                        : static_cast<std::int64_t>(4000 + random() % 300));
          }
          steps.push_back(1);  // so that a cycle never asks for nothing only
          // The file is opened anew for each trial, since the read position and any owed copies
          // belong to the open reader.
          auto parts = OpenFile(path, req);
          if (select) wavein::SelectChannels(parts->in, base.channels);
          EXPECT_EQ(parts->ReadAll(0, steps), want);
        }
      }
    }
  }
}

// A slice read after SkipFrames, in the stream's own buffer or moved to a
// larger one, is the same slice of the whole recording, for every format.
TEST(Property, SkippedFramesAndALargerBufferKeepTheSamples) {
  testing_support::TempDir dir;
  for (const auto& base : Variants()) {
    for (int repeat : {1, 3}) {
      SCOPED_TRACE(testing::Message() << base.name << " repeat " << repeat);
      Request req = base.request;
      req.repeatFactor = repeat;
      const std::string path = WriteFile(dir, std::string(base.name) + ".dat", base.file);
      const bool select = base.channels > 1 && repeat == 1;
      auto whole = OpenFile(path, req);
      ASSERT_TRUE(whole->accepted);
      if (select) wavein::SelectChannels(whole->in, base.channels);
      // Taken after SelectChannels, which changes the channels per frame; an earlier value would
      // give a wrong frame count and a wrong slice below.
      const int width = whole->in.channelsPerFrame;
      const Samples want = whole->ReadAll(1 << 20);
      const auto frames = static_cast<std::int64_t>(want.size()) / width;
      // The skips are one frame, one less than a block of 4096 words, half, all but the last, and
      // seven past the end. With repetition the frames are delivered copies, so skipping 1 of 3
      // leaves two copies of the first sample owed.
      for (std::int64_t skip : {std::int64_t{1}, std::int64_t{4095}, frames / 2, frames - 1, frames + 7}) {
        for (bool larger : {false, true}) {
          auto part = OpenFile(path, req);
          if (select) wavein::SelectChannels(part->in, base.channels);
          std::vector<std::int16_t> big(1 << 16);
          if (larger) {
            // A compressed stream declines the move and reads on in its own buffer; the slice is
            // compared all the same.
            EXPECT_EQ(wavein::MoveToBuffer(part->in, big.data(), big.size() * 2), base.name != std::string("compressed"));
          }
          const std::int64_t skipped = wavein::SkipFrames(part->in, skip);
          EXPECT_EQ(skipped, std::min(skip, frames)) << skip;
          const Samples rest = part->ReadAll(777);
          const auto from = static_cast<std::ptrdiff_t>(std::min(skip, frames) * width);
          EXPECT_EQ(rest, Samples(want.begin() + from, want.end())) << skip << (larger ? " larger buffer" : "");
        }
      }
    }
  }
}

}  // namespace
