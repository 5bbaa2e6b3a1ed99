// Compressed sample data: Rice-coded values that are either the samples'
// differences or the residuals of a predictor whose coefficients come with
// every block as quantised log area ratios, all behind a first-order
// de-emphasis.
//
// The arithmetic follows the numeric coprocessor the files were made with, so
// that a file decodes to the same samples everywhere: values that are stored
// are single reals, the predictor's sum is extended and added in a fixed
// order, rounding is to nearest with halves to even. The module is built
// without FMA contraction and without fast-math; either would change results.

#include "decoder.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/files.h"

namespace wavein {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the buffer holds the file's little-endian words as read");
static_assert(FLT_EVAL_METHOD == 0, "double arithmetic must round to double");

// Stream bits loaded from the buffer and not yet taken, the next one lowest.
// Bits above `count` are always zero, so `bits` == 0 means that no one bit
// is loaded.
struct BitReader {
  const std::uint16_t* words;
  std::int64_t next;  // buffer index of the next word to load
  std::int64_t end;   // words of data in the buffer
  std::uint64_t bits;
  int count;
};

BitReader StartReader(const WaveInFile& in) {
  BitReader r{reinterpret_cast<const std::uint16_t*>(in.buffer), in.position, in.fillWords, 0, 0};
  if (r.next >= 0 && r.next < r.end) {
    const int skip = in.bitPosition & 15;
    r.bits = r.words[r.next++] >> skip;
    r.count = 16 - skip;
  }
  return r;
}

void StoreReader(const BitReader& r, WaveInFile& in) {
  const std::int64_t bit = r.next * 16 - r.count;
  in.position = bit >> 4;
  in.bitPosition = static_cast<int>(bit & 15);
}

void Take(BitReader& r, int n) {
  r.bits >>= n;
  r.count -= n;
}

// The end of the data: a value cut off there is dropped, and nothing of the
// stream is left to read, so a run of zeros that never closes ends the data
// instead of being retried.
void ConsumeToEnd(BitReader& r) {
  r.bits = 0;
  r.count = 0;
  r.next = r.end;
}

std::int16_t SignedValue(std::uint32_t u) {
  // 0, 1, 2, 3, 4 ... stand for 0, -1, 1, -2, 2 ...
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((u >> 1) ^ (0u - (u & 1u))));
}

// The window: once the decoder is within 2 x maxRun words of the end of a
// full buffer, those words move to the front and the file's next words are
// read behind them, so a run of maxRun values always has at least two words
// per value ahead of it while the file lasts.
void SlideWindow(WaveInFile& in) {
  const int keep = 2 * in.maxRun;
  const int drop = in.capacityWords - keep;
  if (drop <= 0 || in.position < drop || in.fillWords != in.capacityWords ||
      !platform::is_open(in.file)) {
    return;
  }
  std::memmove(in.buffer, in.buffer + drop, static_cast<std::size_t>(keep) * 2);
  in.position -= drop;
  in.bufferStartWord += static_cast<std::uint64_t>(drop);
  in.fillWords = keep;
  const std::size_t bytes = platform::read_bytes(in.file, in.buffer + keep, static_cast<std::size_t>(drop) * 2);
  in.fillWords += static_cast<int>(bytes / 2);
}

// The window step before a run of values. A buffer used up while the file
// goes on (only where the window cannot slide: a record whose maxRun is half
// the buffer or more) simply takes the file's next block.
void PrepareWindow(WaveInFile& in) {
  SlideWindow(in);
  if (in.position >= in.fillWords && in.fillWords == in.capacityWords && in.fillWords > 0 &&
      platform::is_open(in.file)) {
    in.position -= in.fillWords;
    in.bufferStartWord += static_cast<std::uint64_t>(in.fillWords);
    const std::size_t bytes =
        platform::read_bytes(in.file, in.buffer, static_cast<std::size_t>(in.capacityWords) * 2);
    in.fillWords = static_cast<int>(bytes / 2);
  }
}

bool WindowHasData(WaveInFile& in) {
  if (in.position >= in.fillWords) PrepareWindow(in);
  return in.position < in.fillWords;
}

// Only a value longer than the whole window ahead of it runs off a full
// buffer. Every word of the buffer is then loaded already, so the buffer can
// take the file's next block whole and the value goes on there.
bool LoadNextBlock(BitReader& r, WaveInFile& in) {
  if (r.end != in.capacityWords || !platform::is_open(in.file)) return false;
  in.bufferStartWord += static_cast<std::uint64_t>(in.fillWords);
  const std::size_t bytes =
      platform::read_bytes(in.file, in.buffer, static_cast<std::size_t>(in.capacityWords) * 2);
  in.fillWords = static_cast<int>(bytes / 2);
  r.next = 0;
  r.end = in.fillWords;
  return r.end > 0;
}

void LoadCarefully(BitReader& r) {
  while (r.count <= 48 && r.next < r.end) {
    r.bits |= std::uint64_t{r.words[r.next++]} << r.count;
    r.count += 16;
  }
}

// Makes at least `need` bits (at most 16) available; false at the end of the data.
bool Need(BitReader& r, WaveInFile& in, int need) {
  if (r.count >= need) return true;
  LoadCarefully(r);
  if (r.count >= need) return true;
  if (!LoadNextBlock(r, in)) return false;
  LoadCarefully(r);
  return r.count >= need;
}

// The careful decoder: one value, testing for the end of the data at every
// word. False when the end cuts the value off.
bool TakeValueCarefully(BitReader& r, WaveInFile& in, int k, std::int16_t& value) {
  if (!Need(r, in, k)) return false;
  const auto low = static_cast<std::uint32_t>(r.bits & ((std::uint64_t{1} << k) - 1));
  Take(r, k);
  std::uint32_t quotient = 0;  // wraps on absurd runs; only its low bits count
  while (r.bits == 0) {
    quotient += static_cast<std::uint32_t>(r.count);
    r.count = 0;
    if (!Need(r, in, 1)) return false;
  }
  const int zeros = std::countr_zero(r.bits);
  quotient += static_cast<std::uint32_t>(zeros);
  Take(r, zeros);
  Take(r, 1);
  value = SignedValue(quotient << k | low);
  return true;
}

// Every decoded value passes through a step before it is stored: the
// identity for the values themselves, or the synthesis of a sample (the
// de-emphasis alone, or the predictor behind it), so that the
// decoder's chain of bit positions and the synthesis's chain of samples run
// side by side in one loop instead of one after the other.
struct KeepValue {
  std::int16_t operator()(std::int16_t value) const { return value; }
};

// The fast decoder: while four words lie ahead, a refill never needs a bounds
// test, nor a branch: four words are loaded behind the bits held and as many
// whole words counted as fit, so that 48 to 63 bits are held. The bits of a
// word that did not fit whole lie above `count`; they are the stream's next
// bits, which the next refill puts in the same places again. Stops at a value
// longer than the bits held and leaves it to the careful decoder.
template <typename Step>
std::int64_t TakeValuesFast(BitReader& r, int k, std::int16_t* destination, std::int64_t wanted, Step& step) {
  const std::uint64_t lowMask = (std::uint64_t{1} << k) - 1;
  std::uint64_t bits = r.bits;
  int count = r.count;
  std::int64_t next = r.next;
  const std::uint16_t* words = r.words;
  const std::int64_t last = r.end - 4;
  std::int64_t done = 0;
  // The careful decoder may leave 64 bits held, which no refill can shift in
  // behind: it takes the next value itself.
  if (count > 63) return 0;
  while (done < wanted && next <= last) {
    std::uint64_t ahead;
    std::memcpy(&ahead, words + next, sizeof ahead);
    bits |= ahead << count;
    const int taken = (63 - count) >> 4;
    next += taken;
    count += 16 * taken;
    const std::uint64_t rest = bits >> k;
    const int zeros = std::countr_zero(rest);
    const int length = k + zeros + 1;
    if (length > count) break;
    const auto u = static_cast<std::uint32_t>(static_cast<std::uint64_t>(zeros) << k | (bits & lowMask));
    bits = rest >> zeros >> 1;
    count -= length;
    destination[done++] = step(SignedValue(u));
  }
  // The careful decoder needs nothing above `count`.
  r.bits = bits & ((std::uint64_t{1} << count) - 1);
  r.count = count;
  r.next = next;
  return done;
}

template <typename Step>
std::int64_t ReadValues(WaveInFile& in, std::int16_t* destination, std::int64_t n, bool fast, Step& step) {
  const int frameLength = in.riceFrameLength;
  if (frameLength <= 0 || in.maxRun <= 0 || in.position < 0) return 0;
  n = std::min<std::int64_t>(n, in.maxRun);
  if (n <= 0) return 0;
  if (in.riceFrameIndex < 0 || in.riceFrameIndex >= frameLength) in.riceFrameIndex = 0;
  PrepareWindow(in);
  BitReader r = StartReader(in);
  std::int64_t done = 0;
  while (n > 0 && (r.count > 0 || r.next < r.end)) {
    if (in.riceFrameIndex == 0) {
      if (!Need(r, in, 4)) {
        ConsumeToEnd(r);
        break;
      }
      in.riceParameter = static_cast<int>(r.bits & 15u);
      Take(r, 4);
    }
    const std::int64_t wanted = std::min<std::int64_t>(n, frameLength - in.riceFrameIndex);
    const int k = in.riceParameter & 15;
    std::int16_t* out = destination + done;
    std::int64_t got = 0;
    bool cut = false;
    while (got < wanted) {
      if (fast) got += TakeValuesFast(r, k, out + got, wanted - got, step);
      if (got == wanted) break;
      std::int16_t value;
      if (!TakeValueCarefully(r, in, k, value)) {
        cut = true;
        break;
      }
      out[got++] = step(value);
    }
    in.riceFrameIndex += static_cast<int>(got);
    if (in.riceFrameIndex >= frameLength) in.riceFrameIndex = 0;
    n -= got;
    done += got;
    if (cut) {
      ConsumeToEnd(r);
      break;
    }
  }
  StoreReader(r, in);
  return done;
}

// Round to nearest, halves to even, into a 32-bit integer; a result outside
// 32 bits (or NaN) gives the coprocessor's integer indefinite, -2^31.
std::int32_t RoundToInt32(long double x) {
  const long r = std::lrint(x);
  if (r < INT32_MIN || r > INT32_MAX) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

// Round to nearest, halves to even, of a double below 2^51 in magnitude
// (in double arithmetic; FLT_EVAL_METHOD 0 is asserted above).
double RoundEven(double x) {
  constexpr double shifter = 0x1.8p52;
  return (x + shifter) - shifter;
}

// lrint in one instruction where the library call would not be inlined: the
// processor's conversion rounds as the default mode does, to nearest with
// halves to even, and gives LONG_MIN for NaN and for values beyond 64 bits.
// It lies on the chain from one sample to the next, where every cycle counts.
long RoundNearest(double x) {
#if defined(__x86_64__)
  return _mm_cvtsd_si64(_mm_set_sd(x));
#else
  return std::lrint(x);
#endif
}

std::int32_t RoundToInt32(float x) {
#if defined(__x86_64__)
  // The 32-bit conversion gives the integer indefinite itself.
  return _mm_cvtss_si32(_mm_set_ss(x));
#else
  const long r = std::lrint(x);
  if (r < INT32_MIN || r > INT32_MAX) return INT32_MIN;
  return static_cast<std::int32_t>(r);
#endif
}

// e - r keeping the low 16 bits. The rounded term may be as large as 32 bits
// allow (a huge alpha, a corrupt stream), so the difference is taken unsigned.
std::int16_t WrappedDifference(std::int16_t e, std::int32_t r) {
  const std::uint32_t difference = static_cast<std::uint32_t>(e) - static_cast<std::uint32_t>(r);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(difference));
}

// Order 0: every value is a residual of the de-emphasis alone.
std::int64_t DecodeResidualsOnly(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  // Within 1/32768 of 1 the de-emphasis is a plain running sum.
  const bool integerSum = RoundToInt32(16384.0f * in.alpha) == 16384;
  const float alpha = in.alpha;
  const float negativeAlpha = -alpha;
  // Every state is -alpha times a 16-bit sample: with |alpha| at most 64
  // they all stay below 2^21 in magnitude.
  const bool singleReals = std::fabs(alpha) <= 64.0f && std::fabs(in.emphasisState) < 0x1p21f;
  auto sum = static_cast<std::uint16_t>(in.lastSample);
  auto runningSum = [&sum](std::int16_t e) {
    sum = static_cast<std::uint16_t>(sum + static_cast<std::uint16_t>(e));
    return static_cast<std::int16_t>(sum);
  };
  float state = in.emphasisState;
  // Adding and taking away 1.5 x 2^23 rounds a single real below 2^22 to an
  // integer, halves to even, as the conversion does; the residual less that
  // integer is then exact, and while it fits in 16 bits it is the sample. So
  // the chain from sample to sample stays in single reals (two additions, a
  // subtraction, a product); a sample that wraps takes the integer path.
  auto inSingleReals = [&state, negativeAlpha](std::int16_t e) {
    constexpr float shifter = 0x1.8p23f;
    const float difference = static_cast<float>(e) - ((state + shifter) - shifter);
    float y = difference;
    std::int16_t sample;
    if (difference >= -32768.0f && difference <= 32767.0f) {
      sample = static_cast<std::int16_t>(difference);
    } else {
      sample = WrappedDifference(e, RoundToInt32(state));
      y = static_cast<float>(sample);
    }
    state = negativeAlpha * y;
    return sample;
  };
  auto general = [&state, alpha](std::int16_t e) {
    const std::int16_t y = WrappedDifference(e, RoundToInt32(state));
    state = -alpha * static_cast<float>(y);
    return y;
  };
  std::int64_t total = 0;
  while (n > 0 && WindowHasData(in)) {
    std::int16_t* out = destination + total;
    const std::int64_t wanted = std::min<std::int64_t>(n, in.maxRun);
    const std::int64_t got = integerSum    ? ReadValues(in, out, wanted, true, runningSum)
                             : singleReals ? ReadValues(in, out, wanted, true, inSingleReals)
                                           : ReadValues(in, out, wanted, true, general);
    if (got == 0) break;
    in.lastSample = out[got - 1];
    if (!integerSum) in.emphasisState = state;
    total += got;
    n -= got;
  }
  return total;
}

void SetPredictor(WaveInFile& in) {
  const long double scale = in.logAreaScale;
  for (int i = 1; i <= in.predictorOrder; ++i) {
    in.predictor[i] = static_cast<float>(in.coefficientValues[i] / scale);
  }
  LarToPredictor(in.predictor, in.predictorOrder);
}

// The predictor's sum is a chain of P dependent extended additions, the
// slow part of decoding. Its products are exact in doubles (single times
// single), so a double sum in independent parts lies within `margin` of the
// extended one; whenever it is farther than that from every half-integer,
// both round to the same integer and the chain is not needed. Only sums that
// come that close to a half (exact halves among them) take the chain.
struct FastSum {
  double reversed[max_predictor_order];  // a_P ... a_1, to run over the history oldest first
  double limit;                          // |double sum - its integer| below this: the integer is exact
};

// Bounds: every history value and the de-emphasis state stay below gMax;
// double and extended sums of P + 1 terms each err by at most
// P u (1 + small) times the sum of magnitudes, u = 2^-53 and 2^-64 (2^-113
// where long double is wider).
FastSum PrepareFastSum(const WaveInFile& in, const double* history, int order) {
  FastSum f;
  double sumA = 0.0;
  for (int j = 1; j <= order; ++j) {
    f.reversed[order - j] = in.predictor[j];
    sumA += std::fabs(static_cast<double>(in.predictor[j]));
  }
  double gMax = 32768.0 + std::max(std::fabs(static_cast<double>(in.emphasisState)),
                                   32768.0 * std::fabs(static_cast<double>(in.alpha)));
  gMax *= 1.0 + 0x1p-20;
  for (int j = 0; j < order; ++j) gMax = std::max(gMax, std::fabs(history[j]));
  const double margin = order * 0x1p-52 * (sumA * gMax + gMax) * (1.0 + 0x1p-30);
  f.limit = 0.5 - margin;  // NaN or negative when nothing can be certified
  return f;
}

// The sum as the format defines it: extended, from the most recent value back
// (g[-1] is the most recent value). Rarely needed, and kept out of line so
// that the synthesis's state stays in registers.
[[gnu::noinline]] std::int32_t ExtendedSum(const float* a, int order, const double* g, float state) {
  long double s = 0.0L;
  for (int k = 1; k <= order; ++k) s += static_cast<long double>(a[k]) * g[-k];
  s += state;
  return RoundToInt32(s);
}

// The synthesis of one residual after another, run as the decoder's step so
// that the chain from one sample to the next and the chain of bit positions
// overlap. `work` holds the pre-emphasised values (single reals kept in
// doubles) in time order, `at` of them, the last `order` being the
// predictor's history; it takes up to synthesis_run new ones before its last
// `order` move to the front.
struct Synthesis {
  double* work;
  int at;
  int order;
  const float* a;
  float alpha;
  float state;
  FastSum fast;
  double a1;
  double newest;

  Synthesis(const WaveInFile& in, double* scratch, int filled)
      : work(scratch),
        at(filled),
        order(in.predictorOrder),
        a(in.predictor),
        alpha(in.alpha),
        state(in.emphasisState),
        fast(PrepareFastSum(in, scratch + filled - in.predictorOrder, in.predictorOrder)),
        a1(in.predictor[1]),
        newest(scratch[filled - 1]) {}

  // Inlined into the decoder's loop, or the two chains no longer overlap.
  [[gnu::always_inline]] std::int16_t operator()(std::int16_t e) {
    if (at == order + synthesis_run) {
      std::memmove(work, work + synthesis_run, static_cast<std::size_t>(order) * sizeof(double));
      at = order;
    }
    // The older terms do not wait for the last sample; its own term comes last.
    const double* oldest = work + at - order;
    const int older = order - 1;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int j = 0;
    for (; j + 4 <= older; j += 4) {
      s0 += fast.reversed[j] * oldest[j];
      s1 += fast.reversed[j + 1] * oldest[j + 1];
      s2 += fast.reversed[j + 2] * oldest[j + 2];
      s3 += fast.reversed[j + 3] * oldest[j + 3];
    }
    for (; j < older; ++j) s0 += fast.reversed[j] * oldest[j];
    // The newest term comes last, the rounding straight after it: the chain
    // from one sample to the next is the product, one addition and the
    // conversion. RoundEven gives the same integer, for the test alone.
    const double d = (((s0 + s1) + (s2 + s3)) + static_cast<double>(state)) + a1 * newest;
    const double r = RoundEven(d);
    std::int32_t rounded;
    if (std::fabs(d) < 0x1p30 && std::fabs(d - r) < fast.limit) [[likely]] {
      rounded = static_cast<std::int32_t>(RoundNearest(d));
    } else {
      rounded = ExtendedSum(a, order, work + at, state);
    }
    const std::int16_t y = WrappedDifference(e, rounded);
    newest = static_cast<float>(y) + state;
    work[at++] = newest;
    state = -alpha * static_cast<float>(y);
    return y;
  }
};

}  // namespace

std::int64_t ReadRiceValues(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  KeepValue keep;
  return ReadValues(in, destination, n, true, keep);
}

std::int64_t ReadRiceValuesCarefully(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  KeepValue keep;
  return ReadValues(in, destination, n, false, keep);
}

void LarToPredictor(float* p, int order) {
  p[0] = 1.0f;
  for (int i = 1; i <= order; ++i) {
    // The reflection coefficient (2^L - 1) / (2^L + 1), with 2^L as exp(L ln 2).
    const long double power = std::exp(static_cast<long double>(p[i]) * std::numbers::ln2_v<long double>);
    const long double k = (power - 1.0L) / (power + 1.0L);
    for (int j = 1; j <= i / 2; ++j) {
      const auto t = static_cast<float>(k * p[i - j] + p[j]);
      p[i - j] = static_cast<float>(k * p[j] + p[i - j]);
      p[j] = t;
    }
    p[i] = static_cast<float>(k);
  }
}

std::int64_t DecodeCompressed(WaveInFile& in, std::int16_t* destination, std::int64_t n) {
  const int order = in.predictorOrder;
  if (n <= 0 || in.riceFrameLength <= 0 || order < 0 || order > max_predictor_order ||
      (order > 0 && in.logAreaScale == 0)) {
    return 0;
  }
  if (order == 0) return DecodeResidualsOnly(in, destination, n);
  if (in.coefficientsRead < 0 || in.coefficientsRead > order) in.coefficientsRead = 0;

  double work[max_predictor_order + synthesis_run];
  for (int j = 1; j <= order; ++j) work[order - j] = in.history[j];
  int filled = order;
  std::int64_t total = 0;
  while (n > 0 && WindowHasData(in)) {
    if (in.coefficientsRead < order) {
      // A block's coefficients are all read before its residuals, within
      // this call unless the data ends.
      const std::int64_t got =
          ReadRiceValues(in, in.coefficientValues + 1 + in.coefficientsRead, order - in.coefficientsRead);
      in.coefficientsRead += static_cast<int>(got);
      if (in.coefficientsRead == order) SetPredictor(in);
      if (got == 0) break;
      continue;
    }
    // A block length of 0 or less makes every block coefficients only.
    const std::int64_t wanted =
        std::min({static_cast<std::int64_t>(in.blockLength) - in.blockIndex, n, std::int64_t{in.maxRun}});
    std::int64_t got = 0;
    if (wanted > 0) {
      Synthesis synthesis(in, work, filled);
      got = ReadValues(in, destination + total, wanted, true, synthesis);
      if (got > 0) in.lastSample = destination[total + got - 1];
      in.emphasisState = synthesis.state;
      filled = synthesis.at;
      in.blockIndex += static_cast<int>(got);
      total += got;
      n -= got;
    }
    if (in.blockIndex >= in.blockLength) {
      in.blockIndex = 0;
      in.coefficientsRead = 0;
    }
    if (wanted > 0 && got == 0) break;
  }
  for (int j = 1; j <= order; ++j) in.history[j] = static_cast<float>(work[filled - j]);
  return total;
}

}  // namespace wavein
