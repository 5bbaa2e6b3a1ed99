// Every format the writer writes is read back with the same samples and
// parameters.
#include <gtest/gtest.h>

#include <random>

#include "formats.h"
#include "waveout/waveout.h"

using namespace wavein_test;

namespace {

// What Write leaves for a test: the finished file and the exact samples handed to the writer, to
// compare with what the reader returns.
struct Written {
  std::string path;
  Samples samples;  // interleaved
};

Samples Noise(std::int64_t n, unsigned seed) {
  std::mt19937 random(seed);
  Samples s;
  for (std::int64_t i = 0; i < n; ++i) s.push_back(static_cast<std::int16_t>(random() & 0xFFFF));
  return s;
}

// Writes `frames` frames of `channels` channels in a few uneven blocks.
template <typename Begin>
Written Write(const testing_support::TempDir& dir, const std::string& name, std::int64_t frames, int channels,
              Begin begin) {
  // The seed is made of the frame and channel counts, so each shape of recording has its own
  // noise, the same on every run.
  Written w{dir.file(name), Noise(frames * channels, static_cast<unsigned>(frames + channels))};
  std::vector<std::int16_t> buffer(8192);
  waveout::WaveOutFile out;
  // The size is given in bytes, two for each word. EXPECT is used because the ASSERT macros return
  // without a value and cannot stand in a function that returns Written.
  EXPECT_TRUE(waveout::OpenWaveOut(out, w.path, buffer.data(), buffer.size() * 2));
  // The caller's function writes the header, so it has to run before the first frames.
  begin(out);
  std::int64_t at = 0;
  // Steps grow as 1, 4, 13, 40 and so on, and the last is cut to what is left: 5000 frames go out
  // as 1, 4, 13, 40, 121, 364, 1093, 3280 and 84.
  for (std::int64_t step = 1; at < frames; step = step * 3 + 1) {
    const std::int64_t n = std::min(step, frames - at);
    waveout::WriteFrames(out, w.samples.data() + at * channels, n);
    at += n;
  }
  // The file must be finished before the return: buffer ends with this function, and the tests
  // open the path straight after.
  waveout::FinishWaveOut(out);
  return w;
}

// Picks channel c, counted from 1, out of interleaved samples: for c = 2 of 3 channels it takes
// indices 1, 4, 7 and so on.
Samples Channel(const Samples& s, int channels, int c) {
  Samples one;
  for (std::size_t i = static_cast<std::size_t>(c - 1); i < s.size(); i += static_cast<std::size_t>(channels)) {
    one.push_back(s[i]);
  }
  return one;
}

TEST(RoundTrip, Zarb) {
  testing_support::TempDir dir;
  // Channels count from 1, so entry 0 of each array is a filler and channel c has its values at
  // index c.
  const double ranges[] = {0, 5.0, 10.0, 2.5};
  const double offsets[] = {0, 0.0, 1.25, -3.0};
  const std::string units[] = {"", "mV", "V", "uA"};
  const Written w = Write(dir, "z.dat", 5000, 3, [&](waveout::WaveOutFile& out) {
    waveout::BeginZarb(out, 5000, 3, 0.1, 2.0, ranges, offsets, units, 1, 14);
  });
  for (int c = 1; c <= 3; ++c) {
    SCOPED_TRACE(c);
    Request req;
    req.channel = c;
    auto r = OpenFile(w.path, req);
    ASSERT_TRUE(r->accepted);
    EXPECT_EQ(r->in.format, wavein::InputFormat::InZarb);
    EXPECT_EQ(r->frameTotal, 5000);
    EXPECT_EQ(r->in.fileChannels, 3);
    EXPECT_EQ(r->in.resolutionBits, 14);
    EXPECT_DOUBLE_EQ(r->sampleMs, 0.1);
    EXPECT_DOUBLE_EQ(r->startMs, 2.0);
    // The stop time is that of the last sample, 2.0 + 499.9 = 501.9 ms, not the end of its period.
    EXPECT_NEAR(r->stopMs, 2.0 + 4999 * 0.1, 1e-6);
    EXPECT_EQ(r->units, units[c]);
    EXPECT_DOUBLE_EQ(r->range, ranges[c]);
    EXPECT_DOUBLE_EQ(r->offset, offsets[c]);
    EXPECT_EQ(r->ReadAll(999), Channel(w.samples, 3, c));
  }
}

TEST(RoundTrip, Sphere) {
  testing_support::TempDir dir;
  const Written w = Write(dir, "s.sph", 7000, 2, [](waveout::WaveOutFile& out) {
    waveout::BeginSphere(out, 7000, 2, 0.0625, 1, 16);
  });
  auto r = OpenFile(w.path);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.format, wavein::InputFormat::InSphere);
  EXPECT_EQ(r->frameTotal, 7000);
  EXPECT_EQ(r->in.resolutionBits, 16);
  EXPECT_DOUBLE_EQ(r->sampleMs, 0.0625);
  // Both channels are selected, so the result is compared with the interleaved samples as written.
  ASSERT_EQ(wavein::SelectChannels(r->in, 2), 2);
  EXPECT_EQ(r->ReadAll(1234), w.samples);
}

TEST(RoundTrip, Riff) {
  testing_support::TempDir dir;
  for (int channels : {1, 2, 5}) {
    SCOPED_TRACE(channels);
    const Written w = Write(dir, "r.wav", 3001, channels, [&](waveout::WaveOutFile& out) {
      waveout::BeginRiff(out, 3001, channels, 0.125, 1, 16);
    });
    auto r = OpenFile(w.path);
    ASSERT_TRUE(r->accepted);
    EXPECT_EQ(r->in.format, wavein::InputFormat::InRiff16);
    EXPECT_EQ(r->frameTotal, 3001);
    EXPECT_EQ(r->in.fileChannels, channels);
    EXPECT_DOUBLE_EQ(r->sampleMs, 0.125);
    ASSERT_EQ(wavein::SelectChannels(r->in, channels), channels);
    EXPECT_EQ(r->ReadAll(500), w.samples);
  }
}

TEST(RoundTrip, MorvaneWithAndWithoutThePadSample) {
  testing_support::TempDir dir;
  for (std::int64_t frames : {1000, 40000, 40001}) {
    SCOPED_TRACE(frames);
    const Written w = Write(dir, "m.dat", frames, 1, [&](waveout::WaveOutFile& out) {
      waveout::BeginMorvane(out, frames, 0.05, 10.0, "mV", 1, 16);
    });
    auto r = OpenFile(w.path);
    ASSERT_TRUE(r->accepted);
    EXPECT_EQ(r->in.format, wavein::InputFormat::InMorvane);
    // An odd count above 32767 comes back one larger: 40001 is read as 40002, while 1000 and 40000
    // stay as they are.
    const std::int64_t padded = frames % 2 == 1 && frames > 32767 ? frames + 1 : frames;
    EXPECT_EQ(r->frameTotal, padded);
    EXPECT_DOUBLE_EQ(r->sampleMs, 0.05);
    EXPECT_DOUBLE_EQ(r->range, 10.0);
    EXPECT_EQ(r->units, "mV");
    Samples want = w.samples;
    // The added sample is expected to be a zero at the very end.
    want.resize(static_cast<std::size_t>(padded), 0);
    EXPECT_EQ(r->ReadAll(4096), want);
  }
}

TEST(RoundTrip, Headerless) {
  testing_support::TempDir dir;
  const Written w = Write(dir, "h.raw", 4097, 2, [](waveout::WaveOutFile& out) {
    waveout::BeginHeaderless(out, 4097, 2, 1);
  });
  // The file holds nothing but samples, so the reader has to be told that there are no header
  // words and two channels. Its 8194 words run two words past the second 8192-byte block.
  Request req;
  req.headerWords = 0;
  req.defaultChannels = 2;
  req.channel = 2;
  auto r = OpenFile(w.path, req);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->frameTotal, 4097);
  EXPECT_EQ(r->ReadAll(100), Channel(w.samples, 2, 2));
}

}  // namespace
