// The "ZARB92" and NIST SPHERE text headers: lines, keys, per-channel blocks,
// compressed-data keys and the checks that refuse a header.
#include <gtest/gtest.h>

#include "formats.h"
#include "reader.h"

using namespace wavein_test;
using wavein::InputFormat;

namespace {

// Lines are counted from 1, and a line past the end of the text comes back empty, the same answer
// as for a blank line. A caller that stops at an empty line therefore stops at either.
TEST(HeaderLine, TerminatorsAndEndOfText) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;  // lines 1, 2, ... then empty
  };
  // LF, CR, CR LF as a pair, and a zero byte each end one line, and Ctrl-Z ends the whole text.
  // The zero_items text needs its length of 23 spelled out, or the string would stop at the first
  // zero. The literals after \x1A are split because c and d are hex digits and would be read into
  // the escape.
  const std::vector<Case> cases = {
      {"lf", "a\nb\n", {"a", "b"}},
      {"cr_lf_and_cr", "a\r\nb\rc", {"a", "b", "c"}},
      {"zero_items", std::string("ZARB92\0RES=12\0\0RANGE=1\0", 23), {"ZARB92", "RES=12"}},
      {"ctrl_z_ends_its_line", "ab\x1A" "cd\n", {"ab"}},
      {"ctrl_z_at_line_start", "ab\n\x1A" "cd\n", {"ab"}},
      {"end_of_data", "ab\ncd", {"ab", "cd"}},
      {"empty_line", "a\n\nb\n", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto* t = reinterpret_cast<const unsigned char*>(c.text.data());
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(wavein::HeaderLine(t, c.text.size(), static_cast<int>(i + 1)), c.lines[i]);
    }
    if (c.name != std::string("empty_line")) {
      EXPECT_EQ(wavein::HeaderLine(t, c.text.size(), static_cast<int>(c.lines.size() + 1)), "");
    }
  }
  // A line is cut to 255 characters, here from 300.
  const std::string longLine(300, 'x');
  EXPECT_EQ(wavein::HeaderLine(reinterpret_cast<const unsigned char*>(longLine.data()), longLine.size(), 1),
            std::string(255, 'x'));
}

TEST(TextHeader, ZarbAsWritten) {
  testing_support::TempDir dir;
  // The ramp counts from 1 and is interleaved over two channels, so channel 1 holds the odd
  // numbers and channel 2 the even ones.
  Samples s = Ramp(40);
  auto r = OpenFile(WriteFile(dir, "z.dat", MakeZarb(s, 2, {"stop_ms=1.900000", "CH=1", "units_name=mV",
                                                               "range=5.000000", "CH=2", "units_name=uV",
                                                               "range=7.000000", "offset=1.500000"})));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.format, InputFormat::InZarb);
  EXPECT_EQ(r->in.fileChannels, 2);
  EXPECT_EQ(r->in.resolutionBits, 12);
  EXPECT_EQ(r->frameTotal, 20);  // from the file size: ((1024 + 80) / 2 - 512) / 2
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.1);
  EXPECT_DOUBLE_EQ(r->stopMs, 1.9);
  // Channel 1's own block, not the last one.
  EXPECT_EQ(r->units, "mV");
  EXPECT_DOUBLE_EQ(r->range, 5.0);
  EXPECT_DOUBLE_EQ(r->offset, 0.0);
  EXPECT_EQ(r->ReadAll(), (Samples{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39}));

  // Mixes values for every channel with per-channel ones. Channel 2 takes units_name from its own
  // block over the general V, keeps the general range of 9, and must not pick up the range of 5
  // that belongs to channel 1.
  Request second;
  second.channel = 2;
  auto r2 = OpenFile(WriteFile(dir, "z.dat", MakeZarb(s, 2, {"units_name=V", "range=9", "CH=1", "range=5",
                                                                "CH=2", "units_name=uV", "offset=1.5"})),
                     second);
  ASSERT_TRUE(r2->accepted);
  EXPECT_EQ(r2->units, "uV");
  EXPECT_DOUBLE_EQ(r2->range, 9.0);  // before the first "CH=": every channel
  EXPECT_DOUBLE_EQ(r2->offset, 1.5);
  EXPECT_EQ(r2->ReadAll()[0], 2);
}

TEST(TextHeader, SphereAsWritten) {
  testing_support::TempDir dir;
  auto r = OpenFile(WriteFile(dir, "s.sph", MakeSphere(Ramp(100))));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.format, InputFormat::InSphere);
  EXPECT_EQ(r->frameTotal, 100);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.0625);
  EXPECT_EQ(r->in.resolutionBits, 16);
  EXPECT_FALSE(r->in.swapBytes);
  EXPECT_EQ(r->ReadAll(), Ramp(100));
}

// Each case adds lines to a header that gives 0.1 ms and 12 bits, so a line that is not recognised
// leaves those two values standing. callerMs is the period asked by the caller, with 0 for none.
TEST(TextHeader, KeysAndLines) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    double callerMs;
    bool accepted;
    bool swap;
    double sampleMs;
    int resolution;
  };
  // Keys match only at the start of a line and in their exact case, and the byte-order line only
  // without a trailing blank. A rate of 16000 gives 1000 / 16000 = 0.0625 ms, unless the caller
  // has set a period, which wins. An empty line ends the header, so the RES=14 after it is not
  // seen. The highest predictor order accepted is 64.
  const std::vector<Case> cases = {
      {"swap_line", {"sample_byte_format -s2 10"}, 0, true, true, 0.1, 12},
      {"swap_line_trailing_blank", {"sample_byte_format -s2 10 "}, 0, true, false, 0.1, 12},
      {"rate", {"sample_rate -i 16000"}, 0, true, false, 0.0625, 12},
      {"rate_ignored_with_caller_period", {"sample_rate -i 16000"}, 0.25, true, false, 0.25, 12},
      {"later_line_wins", {"RES=14"}, 0, true, false, 0.1, 14},
      {"blank_before_key", {" RES=14"}, 0, true, false, 0.1, 12},
      {"other_case", {"res=14"}, 0, true, false, 0.1, 12},
      {"empty_line_ends_parse", {"", "RES=14"}, 0, true, false, 0.1, 12},
      {"ncoef_64", {"ncoef=64"}, 0, true, false, 0.1, 12},
      {"ncoef_65", {"ncoef=65"}, 0, false, false, 0, 0},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.sampleMs = c.callerMs;
    auto r = OpenFile(WriteFile(dir, "k.dat", MakeZarb(Ramp(10), 1, c.extra)), req);
    EXPECT_EQ(r->accepted, c.accepted);
    // A refused file has no parameters to compare; the zeros in its row are fillers.
    if (!c.accepted) continue;
    EXPECT_EQ(r->in.swapBytes, c.swap);
    EXPECT_DOUBLE_EQ(r->sampleMs, c.sampleMs);
    EXPECT_EQ(r->in.resolutionBits, c.resolution);
  }
}

TEST(TextHeader, HeaderLengthPlacesFirstSample) {
  testing_support::TempDir dir;
  for (int hdr : {1023, 1000}) {
    SCOPED_TRACE(hdr);
    Bytes f = TextHeader({"ZARB92", "HDR=" + std::to_string(hdr)}, '\0', static_cast<std::size_t>(hdr));
    // The samples 7 and 8 are at byte 1024 in both files. With a header of 1000 bytes the 24 bytes
    // in between are data too, which reads as 12 zero words before the 7.
    f.padTo(1024).words({7, 8});
    auto r = OpenFile(WriteFile(dir, "h.dat", f));
    ASSERT_TRUE(r->accepted);
    const Samples got = r->ReadAll();
    ASSERT_FALSE(got.empty());
    // 1023 rounds up to byte 1024; 1000 starts at byte 1000 (zero words, then 7, 8).
    EXPECT_EQ(got.front(), hdr == 1023 ? 7 : 0);
    EXPECT_EQ(got.back(), 8);
  }
}

// Lines past the first block count, whatever the caller's buffer: lotrun's
// is larger than waveinfo's, and both must read the same header.
TEST(TextHeader, LinesPastTheFirstBlockAreRead) {
  testing_support::TempDir dir;
  std::vector<std::string> items = {"ZARB92", "HDR=16384"};
  // 200 items of 68 characters take more than 13600 bytes, so the keys added after them lie beyond
  // an 8192-byte first block but still inside the 16384 bytes of the header.
  for (int i = 0; i < 200; ++i) items.push_back("comment=" + std::string(60, 'x'));
  items.insert(items.end(), {"NCHAN=2", "sample_ms=0.25", "CH=2", "units_name=mV"});
  Bytes f = TextHeader(items, '\0', 16384);
  f.words({1, 2, 3, 4, 5, 6});
  const std::string path = WriteFile(dir, "long.zrb", f);
  // The smaller buffer cannot hold the header at once, the larger one holds the whole file; the
  // expected values are the same for both.
  for (std::size_t bufferBytes : {std::size_t{8192}, std::size_t{262144}}) {
    SCOPED_TRACE(bufferBytes);
    Request req;
    req.channel = 2;
    req.bufferBytes = bufferBytes;
    auto r = OpenFile(path, req);
    ASSERT_TRUE(r->accepted);
    EXPECT_EQ(r->in.fileChannels, 2);
    EXPECT_DOUBLE_EQ(r->sampleMs, 0.25);
    EXPECT_EQ(r->units, "mV");
    EXPECT_EQ(r->ReadAll(), (Samples{2, 4, 6}));
  }
}

TEST(TextHeader, HeaderBeyondTheNextBlockStillDeliversItsSamples) {
  testing_support::TempDir dir;
  // 30000 header bytes: past the first two 8192-byte blocks.
  Bytes f = TextHeader({"ZARB92", "HDR=30000", "NSAMP=3"}, '\0', 30000);
  // The three samples start at byte 30000, inside the fourth block of 8192 bytes.
  f.words({5, 6, 7});
  auto r = OpenFile(WriteFile(dir, "far.dat", f));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 3);
  EXPECT_EQ(r->ReadAll(), (Samples{5, 6, 7}));
  // A size as a 16-bit number would be negative: still bytes.
  Bytes g = TextHeader({"ZARB92", "HDR=40000"}, '\0', 40000);
  // Held in a signed 16-bit number, 40000 would turn into -25536; the one sample is found only if
  // the size is kept wider.
  g.words({9});
  auto r2 = OpenFile(WriteFile(dir, "far2.dat", g));
  ASSERT_TRUE(r2->accepted);
  EXPECT_EQ(r2->ReadAll(), (Samples{9}));
}

TEST(TextHeader, SphereCodingAndSampleSize) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool accepted;
  };
  // Plain samples have to be 2-byte pcm. The last case shows that nframe_compress lifts the check
  // of the coding name: the same ulaw line that refuses a plain file is accepted there.
  const std::vector<Case> cases = {
      {"pcm", {"sample_coding -s3 pcm"}, true},
      {"ulaw", {"sample_coding -s4 ulaw"}, false},
      {"shorten", {"sample_coding -s26 pcm,embedded-shorten-v2.00"}, false},
      {"one_byte", {"sample_n_bytes -i 1"}, false},
      {"compressed_ulaw_name_still_read", {"sample_coding -s4 ulaw", "nframe_compress=256"}, true},
  };
  testing_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = OpenFile(WriteFile(dir, "c.sph", MakeSphere(Ramp(10), 1, c.extra)));
    EXPECT_EQ(r->accepted, c.accepted);
  }
}

TEST(TextHeader, CompressedKeysStartTheDecoder) {
  testing_support::TempDir dir;
  auto r = OpenFile(WriteFile(dir, "c.dat",
                              MakeZarb(Ramp(100), 1,
                                       {"stop_ms=99.900000", "nframe_compress=256", "nblock=128", "ncoef=8",
                                        "alpha=0.9", "log2_area_scale=4"})));
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 1000);  // Round((99.9 - 0) / 0.1) + 1
  EXPECT_EQ(r->in.riceFrameLength, 256);
  EXPECT_EQ(r->in.blockLength, 128);
  EXPECT_EQ(r->in.predictorOrder, 8);
  EXPECT_FLOAT_EQ(r->in.alpha, 0.9f);
  EXPECT_EQ(r->in.logAreaScale, 4);
  // The longest run follows the buffer size: 8192 bytes give 1024 here, and the 2048 bytes at the
  // end of this test give 256, an eighth in both cases.
  EXPECT_EQ(r->in.maxRun, 1024);
  // Positions count 16-bit words, so the header of 1024 bytes puts the first compressed word at
  // 512, with no bits of it used yet.
  EXPECT_EQ(r->in.position, 512);
  EXPECT_EQ(r->in.bitPosition, 0);
  // Two channels are asked of a one-channel file; the call returns the number it will really
  // deliver.
  EXPECT_EQ(wavein::SelectChannels(r->in, 2), 1);

  struct Refused {
    const char* name;
    std::string line;
  };
  // A negative order or a zero scale refuses the file only together with nframe_compress. That
  // differs from ncoef=65 in KeysAndLines, which refuses even a plain file.
  for (const Refused& c : std::vector<Refused>{{"negative_order", "ncoef=-1"}, {"zero_scale", "log2_area_scale=0"}}) {
    SCOPED_TRACE(c.name);
    auto bad = OpenFile(WriteFile(dir, "b.dat", MakeZarb(Ramp(10), 1, {"nframe_compress=256", c.line})));
    EXPECT_FALSE(bad->accepted);
    // Without compressed data the keys mean nothing.
    auto plain = OpenFile(WriteFile(dir, "p.dat", MakeZarb(Ramp(10), 1, {c.line})));
    EXPECT_TRUE(plain->accepted);
  }

  // Times that promise more samples than the stream has bits are cut to the bits.
  Request repeated;
  // 8e17 ms at 0.1 ms a sample make 8e18 samples, which still fit a signed 64-bit count, but three
  // times that does not. The cut to the stream's 100 * 16 = 1600 bits therefore has to come before
  // the repeat factor, giving 4800.
  repeated.repeatFactor = 3;
  auto huge = OpenFile(WriteFile(dir, "h.dat", MakeZarb(Ramp(100), 1, {"stop_ms=8e17", "nframe_compress=256"})),
                       repeated);
  ASSERT_TRUE(huge->accepted);
  EXPECT_EQ(huge->frameTotal, 3 * 16 * 100);

  Request small;
  small.bufferBytes = 2048;
  auto s = OpenFile(WriteFile(dir, "c.dat", MakeZarb(Ramp(10), 1, {"nframe_compress=16"})), small);
  ASSERT_TRUE(s->accepted);
  EXPECT_EQ(s->in.maxRun, 256);
}

}  // namespace
