// The compressed-data decoder, driven directly on a record set up as the
// reader leaves it after a compressed text header: buffer filled from the
// file, position at the first stream word, decoder fields at their start.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "decoder.h"
#include "platform/files.h"
#include "rice_encoder.h"
#include "temp_dir.h"
#include "wavein/wavein.h"

namespace {

using decoder_testing::BitWriter;
using decoder_testing::Encode;
using decoder_testing::StreamParams;
using Samples = std::vector<std::int16_t>;

// A stream in a file behind `headerWords` words of header, opened and read
// into the record as the reader would.
struct StreamFile {
  testing_support::TempDir dir;
  std::vector<std::int16_t> buffer;
  wavein::WaveInFile in;

  StreamFile(const std::vector<std::uint16_t>& words, const StreamParams& p, int capacityWords,
             int headerWords = 0, bool oddByte = false) {
    const std::string name = dir.file("stream.dat");
    {
      std::ofstream out(name, std::ios::binary);
      for (int i = 0; i < headerWords; ++i) out.put('H').put('h');
      for (std::uint16_t w : words) out.put(static_cast<char>(w & 0xFF)).put(static_cast<char>(w >> 8));
      if (oddByte) out.put('\x7F');
    }
    platform::open_read(in.file, name);
    // Ones beyond the data would decode as values: reading them shows.
    buffer.assign(static_cast<std::size_t>(capacityWords), -1);
    in.buffer = buffer.data();
    in.capacityWords = capacityWords;
    in.fillWords = static_cast<int>(platform::read_bytes(in.file, buffer.data(), buffer.size() * 2) / 2);
    in.position = headerWords;
    in.riceFrameLength = p.frameLength;
    in.blockLength = p.blockLength;
    in.predictorOrder = p.order;
    in.alpha = p.alpha;
    in.logAreaScale = p.logAreaScale;
    in.maxRun = std::min(1024, capacityWords / 4);
  }
  ~StreamFile() { platform::close_quietly(in.file); }

  // Decodes in calls of `callSize` samples until a call delivers none.
  Samples Decode(std::int64_t callSize) {
    Samples all;
    Samples chunk(static_cast<std::size_t>(callSize));
    for (;;) {
      const std::int64_t got = wavein::DecodeCompressed(in, chunk.data(), callSize);
      if (got == 0) break;
      EXPECT_LE(got, callSize);
      all.insert(all.end(), chunk.begin(), chunk.begin() + got);
    }
    return all;
  }

  bool Consumed() const { return in.position == in.fillWords && in.fillWords < in.capacityWords; }
};

// Table cases print as their names in failure messages.
template <class Case>
  requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

template <class Case>
std::string NameOf(const ::testing::TestParamInfo<Case>& test) {
  return test.param.name;
}

StreamParams ResidualsOnly(float alpha, int frameLength = 64) {
  StreamParams p;
  p.frameLength = frameLength;
  p.alpha = alpha;
  return p;
}

// Coefficients designed on each block's own samples, as an encoder would.
std::vector<std::vector<std::int16_t>> BlockLars(const Samples& signal, int blockLength, int order, int scale) {
  std::vector<std::vector<std::int16_t>> lars;
  for (std::size_t from = 0; from < signal.size(); from += static_cast<std::size_t>(blockLength)) {
    const std::size_t to = std::min(signal.size(), from + static_cast<std::size_t>(blockLength));
    lars.push_back(decoder_testing::QuantisedLars(Samples(signal.begin() + static_cast<std::ptrdiff_t>(from),
                                                          signal.begin() + static_cast<std::ptrdiff_t>(to)),
                                                  order, scale));
  }
  return lars;
}

// ---------------------------------------------------------------------------
// Rice values.

struct ValueCase {
  const char* name;
  std::vector<int> bits;  // in stream order
  int frameLength;
  Samples expected;
};

class RiceValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(RiceValues, DecodeFromBits) {
  const ValueCase& c = GetParam();
  BitWriter w;
  for (int b : c.bits) w.PutBit(static_cast<std::uint32_t>(b));
  StreamFile f(w.words, ResidualsOnly(1.0f, c.frameLength), 4096);
  Samples values(64);
  const std::int64_t got = wavein::ReadRiceValues(f.in, values.data(), 64);
  values.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(values, c.expected);
  // The zero padding after the last value is a run that never closes.
  EXPECT_EQ(f.in.position, f.in.fillWords);
  EXPECT_EQ(wavein::ReadRiceValues(f.in, values.data(), 64), 0);
}

std::vector<int> Concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RiceValues,
    ::testing::Values(
        // parameter 2 (0,1,0,0), then low bits 1,0 and unary 0,1: u = 5
        ValueCase{"k2_bits_1001_is_minus3", {0, 1, 0, 0, 1, 0, 0, 1}, 1, {-3}},
        ValueCase{"k0_one_bit_is_0", {0, 0, 0, 0, 1}, 1, {0}},
        // Frame of ten zeros (14 bits), then parameter 5 (1,0,1,0) in bits 14, 15
        // and 0, 1 of the next word; u = 37 (low 1,0,1,0,0, unary 0,1) is -19.
        ValueCase{"parameter_split_across_words",
                  Concat({{0, 0, 0, 0}, std::vector<int>(10, 1), {1, 0, 1, 0}, {1, 0, 1, 0, 0, 0, 1}}),
                  10,
                  Samples{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -19}},
        // Frames of two: parameter 1, u = 3 and 0; the next parameter 3 follows at once, u = 9.
        ValueCase{"parameter_follows_frame", {1, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 1, 0, 0, 0, 1}, 2, {-2, 0, -5}},
        // Parameter 15: u = 65535 has 15 low ones and one zero of unary, across a word.
        ValueCase{"k15_largest", Concat({{1, 1, 1, 1}, std::vector<int>(15, 1), {0, 1}, std::vector<int>(15, 0), {1}}),
                  4, {-32768, 0}}),
    NameOf<ValueCase>);

// The fast decoder against the careful one on random streams, in runs of
// random length, down to the same values and the same stream position.
TEST(RiceValues, FastDecoderMatchesCareful) {
  std::mt19937 random(12345);
  for (int trial = 0; trial < 24; ++trial) {
    const int capacity = trial % 2 == 0 ? 4096 : 48;
    // Sparse ones make long unary runs, some longer than the loaded bits.
    const int density = trial % 3;
    std::vector<std::uint16_t> words(3000 + random() % 3000);
    for (auto& w : words) {
      w = static_cast<std::uint16_t>(random());
      if (density == 1) w &= static_cast<std::uint16_t>(random() & random());
      if (density == 2 && random() % 8 != 0) w = 0;
    }
    StreamParams p = ResidualsOnly(1.0f, 1 + static_cast<int>(random() % 50));
    StreamFile fast(words, p, capacity, 3);
    StreamFile careful(words, p, capacity, 3);
    Samples a(1024), b(1024);
    for (int call = 0;; ++call) {
      const auto n = static_cast<std::int64_t>(1 + random() % 1100);
      const std::int64_t got = wavein::ReadRiceValues(fast.in, a.data(), n);
      ASSERT_EQ(wavein::ReadRiceValuesCarefully(careful.in, b.data(), n), got) << "trial " << trial;
      ASSERT_TRUE(std::equal(a.begin(), a.begin() + got, b.begin())) << "trial " << trial << " call " << call;
      ASSERT_EQ(fast.in.position, careful.in.position);
      ASSERT_EQ(fast.in.bitPosition, careful.in.bitPosition);
      ASSERT_EQ(fast.in.riceFrameIndex, careful.in.riceFrameIndex);
      ASSERT_LE(fast.in.position, fast.in.fillWords);
      if (got == 0) break;
    }
    EXPECT_TRUE(fast.Consumed());
  }
}

// A value whose unary run is longer than the whole window (k = 0, u = 2000:
// 125 words of zeros in a 48-word buffer) is still read, and so is what follows.
TEST(RiceValues, ValueLongerThanWindow) {
  BitWriter w;
  w.Put(0, 4);
  w.PutValue(2000, 0);
  w.PutValue(10, 0);
  w.PutValue(5, 0);
  for (bool careful : {false, true}) {
    StreamFile f(w.words, ResidualsOnly(1.0f, 3), 48, 5);
    Samples values(12);
    Samples all;
    for (;;) {
      const std::int64_t got = careful ? wavein::ReadRiceValuesCarefully(f.in, values.data(), 12)
                                       : wavein::ReadRiceValues(f.in, values.data(), 12);
      if (got == 0) break;
      all.insert(all.end(), values.begin(), values.begin() + got);
    }
    EXPECT_EQ(all, (Samples{1000, 5, -3}));
  }
}

// A record whose maxRun leaves no room to slide the window (half the
// buffer), on frames of exactly two words: runs of maxRun values end exactly
// at the end of the buffer, and the next run must read on from the file.
TEST(RiceValues, WindowThatCannotSlide) {
  BitWriter w;
  Samples expected;
  for (int i = 0; i < 200; ++i) {
    w.Put(15, 4);
    w.PutValue((12u << 15) + 2u * static_cast<std::uint32_t>(i), 15);  // 4 + 15 + 13 bits; i in 16 bits
    expected.push_back(static_cast<std::int16_t>(i));
  }
  ASSERT_EQ(w.words.size(), 400u);
  StreamFile f(w.words, ResidualsOnly(1.0f, 1), 48);
  f.in.maxRun = 24;
  Samples values(24), all;
  std::int64_t got;
  while ((got = wavein::ReadRiceValues(f.in, values.data(), 24)) > 0) all.insert(all.end(), values.begin(), values.begin() + got);
  EXPECT_EQ(all, expected);
}

// A run of zeros to the end of a file several windows long: the values
// before it are delivered, the rest of the file is consumed, and the decoder
// neither hangs nor reads past the data.
TEST(RiceValues, RunThatNeverEndsEndsTheData) {
  BitWriter w;
  w.Put(3, 4);
  w.PutValue(6, 3);
  w.PutValue(9, 3);
  std::vector<std::uint16_t> words = w.words;
  words.resize(words.size() + 600, 0);
  StreamFile f(words, ResidualsOnly(1.0f, 1000), 48);
  EXPECT_EQ(f.Decode(1000), (Samples{3, -2}));  // running sum of 3, -5
  EXPECT_TRUE(f.Consumed());
}

// ---------------------------------------------------------------------------
// Synthesis.

struct SynthesisCase {
  const char* name;
  int order;
  int blockLength;
  float alpha;
  int logAreaScale;
  std::vector<Samples> coefficients;  // per block
  Samples residuals;
  Samples expected;
};

class Synthesis : public ::testing::TestWithParam<SynthesisCase> {};

TEST_P(Synthesis, GivesSamples) {
  const SynthesisCase& c = GetParam();
  BitWriter w;
  w.Put(6, 4);  // one frame, k = 6
  std::size_t r = 0;
  for (std::size_t block = 0; r < c.residuals.size(); ++block) {
    if (c.order > 0) {
      for (std::int16_t v : c.coefficients[block]) w.PutValue(decoder_testing::Unsigned(v), 6);
    }
    for (int i = 0; (c.order == 0 || i < c.blockLength) && r < c.residuals.size(); ++i) {
      w.PutValue(decoder_testing::Unsigned(c.residuals[r++]), 6);
    }
  }
  StreamParams p;
  p.frameLength = 10000;
  p.order = c.order;
  p.blockLength = c.blockLength;
  p.alpha = c.alpha;
  p.logAreaScale = c.logAreaScale;
  StreamFile f(w.words, p, 4096);
  EXPECT_EQ(f.Decode(100), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Synthesis,
    ::testing::Values(
        // Round(-5) = -5, Round(-2.5) = -2.
        SynthesisCase{"alpha_half", 0, 0, 0.5f, 8, {}, {10, 0, 0}, {10, 5, 2}},
        SynthesisCase{"alpha_1_wraps", 0, 0, 1.0f, 8, {}, {32767, 1, -1, -32768}, {32767, -32768, 32767, -1}},
        // Within 1/32768 of 1 the sum is of integers; just outside, of reals.
        SynthesisCase{"alpha_near_1_sums_integers", 0, 0, 0.99998f, 8, {}, {30000, 0}, {30000, 30000}},
        SynthesisCase{"alpha_0_9999_uses_reals", 0, 0, 0.9999f, 8, {}, {30000, 0}, {30000, 29997}},
        // The edges, 16384 alpha = 16383.5 and 16384.5, round to the even 16384;
        // one single step beyond either, the sum is of reals.
        SynthesisCase{"alpha_lower_edge_sums_integers", 0, 0, 1.0f - 0x1p-15f, 8, {}, {30000, 0}, {30000, 30000}},
        SynthesisCase{"alpha_upper_edge_sums_integers", 0, 0, 1.0f + 0x1p-15f, 8, {}, {30000, 0}, {30000, 30000}},
        SynthesisCase{"alpha_below_lower_edge_uses_reals", 0, 0, 1.0f - 0x1p-15f - 0x1p-24f, 8, {}, {30000, 0},
                      {30000, 29999}},
        SynthesisCase{"alpha_above_upper_edge_uses_reals", 0, 0, 1.0f + 0x1p-15f + 0x1p-23f, 8, {}, {30000, 0},
                      {30000, 30001}},
        // A corrupt alpha rounds out of 32 bits: the term is -2^31, whose low 16 bits are 0.
        SynthesisCase{"alpha_out_of_range", 0, 0, 1e30f, 8, {}, {1, 0, 5}, {1, 0, 5}},
        // A zero log area ratio gives a zero predictor: the de-emphasis alone.
        SynthesisCase{"order1_zero_coefficient", 1, 3, 0.5f, 8, {{0}}, {10, 0, 0}, {10, 5, 2}},
        // L = 8/8 = 1: k = a1 = 1/3 as a single real. y2 = 3 - Round(a1*100 - 50) = 20,
        // g2 = 20 - 50, y3 = -1 - Round(a1*(-30) - 10) = 19.
        SynthesisCase{"order1_one_third", 1, 3, 0.5f, 8, {{8}}, {100, 3, -1}, {100, 20, 19}},
        SynthesisCase{"history_runs_across_blocks", 1, 2, 0.5f, 8, {{8}, {8}}, {100, 3, -1}, {100, 20, 19}},
        // Q = 16 halves the ratio: 2^0.5 gives k = 0.17157288; y2 = 0 - Round(17.157 - 50) = 33.
        SynthesisCase{"order1_scale_16", 1, 3, 0.5f, 16, {{8}}, {100, 0}, {100, 33}}),
    NameOf<SynthesisCase>);

// The predictor's sum is extended and runs from the most recent value back:
// a record mid-stream, its predictor and history set by hand, one residual 0.
struct SumCase {
  const char* name;
  std::vector<float> predictor;  // a1 ...
  std::vector<float> history;    // g1 (most recent) ...
  float state;                   // the de-emphasis term, added last
  std::int16_t expected;         // 0 - Round(s), low 16 bits
};

// Order 64: the given leading coefficients (the rest 1) over the given most
// recent history values (the older ones 0).
SumCase Wide(const char* name, std::vector<float> predictor, std::vector<float> history, float state,
             std::int16_t expected) {
  predictor.resize(wavein::max_predictor_order, 1.0f);
  history.resize(wavein::max_predictor_order, 0.0f);
  return {name, std::move(predictor), std::move(history), state, expected};
}

std::vector<float> Repeated(std::vector<float> head, std::size_t count, float value) {
  head.insert(head.end(), count, value);
  return head;
}

class ExtendedSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(ExtendedSum, RoundsTheExtendedSum) {
  const SumCase& c = GetParam();
  BitWriter w;
  w.Put(0, 4);
  w.PutBit(1);
  StreamParams p;
  p.frameLength = 10;
  p.order = static_cast<int>(c.predictor.size());
  p.blockLength = 1;
  StreamFile f(w.words, p, 4096);
  f.in.coefficientsRead = p.order;
  for (int j = 1; j <= p.order; ++j) {
    f.in.predictor[j] = c.predictor[static_cast<std::size_t>(j - 1)];
    f.in.history[j] = c.history[static_cast<std::size_t>(j - 1)];
  }
  f.in.emphasisState = c.state;
  std::int16_t y = 99;
  ASSERT_EQ(wavein::DecodeCompressed(f.in, &y, 1), 1);
  EXPECT_EQ(y, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtendedSum,
    ::testing::Values(
        // 2^30 + 0.5 + 2^-24 rounds up to 2^30 + 1; a double sum would lose the
        // 2^-24 and round the half to the even 2^30.
        SumCase{"keeps_64_bits", {1.0f, 1.0f}, {0x1p30f, 0.5f + 0x1p-24f}, 0.0f, -1},
        // 1 + 2^120 loses the 1 before -2^120 comes; the other order would keep it.
        SumCase{"adds_in_order", {1.0f, 1.0f, 1.0f}, {1.0f, 0x1p120f, -0x1p120f}, 0.0f, 0},
        // 2^28 + 0.5 + 2^-23 + 2^-47: within a double's error of a half.
        SumCase{"near_half", {1.0f, 1.0f + 0x1p-23f}, {0x1p28f, 0.5f + 0x1p-24f}, 0.0f, -1},
        // Order 64. Sums a double cannot hold, one bit past a half either way,
        // whole or spread over many small terms.
        Wide("order64_just_above_half", {}, {1000.0f, 0.5f, 0x1p-45f}, 0.0f, -1001),
        Wide("order64_just_below_half", {}, {1001.0f, 0.5f, -0x1p-45f}, 0.0f, -1001),
        Wide("order64_spread_below_half", {}, Repeated({1001.0f, 0.5f}, 32, -0x1p-50f), 0.0f, -1001),
        Wide("order64_state_past_half", {}, {1000.0f, 0.5f}, 0x1p-46f, -1001),
        // Exact halves go to the even integer, the de-emphasis term included.
        Wide("order64_halves_to_even", {}, {1000.0f, 0.25f, 0.25f}, 0.0f, -1000),
        Wide("order64_negative_half_to_even", {}, {-3.0f}, 0.5f, 2),
        // Near a half but farther than any rounding error can reach.
        Wide("order64_clearly_below_half", {}, {1000.0f, 0.5f, -0x1p-20f}, 0.0f, -1000),
        // 2^40 - 2^40 cancels before 0.5 + 2^-30 comes; oldest first, the 2^-30
        // would be lost beside 2^40.
        Wide("order64_cancels_in_order", {0x1p20f, -0x1p20f}, {0x1p20f, 0x1p20f, 0.5f, 0x1p-30f}, 0.0f, -1),
        // The largest step-up coefficients of order 64 (about 1.8e18) over
        // full-scale history: the sum is beyond 32 bits, the integer indefinite.
        Wide("order64_beyond_32_bits", {1.8e18f, -1.8e18f}, {98304.0f, -98304.0f}, 0.0f, 0)),
    NameOf<SumCase>);

// Long runs against the sum written out plainly (extended, most recent value
// first), with predictors and de-emphasis that put many sums on or near halves.
TEST(ExtendedSum, LongRunsMatchThePlainSum) {
  std::mt19937 random(777);
  for (int trial = 0; trial < 12; ++trial) {
    const int order = 1 + static_cast<int>(random() % 40);
    const float alpha = trial % 3 == 0 ? 0.5f : trial % 3 == 1 ? 0.75f : 0.9f;
    float predictor[wavein::max_predictor_order + 1] = {};
    for (int j = 1; j <= order; ++j) {
      // Few significant bits (many exact halves) or a full single.
      predictor[j] = trial % 2 == 0 ? static_cast<float>(static_cast<int>(random() % 9) - 4) / 8.0f
                                    : static_cast<float>(static_cast<int>(random() % 20001) - 10000) / 7919.0f;
    }
    BitWriter w;
    Samples residuals(3000);
    w.Put(15, 4);
    for (auto& e : residuals) {
      e = static_cast<std::int16_t>(random());
      w.PutValue(decoder_testing::Unsigned(e), 15);
    }
    StreamParams p;
    p.frameLength = 100000;
    p.order = order;
    p.blockLength = 100000;
    p.alpha = alpha;
    StreamFile f(w.words, p, 4096);
    f.in.coefficientsRead = order;
    std::copy(std::begin(predictor), std::end(predictor), std::begin(f.in.predictor));
    const Samples decoded = f.Decode(1000);
    ASSERT_EQ(decoded.size(), residuals.size());

    std::vector<float> g(static_cast<std::size_t>(order), 0.0f);  // g[0] the most recent
    float state = 0.0f;
    for (std::size_t n = 0; n < residuals.size(); ++n) {
      long double s = 0.0L;
      for (int j = 1; j <= order; ++j) s += static_cast<long double>(predictor[j]) * g[static_cast<std::size_t>(j - 1)];
      s += state;
      const std::int16_t y = decoder_testing::Wrap(residuals[n] - decoder_testing::RoundEven(s));
      ASSERT_EQ(decoded[n], y) << "trial " << trial << " sample " << n;
      g.insert(g.begin(), static_cast<float>(y) + state);
      g.pop_back();
      state = -alpha * static_cast<float>(y);
    }
  }
}

// Nearest, halves to even; outside 32 bits the integer indefinite.
std::int32_t PlainRound(long double x) {
  const long double r = std::nearbyint(x);
  if (!(r >= -2147483648.0L && r <= 2147483647.0L)) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// e - r, low 16 bits.
std::int16_t WrapDifference(std::int16_t e, std::int32_t r) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(e) - static_cast<std::uint32_t>(r)));
}

// The decoder written out plainly from the format's description, one stream
// value at a time: the step-up recursion and the predictor's sum in extended
// precision, in order, with nothing taken faster.
class PlainDecoder {
 public:
  PlainDecoder(int order, int blockLength, float alpha, int scale)
      : order_(order), blockLength_(blockLength), alpha_(alpha), scale_(scale) {}

  // Takes the next value of the stream; true when it made a sample.
  bool Take(std::int16_t value, std::int16_t& sample) {
    if (read_ < order_) {
      c_[++read_] = value;
      if (read_ == order_) SetPredictor();
      return false;
    }
    long double s = 0.0L;
    for (int j = 1; j <= order_; ++j) s += static_cast<long double>(a_[j]) * g_[j];
    s += state_;
    const std::int16_t y = WrapDifference(value, PlainRound(s));
    for (int j = order_; j > 1; --j) g_[j] = g_[j - 1];
    g_[1] = static_cast<float>(y) + state_;
    state_ = -alpha_ * static_cast<float>(y);
    if (++index_ == blockLength_) index_ = read_ = 0;
    sample = y;
    return true;
  }

 private:
  void SetPredictor() {
    float* p = a_;
    for (int i = 1; i <= order_; ++i) p[i] = static_cast<float>(static_cast<long double>(c_[i]) / scale_);
    p[0] = 1.0f;
    for (int i = 1; i <= order_; ++i) {
      const long double A = std::exp(static_cast<long double>(p[i]) * std::numbers::ln2_v<long double>);
      const long double k = (A - 1.0L) / (A + 1.0L);
      for (int j = 1; j <= i / 2; ++j) {
        const float t = static_cast<float>(k * p[i - j] + p[j]);
        const float u = static_cast<float>(k * p[j] + p[i - j]);
        p[i - j] = u;
        p[j] = t;
      }
      p[i] = static_cast<float>(k);
    }
  }

  int order_, blockLength_;
  float alpha_;
  int scale_;
  int read_ = 0, index_ = 0;
  std::int16_t c_[wavein::max_predictor_order + 1] = {};
  float a_[wavein::max_predictor_order + 1] = {};
  float g_[wavein::max_predictor_order + 1] = {};  // g_[1] the most recent
  float state_ = 0.0f;
};

// Values in Rice frames of `frameLength`, each with its cheapest parameter.
std::vector<std::uint16_t> FramedValues(const Samples& values, std::size_t frameLength) {
  BitWriter w;
  for (std::size_t from = 0; from < values.size(); from += frameLength) {
    const std::size_t to = std::min(values.size(), from + frameLength);
    const int k = decoder_testing::CheapestParameter(values, from, to);
    w.Put(static_cast<std::uint32_t>(k), 4);
    for (std::size_t i = from; i < to; ++i) w.PutValue(decoder_testing::Unsigned(values[i]), k);
  }
  return w.words;
}

// Many blocks of high order against the plain decoder: coefficients from
// mild to reflection coefficients near and at +-1 (predictor terms up to
// ~1e18 that cancel), residuals from none to full scale, so that the history
// runs from tiny to full-scale values and back, and the sums from certainly
// rounded to exact halves and far beyond 32 bits.
TEST(ExtendedSum, HighOrderBlocksMatchThePlainDecoder) {
  std::mt19937 random(4242);
  const int orders[] = {32, 64, 32, 64, 63, 2, 5, 1};
  const float alphas[] = {0.9375f, 0.5f, 1.0f, -0.7f, 0.0f, 0.97f};
  const int scales[] = {8, 3, 64, -8, 1};
  const std::size_t frames[] = {1000, 1, 13, 64};
  auto uniform = [&](int lo, int hi) { return lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)); };
  for (int trial = 0; trial < 48; ++trial) {
    const int order = orders[trial % 8];
    const int blockLength = uniform(1, 300);
    const float alpha = alphas[trial % 6];
    const int scale = scales[trial % 5];
    const int q = std::abs(scale);
    Samples values;
    for (int block = 0; block < 16; ++block) {
      const int kind = uniform(0, 4);
      for (int i = 0; i < order; ++i) {
        const int coefficientKind = kind == 4 ? uniform(0, 3) : kind;
        const int sign = uniform(0, 1) == 0 ? 1 : -1;
        int c = 0;
        switch (coefficientKind) {
          case 0: c = uniform(-q, q); break;                                 // |k| up to 1/3
          case 1: c = sign * (q * uniform(6, 20) + uniform(-q / 2, q / 2)); break;  // k near +-1
          case 2: c = sign * 32767; break;                                    // k = +-1
          case 3: c = uniform(0, 7) == 0 ? sign * q * uniform(1, 12) : 0; break;   // sparse
        }
        values.push_back(static_cast<std::int16_t>(std::clamp(c, -32768, 32767)));
      }
      const int amplitude = std::array{0, 1, 50, 3000, 32767}[static_cast<std::size_t>(uniform(0, 4))];
      for (int i = 0; i < blockLength; ++i) values.push_back(static_cast<std::int16_t>(uniform(-amplitude, amplitude)));
    }
    StreamParams p;
    p.frameLength = static_cast<int>(frames[static_cast<std::size_t>(trial) % 4]);
    p.order = order;
    p.blockLength = blockLength;
    p.alpha = alpha;
    p.logAreaScale = scale;
    StreamFile f(FramedValues(values, frames[static_cast<std::size_t>(trial) % 4]), p, 4096);
    const Samples decoded = f.Decode(trial % 3 == 0 ? 7 : 1000);

    PlainDecoder plain(order, blockLength, alpha, scale);
    Samples expected;
    for (std::int16_t v : values) {
      std::int16_t y;
      if (plain.Take(v, y)) expected.push_back(y);
    }
    ASSERT_EQ(decoded.size(), expected.size()) << "trial " << trial;
    const auto differs = std::mismatch(decoded.begin(), decoded.end(), expected.begin());
    EXPECT_TRUE(differs.first == decoded.end())
        << "trial " << trial << " (order " << order << ") sample " << (differs.first - decoded.begin()) << ": "
        << *differs.first << " instead of " << *differs.second;
  }
}

// Order 0 against the plain decoder: alphas inside, at and beyond the bound
// of the single-real path (|alpha| 64), residuals up to full scale so that
// samples wrap, in calls of 7 and of 1000 samples.
TEST(Synthesis, ResidualsOnlyMatchThePlainDecoder) {
  std::mt19937 random(2020);
  const float alphas[] = {0.9f, 0.5f, -0.7f, 0.0f, 1.5f, -2.0f, 63.99f, 64.0f, -64.0f, 64.01f, 1000.0f, 1e30f};
  for (float alpha : alphas) {
    for (int amplitude : {3000, 32767}) {
      Samples values(5000);
      for (auto& v : values) v = static_cast<std::int16_t>(static_cast<int>(random() % (2u * amplitude + 1)) - amplitude);
      StreamParams p;
      p.frameLength = 64;
      p.alpha = alpha;
      for (std::int64_t callSize : {std::int64_t{7}, std::int64_t{1000}}) {
        StreamFile f(FramedValues(values, 64), p, 4096);
        const Samples decoded = f.Decode(callSize);
        PlainDecoder plain(0, 0, alpha, 8);
        Samples expected;
        for (std::int16_t v : values) {
          std::int16_t y;
          if (plain.Take(v, y)) expected.push_back(y);
        }
        ASSERT_EQ(decoded.size(), expected.size()) << "alpha " << alpha;
        const auto differs = std::mismatch(decoded.begin(), decoded.end(), expected.begin());
        EXPECT_TRUE(differs.first == decoded.end())
            << "alpha " << alpha << ", amplitude " << amplitude << ", calls of " << callSize << ": sample "
            << (differs.first - decoded.begin()) << " is " << *differs.first << " instead of " << *differs.second;
      }
    }
  }
}

// Sums built to land on or next to a half (from 2^-1 down to 2^-64 away)
// out of large terms that cancel, at every scale from tiny terms to terms
// far beyond the result, against the plain extended sum in order. The exact
// target is met by up to six carrier terms placed among the others; the
// extended chain then rounds as it will, and the decoder must round alike.
TEST(ExtendedSum, NearHalfSumsMatchThePlainSum) {
  using Exact = __int128;  // units of 2^-64
  std::mt19937_64 random(99);
  auto uniform = [&](int lo, int hi) {
    return static_cast<int>(lo + static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(std::int64_t{hi} - lo + 1)));
  };
  auto units = [](float v) { return static_cast<Exact>(std::ldexp(static_cast<long double>(v), 64)); };
  const int cases = 4000;
  BitWriter w;
  w.Put(0, 4);
  for (int i = 0; i < cases; ++i) w.PutBit(1);  // residuals 0
  StreamParams p;
  p.frameLength = cases;
  p.order = wavein::max_predictor_order;
  p.blockLength = cases;
  StreamFile f(w.words, p, 4096);
  for (int c = 0; c < cases; ++c) {
    const int order = c % 3 == 0 ? 64 : c % 3 == 1 ? 32 : uniform(8, 64);
    f.in.predictorOrder = order;
    f.in.coefficientsRead = order;
    // Products of 48 bits scaled to 2^-64 ... 2^54 at most; every other case
    // like a real predictor (|a| below 2^6, |g| below 2^17) with products
    // below 2^8, where the sums are small enough for a double to settle most.
    const bool realistic = c % 2 == 0;
    const int level = realistic ? uniform(-64, -40) : uniform(-64, 6);
    float* a = f.in.predictor;
    float* g = f.in.history;
    Exact sum = 0;
    std::vector<int> positions(static_cast<std::size_t>(order));
    for (int j = 1; j <= order; ++j) {
      const int scale = uniform(std::max(-64, level - 30), level);
      const int ea = realistic ? uniform(scale + 7, -18) : uniform(-40, 30);
      const auto ma = static_cast<float>(uniform(1, (1 << 24) - 1) * (uniform(0, 1) ? 1 : -1));
      const auto mg = static_cast<float>(uniform(1, (1 << 24) - 1) * (uniform(0, 1) ? 1 : -1));
      a[j] = std::ldexp(ma, ea);
      g[j] = std::ldexp(mg, scale - ea);
      sum += static_cast<Exact>(ma) * static_cast<Exact>(mg) * (Exact{1} << (scale + 64));
      positions[static_cast<std::size_t>(j - 1)] = j;
    }
    f.in.emphasisState = static_cast<float>(uniform(-32768, 32767)) * -0.9375f;
    sum += units(f.in.emphasisState);
    // The target: an integer, or an integer and a half, give or take 2^-d.
    const int whole = c % 7 == 0 ? uniform(-(1 << 30), 1 << 30) : uniform(-40000, 40000);
    Exact target = static_cast<Exact>(whole) << 64;
    if (c % 5 != 0) target += Exact{1} << 63;
    if (c % 4 != 0) target += (uniform(0, 1) ? 1 : -1) * (Exact{1} << (64 - uniform(1, 64)));
    // Carriers of the difference: unit coefficients over its leading bits, in
    // random places among the terms.
    std::shuffle(positions.begin(), positions.end(), random);
    for (int k = 0; k < 6; ++k) {
      const int j = positions[static_cast<std::size_t>(k)];
      sum -= static_cast<Exact>(static_cast<long double>(a[j]) * g[j] * 0x1p64L);
    }
    for (int k = 0; k < 6; ++k) {
      const int j = positions[static_cast<std::size_t>(k)];
      const Exact rest = target - sum;
      a[j] = 1.0f;
      g[j] = static_cast<float>(std::ldexp(static_cast<long double>(rest), -64));
      sum += units(g[j]);
    }
    ASSERT_TRUE(sum == target) << "case " << c;
    long double s = 0.0L;
    for (int j = 1; j <= order; ++j) s += static_cast<long double>(a[j]) * g[j];
    s += f.in.emphasisState;
    const std::int16_t expected = WrapDifference(0, PlainRound(s));
    std::int16_t y = 99;
    ASSERT_EQ(wavein::DecodeCompressed(f.in, &y, 1), 1);
    ASSERT_EQ(y, expected) << "case " << c << " (order " << order << ", level " << level << ")";
  }
}

TEST(LarToPredictor, StepUpFromReflectionCoefficients) {
  float p[11] = {};
  const double lars[11] = {0, 1.5, -0.75, 0.4, 2.25, -1.0, 0.125, 0.6, -0.3, 0.05, -2.0};
  for (int i = 1; i <= 10; ++i) p[i] = static_cast<float>(lars[i]);
  wavein::LarToPredictor(p, 10);
  // The recursion in double.
  double a[11] = {1.0};
  for (int i = 1; i <= 10; ++i) {
    const double k = (std::exp2(lars[i]) - 1.0) / (std::exp2(lars[i]) + 1.0);
    double next[11];
    std::copy(a, a + 11, next);
    for (int j = 1; j < i; ++j) next[j] = a[j] + k * a[i - j];
    next[i] = k;
    std::copy(next, next + 11, a);
  }
  EXPECT_EQ(p[0], 1.0f);
  for (int i = 1; i <= 10; ++i) EXPECT_NEAR(p[i], a[i], 1e-5) << i;
}

// ---------------------------------------------------------------------------
// Round trips through the test encoder.

struct RoundTrip {
  const char* name;
  Samples signal;
  StreamParams params;
};

Samples WrappingRamp() {
  Samples s = decoder_testing::ToneSignal(5000, 30000, 7);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(s[i] + static_cast<int>(i) * 613));
  }
  s[100] = 32767;  // then 32767 + 1
  s[101] = -32768;
  return s;
}

StreamParams Predictive(const Samples& signal, int order, int blockLength, int frameLength, float alpha, int scale,
                        std::vector<int> parameters = {}) {
  StreamParams p;
  p.order = order;
  p.blockLength = blockLength;
  p.frameLength = frameLength;
  p.alpha = alpha;
  p.logAreaScale = scale;
  p.coefficients = BlockLars(signal, blockLength, order, scale);
  p.parameters = std::move(parameters);
  return p;
}

std::vector<RoundTrip> RoundTrips() {
  const Samples tone = decoder_testing::ToneSignal(6000, 12000, 99);
  const Samples quiet = decoder_testing::ToneSignal(3000, 300, 5);
  std::vector<RoundTrip> cases;
  cases.push_back({"order0_alpha1_wraps", WrappingRamp(), ResidualsOnly(1.0f, 100)});
  cases.push_back({"order0_alpha_half", tone, ResidualsOnly(0.5f, 77)});
  cases.push_back({"order0_alpha_0_9", tone, ResidualsOnly(0.9f, 1)});
  // Frames of 37 and 100 values run across the blocks' edges, so the
  // parameter changes inside blocks.
  cases.push_back({"order1", tone, Predictive(tone, 1, 300, 37, 0.9375f, 8)});
  cases.push_back({"order8", tone, Predictive(tone, 8, 256, 100, 0.9f, 8)});
  cases.push_back({"order32", tone, Predictive(tone, 32, 1000, 61, 0.97f, 16)});
  cases.push_back({"order8_alpha1_short_blocks", quiet, Predictive(quiet, 8, 5, 3, 1.0f, 4)});
  // k from 0 to 15 in turn: long unary runs and long low parts.
  cases.push_back({"order8_every_parameter", quiet,
                   Predictive(quiet, 8, 200, 29, 0.8f, 8, {0, 15, 1, 14, 2, 7, 3, 11, 4, 5, 6, 8, 9, 10, 12, 13})});
  return cases;
}

class Roundtrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Roundtrip, DecodesToTheSamples) {
  const RoundTrip& c = GetParam();
  const auto encoded = Encode(c.signal, c.params);
  // The reader's 8192-byte buffer behind a 1024-byte header, and a small
  // buffer that slides its window every few values.
  for (int capacity : {4096, 48}) {
    for (std::int64_t callSize : {std::int64_t{100000}, std::int64_t{1}, std::int64_t{7}, std::int64_t{1000}}) {
      StreamFile f(encoded.words, c.params, capacity, capacity == 4096 ? 512 : 5, callSize == 7);
      const Samples decoded = f.Decode(callSize);
      ASSERT_EQ(decoded.size(), c.signal.size()) << "capacity " << capacity << " calls of " << callSize;
      EXPECT_EQ(decoded, c.signal) << "capacity " << capacity << " calls of " << callSize;
      EXPECT_TRUE(f.Consumed());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Encoded, Roundtrip, ::testing::ValuesIn(RoundTrips()),
                         NameOf<RoundTrip>);

// A stream cut short delivers the samples whose residuals are complete.
TEST(Roundtrip, LastValueCutByTheEnd) {
  const Samples tone = decoder_testing::ToneSignal(2500, 9000, 3);
  const StreamParams p = Predictive(tone, 8, 256, 100, 0.9f, 8, {2});  // small k: long last values
  auto encoded = Encode(tone, p);
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
    std::vector<std::uint16_t> words(encoded.words.begin(), encoded.words.end() - static_cast<std::ptrdiff_t>(cut));
    const auto whole = static_cast<std::size_t>(
        std::count_if(encoded.sampleEnds.begin(), encoded.sampleEnds.end(),
                      [&](std::int64_t end) { return end <= static_cast<std::int64_t>(words.size()) * 16; }));
    ASSERT_LT(whole, tone.size());
    StreamFile f(words, p, 48, 1);
    const Samples decoded = f.Decode(7);
    EXPECT_EQ(decoded, Samples(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(whole))) << "cut " << cut;
    EXPECT_TRUE(f.Consumed());
  }
}

// Block length 0 with an order above 0: every block is coefficients only,
// no samples come, and the stream is consumed to its end.
TEST(Roundtrip, BlockLengthZeroConsumesTheStream) {
  BitWriter w;
  w.Put(4, 4);
  for (int i = 0; i < 900; ++i) w.PutValue(decoder_testing::Unsigned(static_cast<std::int16_t>(i % 13 - 6)), 4);
  StreamParams p;
  p.frameLength = 50;
  p.order = 3;
  p.blockLength = 0;
  StreamFile f(w.words, p, 48, 2);
  EXPECT_TRUE(f.Decode(1000).empty());
  EXPECT_TRUE(f.Consumed());
}

}  // namespace
