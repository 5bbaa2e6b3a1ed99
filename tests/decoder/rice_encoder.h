#pragma once
// An encoder for compressed sample streams, for round-trip fixtures and the
// benchmark. The file format is only ever read by the toolset; this is the
// other half, kept beside the tests.
//
// Samples y are pre-emphasised to g[n] = y[n] - alpha y[n-1], and each sample
// is sent as the residual e[n] = y[n] + Round(a1 g[n-1] + ... + aP g[n-P]
// - alpha y[n-1]). Lossless only when the encoder repeats the decoder's
// arithmetic exactly, so the types below are the decoder's: single reals for
// g and for -alpha y, the sum extended and added in order, and the
// predictor from the module's own LarToPredictor.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoder.h"

namespace decoder_testing {

// Bits least significant first into little-endian 16-bit words.
struct BitWriter {
  std::vector<std::uint16_t> words;
  std::int64_t bitCount = 0;

  void Put(std::uint32_t value, int n) {
    for (int i = 0; i < n; ++i) PutBit((value >> i) & 1u);
  }
  void PutBit(std::uint32_t bit) {
    if (bitCount % 16 == 0) words.push_back(0);
    if (bit != 0) words.back() = static_cast<std::uint16_t>(words.back() | (1u << (bitCount % 16)));
    ++bitCount;
  }
  // k low bits of u, then u >> k zeros and a one.
  void PutValue(std::uint32_t u, int k) {
    Put(u, k);
    for (std::uint32_t q = u >> k; q > 0; --q) PutBit(0);
    PutBit(1);
  }
};

inline std::uint32_t Unsigned(std::int16_t v) {
  return v >= 0 ? 2u * static_cast<std::uint32_t>(v) : 2u * static_cast<std::uint32_t>(-(v + 1)) + 1u;
}

struct StreamParams {
  int frameLength = 64;          // values per Rice frame
  int blockLength = 0;           // residuals per block
  int order = 0;                 // coefficients per block
  float alpha = 1.0f;
  int logAreaScale = 8;
  // Coefficient values of block b are coefficients[b % size]; each has `order` entries.
  std::vector<std::vector<std::int16_t>> coefficients;
  // Rice parameters of frame f are parameters[f % size]; empty chooses the
  // cheapest parameter for every frame.
  std::vector<int> parameters;
};

struct Encoded {
  std::vector<std::uint16_t> words;
  // Stream bit just past the residual of each sample, to tell which samples
  // survive a stream cut short.
  std::vector<std::int64_t> sampleEnds;
};

inline std::int32_t RoundEven(long double x) { return static_cast<std::int32_t>(std::nearbyint(x)); }

inline std::int16_t Wrap(std::int32_t v) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

// The values of the stream in order (coefficients and residuals); isSample
// marks the residuals.
inline void ModelValues(const std::vector<std::int16_t>& samples, const StreamParams& p,
                        std::vector<std::int16_t>& values, std::vector<bool>& isSample) {
  float state = 0.0f;  // -alpha y[n-1]
  std::int16_t last = 0;
  std::vector<float> g(static_cast<std::size_t>(p.order), 0.0f);  // g[0] the most recent
  float predictor[wavein::max_predictor_order + 1] = {};
  const bool runningSum = p.order == 0 && RoundEven(16384.0f * p.alpha) == 16384;
  std::size_t block = 0;
  int inBlock = p.blockLength;  // residuals sent in the current block
  for (std::int16_t y : samples) {
    if (p.order > 0 && inBlock >= p.blockLength) {
      const auto& c = p.coefficients[block++ % p.coefficients.size()];
      for (int i = 1; i <= p.order; ++i) {
        values.push_back(c[static_cast<std::size_t>(i - 1)]);
        isSample.push_back(false);
        predictor[i] = static_cast<float>(static_cast<long double>(c[static_cast<std::size_t>(i - 1)]) /
                                          p.logAreaScale);
      }
      wavein::LarToPredictor(predictor, p.order);
      inBlock = 0;
    }
    std::int16_t e;
    if (runningSum) {
      e = Wrap(y - last);
    } else {
      long double s = 0.0L;
      for (int j = 1; j <= p.order; ++j) s += static_cast<long double>(predictor[j]) * g[static_cast<std::size_t>(j - 1)];
      e = Wrap(y + RoundEven(s + state));
      if (p.order > 0) {
        for (int j = p.order - 1; j > 0; --j) g[static_cast<std::size_t>(j)] = g[static_cast<std::size_t>(j - 1)];
        g[0] = static_cast<float>(y) + state;
      }
      state = -p.alpha * static_cast<float>(y);
    }
    last = y;
    values.push_back(e);
    isSample.push_back(true);
    ++inBlock;
  }
}

inline int CheapestParameter(const std::vector<std::int16_t>& values, std::size_t from, std::size_t to) {
  int best = 0;
  std::uint64_t bestBits = ~std::uint64_t{0};
  for (int k = 0; k < 16; ++k) {
    std::uint64_t bits = 0;
    for (std::size_t i = from; i < to; ++i) bits += static_cast<std::uint64_t>(k + 1) + (Unsigned(values[i]) >> k);
    if (bits < bestBits) {
      bestBits = bits;
      best = k;
    }
  }
  return best;
}

inline Encoded Encode(const std::vector<std::int16_t>& samples, const StreamParams& p) {
  std::vector<std::int16_t> values;
  std::vector<bool> isSample;
  ModelValues(samples, p, values, isSample);
  BitWriter w;
  Encoded out;
  const auto frame = static_cast<std::size_t>(p.frameLength);
  for (std::size_t from = 0, f = 0; from < values.size(); from += frame, ++f) {
    const std::size_t to = std::min(values.size(), from + frame);
    const int k = p.parameters.empty() ? CheapestParameter(values, from, to)
                                       : p.parameters[f % p.parameters.size()];
    w.Put(static_cast<std::uint32_t>(k), 4);
    for (std::size_t i = from; i < to; ++i) {
      w.PutValue(Unsigned(values[i]), k);
      if (isSample[i]) out.sampleEnds.push_back(w.bitCount);
    }
  }
  out.words = std::move(w.words);
  return out;
}

// Integer-only test signals, the same on every target.

// A slowly turning oscillator (integer rotation) with a little noise.
inline std::vector<std::int16_t> ToneSignal(std::size_t count, int amplitude, std::uint32_t seed) {
  std::vector<std::int16_t> out(count);
  std::int64_t x = amplitude, y = 0;
  std::uint32_t noise = seed;
  for (std::size_t i = 0; i < count; ++i) {
    x -= (y * 201) >> 12;
    y += (x * 201) >> 12;
    noise = noise * 1664525u + 1013904223u;
    const std::int64_t v = x + static_cast<std::int64_t>(noise >> 26) - 32 + ((static_cast<std::int64_t>(i) % 97) - 48);
    out[i] = static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
  }
  return out;
}

// Log area ratios of the signal's own predictor, quantised with scale Q; a
// plain autocorrelation design in double, good enough for realistic residuals.
inline std::vector<std::int16_t> QuantisedLars(const std::vector<std::int16_t>& samples, int order, int scale) {
  std::vector<double> r(static_cast<std::size_t>(order) + 1, 0.0);
  for (std::size_t lag = 0; lag <= static_cast<std::size_t>(order); ++lag) {
    for (std::size_t i = lag; i < samples.size(); ++i) r[lag] += double(samples[i]) * double(samples[i - lag]);
  }
  r[0] = r[0] * 1.0001 + 1.0;
  std::vector<double> a(static_cast<std::size_t>(order) + 1, 0.0), previous;
  a[0] = 1.0;
  double error = r[0];
  std::vector<std::int16_t> lars;
  for (int i = 1; i <= order; ++i) {
    double acc = r[static_cast<std::size_t>(i)];
    for (int j = 1; j < i; ++j) acc += a[static_cast<std::size_t>(j)] * r[static_cast<std::size_t>(i - j)];
    const double k = std::clamp(-acc / error, -0.9999, 0.9999);
    previous = a;
    for (int j = 1; j < i; ++j) a[static_cast<std::size_t>(j)] = previous[static_cast<std::size_t>(j)] + k * previous[static_cast<std::size_t>(i - j)];
    a[static_cast<std::size_t>(i)] = k;
    error *= 1.0 - k * k;
    // k = (2^L - 1) / (2^L + 1)  <=>  L = log2((1 + k) / (1 - k))
    const double lar = std::log2((1.0 + k) / (1.0 - k));
    lars.push_back(static_cast<std::int16_t>(std::clamp(std::lround(lar * scale), -32768L, 32767L)));
  }
  return lars;
}

}  // namespace decoder_testing
