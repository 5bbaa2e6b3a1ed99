#pragma once
// Small waveform files built byte by byte in the tests, and a reader harness
// that opens one with the caller's settings and reads it out.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"
#include "wavein/wavein.h"

namespace wavein_test {

// A file under construction; numbers little-endian unless the name says Be.
struct Bytes {
  std::vector<unsigned char> b;

  Bytes& u8(unsigned v) { b.push_back(static_cast<unsigned char>(v)); return *this; }
  Bytes& i16(int v) { u8(v & 0xFF); return u8((v >> 8) & 0xFF); }
  Bytes& i32(std::int64_t v) {
    for (int i = 0; i < 4; ++i) u8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& be16(int v) { u8((v >> 8) & 0xFF); return u8(v & 0xFF); }
  Bytes& be32(std::int64_t v) {
    for (int i = 3; i >= 0; --i) u8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& f32(float v) { std::uint32_t u; std::memcpy(&u, &v, 4); return i32(u); }
  Bytes& f64(double v) {
    std::uint64_t u; std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) u8(static_cast<unsigned>((u >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& text(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  Bytes& zeros(std::size_t n) { b.insert(b.end(), n, 0); return *this; }
  Bytes& padTo(std::size_t n) { if (b.size() < n) zeros(n - b.size()); return *this; }
  Bytes& words(const std::vector<std::int16_t>& w) { for (auto v : w) i16(v); return *this; }
  Bytes& append(const Bytes& o) { b.insert(b.end(), o.b.begin(), o.b.end()); return *this; }
  // Overwrites a 16-bit word at byte `at`.
  Bytes& put16(std::size_t at, int v) {
    padTo(at + 2);
    b[at] = static_cast<unsigned char>(v & 0xFF);
    b[at + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
    return *this;
  }
  Bytes& put32(std::size_t at, std::int64_t v) {
    padTo(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    return *this;
  }
  Bytes& putBe32(std::size_t at, std::int64_t v) {
    padTo(at + 4);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>((v >> (8 * (3 - i))) & 0xFF);
    return *this;
  }
  std::size_t size() const { return b.size(); }
};

inline std::vector<std::int16_t> Ramp(int n, int start = 1, int step = 1) {
  std::vector<std::int16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::int16_t>(start + i * step));
  return v;
}

inline std::string WriteFile(const testing_support::TempDir& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir.file(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.b.data()), static_cast<std::streamsize>(bytes.b.size()));
  return path;
}

// What the caller passes to ReadWaveHeader.
struct Request {
  int headerWords = -1;
  int defaultChannels = 1;
  int channel = 1;
  int repeatFactor = 1;
  int sampleOffset = 0;
  bool swapBytes = false;
  double sampleMs = 0.0;
  double startMs = 0.0;
  std::string sequence;
  std::size_t bufferBytes = wavein::wave_in_buffer_bytes;
};

// An opened reader with the caller's variables after ReadWaveHeader.
struct Reader {
  wavein::WaveInFile in;
  std::vector<std::int16_t> buffer;  // exactly the size asked, so ASan sees any overrun
  bool opened = false;
  bool accepted = false;
  std::int64_t frameTotal = -1;
  double sampleMs = 0.0, startMs = 0.0, stopMs = -1.0, range = 20.0, offset = 0.0;
  std::string units = "Volts";

  ~Reader() { wavein::CloseWaveIn(in); }

  bool Open(const std::string& path, const Request& r = {}) {
    buffer.assign(r.bufferBytes / 2, 0);
    opened = wavein::OpenWaveIn(in, path, buffer.data(), r.bufferBytes);
    if (!opened) return false;
    sampleMs = r.sampleMs;
    startMs = r.startMs;
    accepted = wavein::ReadWaveHeader(in, frameTotal, sampleMs, startMs, stopMs, range, offset, units, r.sequence,
                                      r.headerWords, r.defaultChannels, r.channel, r.repeatFactor, r.sampleOffset,
                                      r.swapBytes);
    return accepted;
  }

  // Reads everything in requests of `step` frames (cycling through `steps` when given).
  std::vector<std::int16_t> ReadAll(std::int64_t step = 1000, const std::vector<std::int64_t>& steps = {}) {
    std::vector<std::int16_t> all;
    std::size_t next = 0;
    for (int guard = 0; guard < 10000000; ++guard) {
      const std::int64_t n = steps.empty() ? step : steps[next++ % steps.size()];
      std::vector<std::int16_t> part(static_cast<std::size_t>(n * in.channelsPerFrame));
      const std::int64_t got = wavein::ReadFrames(in, part.data(), n);
      if (got == 0 && n > 0) break;
      all.insert(all.end(), part.begin(), part.begin() + got * in.channelsPerFrame);
    }
    return all;
  }
};

inline std::unique_ptr<Reader> OpenFile(const std::string& path, const Request& r = {}) {
  auto reader = std::make_unique<Reader>();
  reader->Open(path, r);
  return reader;
}

// Text headers as the writer lays them out: items ended by `terminator`, zero
// bytes to 1022, then 0x00 0x1A.
inline Bytes TextHeader(const std::vector<std::string>& items, char terminator, std::size_t size = 1024) {
  Bytes h;
  for (const auto& item : items) h.text(item).u8(static_cast<unsigned char>(terminator));
  h.padTo(size);
  h.b.resize(size);
  h.b[size - 2] = 0x00;
  h.b[size - 1] = 0x1A;
  return h;
}

// A RIFF file from its chunks (identifier and body); the RIFF size is right.
struct Chunk {
  std::string id;
  Bytes body;
  std::int64_t length = -1;  // the stored length; -1: the body's
};

inline Bytes Riff(const std::vector<Chunk>& chunks, const char* form = "WAVE", const char* magic = "RIFF") {
  Bytes body;
  for (const auto& c : chunks) {
    body.text(c.id).i32(c.length >= 0 ? c.length : static_cast<std::int64_t>(c.body.size())).append(c.body);
    if (c.body.size() % 2) body.u8(0);
  }
  Bytes f;
  f.text(magic);
  if (std::string_view(magic) == "FORM") {
    f.text(form).i32(static_cast<std::int64_t>(body.size()));
  } else {
    f.i32(static_cast<std::int64_t>(body.size() + 4)).text(form);
  }
  return f.append(body);
}

inline Bytes Fmt(int tag, int channels, int rate, int blockAlign, int bits, int extra = 0) {
  Bytes f;
  f.i16(tag).i16(channels).i32(rate).i32(rate * blockAlign).i16(blockAlign).i16(bits);
  f.zeros(static_cast<std::size_t>(extra));
  return f;
}

}  // namespace wavein_test
