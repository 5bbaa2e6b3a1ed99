// A compressed file read the way lotrun reads one: text header, then the
// reader's sample delivery, which hands the stream to the decoder.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "rice_encoder.h"
#include "temp_dir.h"
#include "wavein/wavein.h"

namespace {

using Samples = std::vector<std::int16_t>;

// A "ZARB92" header of zero-terminated items in 1024 bytes, then the stream.
void WriteCompressedFile(const std::string& name, const std::vector<std::string>& items,
                         const std::vector<std::uint16_t>& stream) {
  std::string header;
  for (const auto& item : items) header += item + '\0';
  // Zero padding puts the stream at byte 1024 whatever the items' total length, as long as they
  // fit; resize would cut a longer header short.
  header.resize(1024, '\0');
  std::ofstream out(name, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  // Low byte first, written byte by byte so that the file is the same on a host of either
  // endianness.
  for (std::uint16_t w : stream) out.put(static_cast<char>(w & 0xFF)).put(static_cast<char>(w >> 8));
}

TEST(CompressedFile, ReadsThroughTheReader) {
  const Samples signal = decoder_testing::ToneSignal(20000, 15000, 41);
  // With order 0 and alpha 1, ModelValues takes its running-sum branch: each residual is the
  // wrapped integer difference from the last sample, and no coefficients are sent, so blockLength
  // can stay 0.
  decoder_testing::StreamParams order0;
  order0.frameLength = 128;
  order0.alpha = 1.0f;
  // Each block holds 8 coefficients and 700 residuals, 708 values, so blocks start at shifting
  // places within the 100-value Rice frames. The 20000 samples need 29 blocks, the last one
  // partial.
  decoder_testing::StreamParams order8;
  order8.frameLength = 100;
  order8.order = 8;
  order8.blockLength = 700;
  order8.alpha = 0.9375f;
  order8.logAreaScale = 8;
  // The scale passed here must equal logAreaScale, since ModelValues divides by that to get the
  // log area ratios back. The single set serves every block.
  order8.coefficients = {decoder_testing::QuantisedLars(signal, 8, 8)};

  for (const auto* p : {&order0, &order8}) {
    testing_support::TempDir dir;
    const std::string name = dir.file("a.dat");
    // 19999 periods of 0.125 ms: 20000 frames, whatever the stream's word count.
    WriteCompressedFile(name,
                        {"ZARB92", "sample_ms=0.125", "start_ms=0.000000", "stop_ms=2499.875",
                         "nframe_compress=" + std::to_string(p->frameLength),
                         "nblock=" + std::to_string(p->blockLength), "ncoef=" + std::to_string(p->order),
                         p->alpha == 1.0f ? "alpha=1" : "alpha=0.9375",
                         "log2_area_scale=" + std::to_string(p->logAreaScale)},
                        decoder_testing::Encode(signal, *p).words);
    // Requests of 1000 end inside a 128-value frame (7 * 128 = 896), so decoding must resume
    // mid-frame. Requests of 7 leave one sample for the last read, as 7 * 2857 = 19999.
    for (std::int64_t step : {std::int64_t{1000}, std::int64_t{7}}) {
      std::vector<std::int16_t> buffer(4096);
      wavein::WaveInFile in;
      ASSERT_TRUE(wavein::OpenWaveIn(in, name, buffer.data(), buffer.size() * 2));
      std::int64_t frameTotal = 0;
      double sampleMs = 0.0, startMs = 0.0, stopMs = 0.0, range = 0.0, offset = 0.0;
      std::string units;
      ASSERT_TRUE(wavein::ReadWaveHeader(in, frameTotal, sampleMs, startMs, stopMs, range, offset, units, "", -1, 1,
                                         1, 1, 0, false));
      EXPECT_EQ(in.format, wavein::InputFormat::InZarb);
      EXPECT_EQ(frameTotal, 20000);
      EXPECT_DOUBLE_EQ(sampleMs, 0.125);
      Samples all;
      Samples chunk(static_cast<std::size_t>(step));
      std::int64_t got;
      // Only the first got entries of chunk are new; a short last read leaves older samples behind
      // them.
      while ((got = wavein::ReadFrames(in, chunk.data(), step)) > 0) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + got);
      }
      EXPECT_EQ(all, signal) << "order " << p->order << ", requests of " << step;
      wavein::CloseWaveIn(in);
    }
  }
}

}  // namespace
