// Files made by sox: WAV of 8 and 16 bits, stereo and six channels, NIST
// SPHERE, a WAV written to a pipe, and the chunk shapes real files have,
// made by rearranging sox's chunks. The samples are compared with sox's own
// conversion of the same file to raw 16-bit words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "formats.h"

using namespace wavein_test;

namespace {

// The shell's exit status is the whole answer: zero means `command -v` found sox on the PATH.
bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// -D keeps dither out of bit-depth reductions and -R makes runs repeatable, so two runs with the
// same arguments give the same samples. A failed assertion returns from this helper alone; the
// calling test carries on.
void Sox(const std::string& args) {
  ASSERT_EQ(std::system(("sox -q -D -R " + args + " 2>/dev/null").c_str()), 0) << args;
}

// A file that can't be opened gives empty Bytes, not an error.
Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b;
  b.b.assign(std::istreambuf_iterator<char>(in), {});
  return b;
}

// sox's own reading of a file as 16-bit little-endian words.
Samples Reference(const testing_support::TempDir& dir, const std::string& path) {
  // Each call overwrites the same raw file; earlier results stay valid because the samples are
  // copied out before returning.
  const std::string raw = dir.file("reference.raw");
  Sox("'" + path + "' -t raw -e signed-integer -b 16 -L '" + raw + "'");
  const Bytes b = Load(raw);
  Samples s(b.size() / 2);
  std::memcpy(s.data(), b.b.data(), s.size() * 2);
  return s;
}

// The chunks of a RIFF file.
std::vector<Chunk> Chunks(const Bytes& f) {
  std::vector<Chunk> chunks;
  std::size_t at = 12;
  // Needs a full 8-byte chunk header, which also keeps the subtraction in the size clamp below
  // from wrapping.
  while (at + 8 <= f.size()) {
    Chunk c;
    c.id.assign(reinterpret_cast<const char*>(&f.b[at]), 4);
    std::uint32_t length = 0;
    std::memcpy(&length, &f.b[at + 4], 4);
    // A stored length running past the end of the file is cut to the bytes present.
    const std::size_t size = std::min<std::size_t>(length, f.size() - at - 8);
    c.body.b.assign(f.b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    f.b.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    // `length` stays -1, so Riff stores the body's real size when the chunk is written again.
    chunks.push_back(c);
    // Odd bodies carry a pad byte: one of 603 bytes moves `at` by 8 + 603 + 1 = 612.
    at += 8 + size + (size % 2);
  }
  return chunks;
}

// Returns the first match, or a chunk with empty id and body when there is none.
Chunk Find(const std::vector<Chunk>& chunks, const std::string& id) {
  for (const auto& c : chunks) {
    if (c.id == id) return c;
  }
  return {};
}

// `sampleMs` is the sample period, 1000 / 8000 = 0.125 at 8 kHz; `frames` counts samples per
// channel, not the interleaved total.
struct Expect {
  double sampleMs;
  int channels;
  std::int64_t frames;
  wavein::InputFormat format;
};

void CheckAgainstSox(const testing_support::TempDir& dir, const std::string& path, const Samples& reference,
                     const Expect& e) {
  auto r = OpenFile(path);
  ASSERT_TRUE(r->accepted);
  EXPECT_EQ(r->in.format, e.format);
  EXPECT_DOUBLE_EQ(r->sampleMs, e.sampleMs);
  EXPECT_EQ(r->in.fileChannels, e.channels);
  EXPECT_EQ(r->frameTotal, e.frames);
  // The default request names channel 1, while `reference` interleaves every channel, so all are
  // selected before reading.
  ASSERT_EQ(wavein::SelectChannels(r->in, e.channels), e.channels);
  // 777 doesn't divide the frame counts used here, so the last request comes up short: 4000 = 5 ×
  // 777 + 115.
  EXPECT_EQ(r->ReadAll(777), reference);
  // The last channel alone.
  Request last;
  last.channel = e.channels;
  auto one = OpenFile(path, last);
  ASSERT_TRUE(one->accepted);
  Samples want;
  // With six channels this picks indices 5, 11, 17 and so on; with one it copies the whole
  // reference.
  for (std::size_t i = static_cast<std::size_t>(e.channels) - 1; i < reference.size(); i += static_cast<std::size_t>(e.channels)) {
    want.push_back(reference[i]);
  }
  EXPECT_EQ(one->ReadAll(1000), want);
  (void)dir;
}

class SoxFiles : public testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running.
  void SetUp() override {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  }
  testing_support::TempDir dir;
};

TEST_F(SoxFiles, WaveFiles) {
  struct Case {
    const char* name;
    std::string options;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"16_bit_mono", "-r 8000 -c 1 -b 16", {0.125, 1, 4000, wavein::InputFormat::InRiff16}},
      {"8_bit_mono", "-r 8000 -c 1 -b 8", {0.125, 1, 4000, wavein::InputFormat::InRiff8}},
      {"8_bit_stereo", "-r 16000 -c 2 -b 8", {0.0625, 2, 8000, wavein::InputFormat::InRiff8}},
      {"16_bit_stereo", "-r 16000 -c 2 -b 16", {0.0625, 2, 8000, wavein::InputFormat::InRiff16}},
      {"six_channels_extensible", "-r 8000 -c 6 -b 16", {0.125, 6, 4000, wavein::InputFormat::InRiff16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".wav");
    // Channels get different frequencies, so a swapped or mixed channel shows up in the
    // comparison.
    Sox("-n " + c.options + " '" + path + "' synth 0.5 sine 440 sine 660 sine 100 sine 200 sine 300 sine 400");
    CheckAgainstSox(dir, path, Reference(dir, path), c.expect);
  }
}

TEST_F(SoxFiles, ChunkShapesOfRealFiles) {
  const std::string original = dir.file("o.wav");
  Sox("-n -r 8000 -c 2 -b 16 '" + original + "' synth 0.5 sine 440 sine 660");
  const Samples reference = Reference(dir, original);
  const auto chunks = Chunks(Load(original));
  const Chunk fmt = Find(chunks, "fmt ");
  const Chunk data = Find(chunks, "data");
  const Chunk list{"LIST", Bytes{}.text("INFOISFT").i32(14).text("sox, patched").zeros(2)};
  const Chunk junk{"JUNK", Bytes{}.zeros(28)};
  // The odd size makes Riff add a pad byte, which has to be skipped to find the fmt chunk after
  // it.
  const Chunk bext{"bext", Bytes{}.zeros(603)};
  // Only the stored length changes; the body remains whole, and the full sample count is still
  // expected.
  Chunk zeroLength = data;
  zeroLength.length = 0;
  Chunk allOnes = data;
  allOnes.length = 0xFFFFFFFF;

  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases = {
      {"list_before_data", Riff({fmt, list, data})},
      {"junk_bext_before_fmt_list_between", Riff({junk, bext, fmt, list, data})},
      {"data_length_zero", Riff({fmt, zeroLength})},
      {"data_length_all_ones", Riff({fmt, list, allOnes})},
  };
  Bytes wrongSize = Riff({fmt, data});
  // Offset 4 holds the RIFF size. A value of 12 covers just the form name and the fmt chunk's
  // header, ending well before the data.
  wrongSize.put32(4, 12);
  cases.push_back({"riff_size_disagrees", wrongSize});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteFile(dir, std::string(c.name) + ".wav", c.file);
    // Every variant is held to the samples of the original file, so sox never has to read the
    // rearranged ones.
    CheckAgainstSox(dir, path, reference, {0.125, 2, 4000, wavein::InputFormat::InRiff16});
  }
}

TEST_F(SoxFiles, WaveWrittenToAPipeClaimsNearlyTwoGigabytes) {
  const std::string path = dir.file("pipe.wav");
  ASSERT_EQ(std::system(("sox -q -D -n -r 8000 -c 1 -b 16 -t wav - synth 1 sine 440 2>/dev/null > '" + path + "'").c_str()), 0);
  const Samples reference = Reference(dir, path);
  // One second at 8000 Hz, which confirms sox's own reading is complete before it serves as the
  // reference.
  ASSERT_EQ(reference.size(), 8000u);
  CheckAgainstSox(dir, path, reference, {0.125, 1, 8000, wavein::InputFormat::InRiff16});
}

TEST_F(SoxFiles, Sphere) {
  for (const char* name : {"s.sph", "sphere-named.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.file(name);
    Sox("-n -r 16000 -c 2 -b 16 -t sph '" + path + "' synth 0.25 sine 440 sine 660");
    // Both passes synthesize the same signal, so s.sph serves as reference for each; it must come
    // first in the list. The second name shows that the format follows the content, not the
    // extension.
    const Samples reference = Reference(dir, dir.file("s.sph"));
    CheckAgainstSox(dir, path, reference, {0.0625, 2, 4000, wavein::InputFormat::InSphere});
  }
  // ulaw SPHERE is refused rather than read as noise.
  const std::string ulaw = dir.file("u.sph");
  Sox("-n -r 8000 -c 1 -e u-law '" + ulaw + "' synth 0.1 sine 440");
  EXPECT_FALSE(OpenFile(ulaw)->accepted);
}

}  // namespace
