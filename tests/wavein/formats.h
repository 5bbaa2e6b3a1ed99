#pragma once
// One maker per input format, each laying out a small file around given
// samples the way its header describes them. Used by the per-format tests and
// the property test.

#include <string>
#include <vector>

#include "fixtures.h"

namespace wavein_test {

using Samples = std::vector<std::int16_t>;

inline Bytes MakeZarb(const Samples& s, int channels = 1, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> items = {"ZARB92", "NSAMP=" + std::to_string(s.size() / channels)};
  if (channels > 1) items.push_back("NCHAN=" + std::to_string(channels));
  items.insert(items.end(), {"RES=12", "sample_ms=0.100000000", "start_ms=0.000000"});
  items.insert(items.end(), extra.begin(), extra.end());
  return TextHeader(items, '\0').words(s);
}

inline Bytes MakeSphere(const Samples& s, int channels = 1, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> lines = {"NIST_1A", "   1024", "sample_n_bytes -i 2", "sample_byte_format -s2 01",
                                    "sample_count -i " + std::to_string(s.size() / channels),
                                    "sample_rate -i 16000", "channel_count -i " + std::to_string(channels),
                                    "sample_sig_bits -i 16"};
  lines.insert(lines.end(), extra.begin(), extra.end());
  lines.push_back("end_head");
  return TextHeader(lines, '\n').words(s);
}

inline Bytes MakeRiff16(const Samples& s, int channels = 1, int rate = 8000) {
  Bytes data;
  data.words(s);
  return Riff({{"fmt ", Fmt(1, channels, rate, 2 * channels, 16)}, {"data", data}});
}

inline Bytes MakeRiff8(const std::vector<unsigned char>& bytes, int channels = 1, int rate = 8000) {
  Bytes data;
  for (auto v : bytes) data.u8(v);
  return Riff({{"fmt ", Fmt(1, channels, rate, channels, 8)}, {"data", data}});
}

// FORM/DS16 with a HEDR chunk (peaks A and B) and one data chunk per entry.
inline Bytes MakeForm(std::int64_t framesPerChannel, int peakB, const std::vector<Chunk>& data, int rate = 10000) {
  Bytes hedr;
  hedr.text("1999-01-01 00:00:00 ").i32(rate).i32(framesPerChannel).i16(100).i16(peakB);
  std::vector<Chunk> chunks = {{"HEDR", hedr}};
  chunks.insert(chunks.end(), data.begin(), data.end());
  return Riff(chunks, "DS16", "FORM");
}

inline Bytes MakeCsre40(const Samples& s, int bits = 16, int offsetBinary = 0, float rateKhz = 10.0f) {
  Bytes b;
  b.text("CSRE40").zeros(2).i32(static_cast<std::int64_t>(s.size())).zeros(6).i16(bits).i16(offsetBinary).f32(rateKhz);
  return b.padTo(512).words(s);
}

// The writer's Morvane layout: count c and multiplier m, padded to 1024 bytes.
inline Bytes MakeMorvane(const Samples& s, int count, int multiplier, double periodMs = 0.125,
                         std::string units = "Volts") {
  Bytes b;
  b.i16(-1).i16(count).f64(-20.0 / 16).u8(static_cast<unsigned>(units.size())).text(units).padTo(18);
  b.i16(multiplier).f64(periodMs).words(s);
  b.padTo(28 + 2 * static_cast<std::size_t>(count) * static_cast<std::size_t>(multiplier));
  return b.padTo((b.size() + 1023) / 1024 * 1024);
}

inline Bytes MakeSixWord(const Samples& s, int channels = 1, int quarterMicros = 400) {
  Bytes b;
  b.i16(6).i16(0).i16(channels).i16(quarterMicros).i32(static_cast<std::int64_t>(s.size()));
  return b.words(s);
}

// 512-byte block header: total samples T = 256 × blocks + extra, file padded to 512.
inline Bytes MakeBlock512(const Samples& s, int channels = 1, int mantissa = 10, int exponent = 3,
                          int id = -29000) {
  const int total = static_cast<int>(s.size());
  Bytes b;
  b.put16(10, total / 256).put16(22, total % 256).put16(116, channels).put16(120, exponent);
  b.put16(122, mantissa).put16(124, id).padTo(512).words(s);
  return b.padTo((b.size() + 511) / 512 * 512);
}

// Rate-and-count: samples stored in ones' complement.
inline Bytes MakeRateCount(const Samples& s, int rate = 8000) {
  Bytes b;
  b.i32(rate).i32(static_cast<std::int64_t>(s.size())).zeros(8).i16(0xABCD).i16(0);
  for (auto v : s) b.i16(v < 0 ? v - 1 : v);
  return b;
}

// Named-channel file: each channel owns a slot of `slotBytes` in every
// segment frame, so its descriptors recur every S = slotBytes × channels bytes.
struct NamedChannel {
  std::string name;
  std::vector<Samples> segments;  // one entry per segment
  int startTicks = 0;
  int intervalTicks = 10;
};

inline Bytes MakeNamed(const std::vector<NamedChannel>& channels, int slotBytes, int tickMicros = 10,
                       int startTicks = 0) {
  const int n = static_cast<int>(channels.size());
  const int stride = slotBytes * n;
  Bytes b;
  b.u8(0x59).u8(0xA6).u8(0x6A).u8(0x3C).zeros(8).be32(tickMicros).be32(startTicks).be32(stride).be32(n);
  b.be32(36 + 116 * n).zeros(4);  // bytes 32 to 35 are not read
  for (int c = 0; c < n; ++c) {
    Bytes name;
    name.text(channels[c].name).padTo(20);
    b.append(name).zeros(4).be32(channels[c].startTicks).be32(channels[c].intervalTicks).be32(c * slotBytes);
    b.zeros(80);
  }
  const std::size_t base = b.size();
  std::size_t segments = 0;
  for (const auto& c : channels) segments = std::max(segments, c.segments.size());
  for (std::size_t i = 0; i < segments; ++i) {
    for (int c = 0; c < n; ++c) {
      b.padTo(base + i * static_cast<std::size_t>(stride) + static_cast<std::size_t>(c * slotBytes));
      if (i < channels[c].segments.size()) {
        const Samples& seg = channels[c].segments[i];
        b.be32(static_cast<std::int64_t>(seg.size())).zeros(4);
        for (auto v : seg) b.be16(v);
      }
    }
  }
  return b.padTo(base + segments * static_cast<std::size_t>(stride));
}

}  // namespace wavein_test
