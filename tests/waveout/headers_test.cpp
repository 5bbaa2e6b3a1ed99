// Byte layouts of the written headers and the text builders.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "output_file.h"
#include "waveout/waveout.h"

namespace {

using waveout::OutputFormat;
using waveout::WaveOutFile;
using waveout_testing::Bytes;
using waveout_testing::OutputFile;

// A text header: the given text, zeros, and the closing bytes 0x00 0x1A.
Bytes text_header(const std::string& text) {
  Bytes area(1024, 0);
  // At most 1022 characters are copied, so byte 1022 stays zero even when the text is cut, and
  // 0x1A keeps its place at byte 1023.
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 1022), area.begin());
  area[1023] = 0x1A;
  return area;
}

// ZARB92 items, each ended by a zero byte.
std::string zarb_items(std::initializer_list<std::string> items) {
  std::string text;
  // Adding the char '\0' puts a real zero byte into the string, which keeps its length apart from
  // its contents.
  for (const std::string& item : items) text += item + '\0';
  return text;
}

// The numbers come in as text, so each case spells out the rate it expects, rounding included. The
// 1024 in the second line is the size of the area that text_header fills.
std::string sphere_text(const std::string& count, const std::string& rate, const std::string& channels,
                        const std::string& bits) {
  return "NIST_1A\n   1024\nsample_n_bytes -i 2\nsample_byte_format -s2 01\nsample_count -i " + count +
         "\nsample_rate -i " + rate + "\nchannel_count -i " + channels + "\nsample_sig_bits -i " + bits +
         "\nend_head\n";
}

// 1e30 with 6 decimals takes 31 + 1 + 6 = 38 characters, far below the 512 of the array.
std::string fixed(double value, int decimals) {
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Per-channel arrays are indexed by channel number from 1; entry 0 belongs to no channel.
const double ranges_10[3] = {0, 10.0, 10.0};
const double no_offsets[3] = {0, 0.0, 0.0};
const std::string units_v[3] = {"", "V", "V"};

// 100 frames of 0.1 ms from 0 put the last frame at 99 * 0.1 = 9.9 ms, the stop time. A single
// channel gets neither NCHAN nor CH, and its zero offset gets no item.
const std::string zarb_100_frames = zarb_items({"ZARB92", "NSAMP=100", "RES=12", "sample_ms=0.100000000",
                                                "start_ms=0.000000", "stop_ms=9.900000", "units_name=V",
                                                "range=10.000000"});
// A period of 0.1 ms gives 1000 / 0.1 = 10000 frames per second.
const std::string sphere_100_frames = sphere_text("100", "10000", "1", "12");

// 16 channels of huge numbers run past the area.
std::string zarb_16_long_channels() {
  std::string text = zarb_items({"ZARB92", "NSAMP=1", "NCHAN=16", "RES=16", "sample_ms=1.000000000",
                                 "start_ms=0.000000", "stop_ms=0.000000"});
  // A channel from 1 to 9 needs 5 + 17 + 45 + 47 = 114 bytes with the closing zeros and a
  // two-digit one 115, so the 16 channels alone take 1831 bytes.
  for (int c = 1; c <= 16; ++c)
    text += zarb_items({"CH=" + std::to_string(c), "units_name=abcde", "range=" + fixed(1e30, 6),
                        "offset=" + fixed(-1e30, 6)});
  return text;
}

// Numbers are stored low byte first: 4000 is 0x0FA0 and 4036 is 0x0FC4. Two cases share these
// bytes: 1000 frames at 0.0625 ms, and 2001 input frames at 0.03125 ms decimated by 2, which also
// leave 1000 frames at 0.0625 ms.
const Bytes riff_1000_frames_2_channels = {
    'R', 'I', 'F', 'F', 0xC4, 0x0F, 0x00, 0x00,  // 36 + 4000
    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',     //
    0x10, 0x00, 0x00, 0x00,                     // fmt size 16
    0x01, 0x00, 0x02, 0x00,                     // PCM, 2 channels
    0x80, 0x3E, 0x00, 0x00,                     // 16000 frames per second
    0x00, 0xFA, 0x00, 0x00,                     // 64000 bytes per second
    0x04, 0x00, 0x10, 0x00,                     // block 4 bytes, 16 bits
    'd', 'a', 't', 'a', 0xA0, 0x0F, 0x00, 0x00, // 4000 data bytes
};

// One set-up with the bytes expected at the start of its file. What follows them up to fileBytes
// must be zero, so a case lists only the part that carries values.
struct HeaderCase {
  const char* name;
  // 1024 and 44 are the exact sizes of the text and Riff headers, so in those cases the header
  // fills the buffer by itself.
  std::size_t bufferBytes;
  std::function<void(WaveOutFile&)> setUp;
  Bytes header;
  std::size_t fileBytes;  // after finishing without any frame written
};

// Morvane files are rounded up to blocks of 512 words: 14 header words and 1000 frames make 1014,
// padded to 1024 words, and 14 + 20000 * 2 = 40014 words are padded to 79 * 512 = 40448. A rate
// that ends in a half goes to the even number, so 1000 / 400 = 2.5 is stored as 2.
std::vector<HeaderCase> header_cases() {
  return {
      {"ZarbOneChannelHasNoChannelItemsAndNoZeroOffset", 16384,
       [](WaveOutFile& out) {
         waveout::BeginZarb(out, 100, 1, 0.1, 0.0, ranges_10, no_offsets, units_v, 1, 12);
       },
       text_header(zarb_100_frames), 1024 + 200},
      {"ZarbDecimatedGivesTheUndecimatedHeader", 16384,
       [](WaveOutFile& out) {
         // 200 input frames of 0.05 ms with one in 2 kept are 100 frames of 0.1 ms, so the header
         // must equal that of the case above.
         waveout::BeginZarb(out, 200, 1, 0.05, 0.0, ranges_10, no_offsets, units_v, 2, 12);
       },
       text_header(zarb_100_frames), 1024 + 200},
      {"ZarbTwoChannelsNumberTheirItems", 16384,
       [](WaveOutFile& out) {
         // Three frames from -1.25 ms in steps of 0.5 stop at -1.25 + 2 * 0.5 = -0.25. "microV" is
         // cut to 5 characters, and channel 1 gets no offset item because its offset is zero. The
         // data are 3 * 2 words, 12 bytes.
         const double ranges[3] = {0, 5.0, 2.5};
         const double offsets[3] = {0, 0.0, -0.125};
         const std::string units[3] = {"", "Volts", "microV"};
         waveout::BeginZarb(out, 3, 2, 0.5, -1.25, ranges, offsets, units, 1, 16);
       },
       text_header(zarb_items({"ZARB92", "NSAMP=3", "NCHAN=2", "RES=16", "sample_ms=0.500000000",
                               "start_ms=-1.250000", "stop_ms=-0.250000", "CH=1", "units_name=Volts",
                               "range=5.000000", "CH=2", "units_name=micro", "range=2.500000",
                               "offset=-0.125000"})),
       1024 + 12},
      {"ZarbCutAtTheAreaEndStillCloses", 16384,
       [](WaveOutFile& out) {
         double ranges[17];
         double offsets[17];
         std::string units[17];
         // These are the values that zarb_16_long_channels spells out, so both sides cut the same
         // text.
         for (int c = 1; c <= 16; ++c) ranges[c] = 1e30, offsets[c] = -1e30, units[c] = "abcde";
         waveout::BeginZarb(out, 1, 16, 1.0, 0.0, ranges, offsets, units, 1, 16);
       },
       text_header(zarb_16_long_channels()), 1024 + 32},
      {"Sphere", 16384, [](WaveOutFile& out) { waveout::BeginSphere(out, 100, 1, 0.1, 1, 12); },
       text_header(sphere_100_frames), 1024 + 200},
      {"SphereDecimatedGivesTheUndecimatedHeader", 1024,
       [](WaveOutFile& out) { waveout::BeginSphere(out, 200, 1, 0.05, 2, 12); }, text_header(sphere_100_frames),
       1024 + 200},
      {"SphereRateRoundsHalvesToEven", 16384,
       [](WaveOutFile& out) { waveout::BeginSphere(out, 7, 2, 400.0, 1, 16); },
       text_header(sphere_text("7", "2", "2", "16")), 1024 + 28},
      {"Morvane1000FramesPadTo1024Words", 16384,
       [](WaveOutFile& out) { waveout::BeginMorvane(out, 1000, 0.1, 10.0, "mV", 1, 12); },
       {
           0xFF, 0xFF, 0xE8, 0x03,                          // marker -1, count 1000
           0, 0, 0, 0, 0, 0, 0x24, 0xC0,                    // -10 * 2^4 / 16 = -10.0
           0x02, 'm', 'V', 0, 0, 0,                         // units "mV"
           0x01, 0x00,                                      // multiplier 1
           0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0x3F,  // 0.1 ms
       },
       2048},
      {"Morvane40000FramesHalveTheCount", 16384,
       [](WaveOutFile& out) { waveout::BeginMorvane(out, 40000, 0.05, 5.0, "V", 1, 16); },
       {
           0xFF, 0xFF, 0x20, 0x4E,                          // marker -1, count 20000
           0, 0, 0, 0, 0, 0, 0xD4, 0xBF,                    // -5 / 16 = -0.3125
           0x01, 'V', 0, 0, 0, 0,                           // units "V"
           0x02, 0x00,                                      // multiplier 2
           0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xA9, 0x3F,  // 0.05 ms
       },
       40448 * 2},
      {"Riff", 16384, [](WaveOutFile& out) { waveout::BeginRiff(out, 1000, 2, 0.0625, 1, 16); },
       riff_1000_frames_2_channels, 44 + 4000},
      {"RiffDecimatedGivesTheUndecimatedHeader", 16384,
       [](WaveOutFile& out) { waveout::BeginRiff(out, 2001, 2, 0.03125, 2, 12); }, riff_1000_frames_2_channels,
       44 + 4000},
      {"RiffRateRoundsHalvesToEven", 44,
       [](WaveOutFile& out) { waveout::BeginRiff(out, 1, 1, 400.0, 1, 16); },
       {
           'R', 'I', 'F', 'F', 38, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
           2, 0, 0, 0,  // 1000 / 400 = 2.5 frames per second
           4, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 2, 0, 0, 0,
       },
       46},
  };
}

class Headers : public testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, AreWrittenByteForByteAndPaddedToTheAnnouncedLength) {
  const HeaderCase& c = GetParam();
  OutputFile file(c.bufferBytes);
  c.setUp(file.out);
  // No frame was passed in, so the finish itself supplies the announced frames as zeros.
  waveout::FinishWaveOut(file.out);
  Bytes bytes = file.bytes();
  // Has to stop the test on failure: the slices below would run past the end of a file shorter
  // than its header.
  ASSERT_EQ(bytes.size(), c.fileBytes);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.header.size())), c.header);
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<long>(c.header.size()), bytes.end(),
                          [](unsigned char b) { return b == 0; }));
}

// The prefix names the suite Waveout/Headers and so keeps it apart from the plain TEST(Headers,
// ...) below; googletest does not let one suite mix fixture classes.
INSTANTIATE_TEST_SUITE_P(Waveout, Headers, testing::ValuesIn(header_cases()),
                         [](const testing::TestParamInfo<HeaderCase>& param) { return param.param.name; });

TEST(Headers, CutZarbTextReallyRunsPastTheArea) {
  // Guards the table: if this text fitted the area, the cut case would pass without cutting
  // anything.
  EXPECT_GT(zarb_16_long_channels().size(), 1024u);
}

TEST(Headers, LargestMorvaneCountUsesMultiplier16384) {
  OutputFile file;
  const std::int64_t largest = 32767LL * 16384;
  waveout::BeginMorvane(file.out, largest, 0.1, 1.0, "V", 1, 16);
  // The header still waits in the 16384-byte buffer, so it is read from memory. This test does not
  // finish the file, and the announced gigabyte of samples is not written.
  const auto* header = reinterpret_cast<const unsigned char*>(file.buffer);
  // The count lies in bytes 2 and 3 and the multiplier in bytes 18 and 19, low byte first.
  EXPECT_EQ(header[2] | header[3] << 8, 32767);
  EXPECT_EQ(header[18] | header[19] << 8, 16384);
  EXPECT_EQ(file.out.padWords, 512 - 14) << "c * m is a multiple of 512 words; only the header rounds up";
  // Odd counts round the stored count up; the surplus becomes padding.
  OutputFile odd;
  // 65535 / 2 rounds up to 32768, one more than the count can hold, so the multiplier goes on to
  // 4. 65535 / 4 rounds up to 16384, and 16384 * 4 = 65536 leaves one surplus frame.
  waveout::BeginMorvane(odd.out, 32767 * 2 + 1, 0.1, 1.0, "V", 1, 16);
  const auto* oddHeader = reinterpret_cast<const unsigned char*>(odd.buffer);
  EXPECT_EQ(oddHeader[2] | oddHeader[3] << 8, 16384);
  EXPECT_EQ(oddHeader[18] | oddHeader[19] << 8, 4);
  EXPECT_EQ(odd.out.padWords, 65536 - 65535 + (512 - 14));
}

struct NumberCase {
  double value;
  int decimals;
  const char* text;
};

TEST(TextBuilders, RealsAreFixedPointRoundedToNearest) {
  // Ties that a double holds exactly go to the even digit: 2.5 gives 2, 3.5 gives 4 and 0.125
  // gives 0.12. A result of zero loses its minus sign, and a negative number of decimals counts as
  // 0.
  const NumberCase cases[] = {
      {0.1, 9, "0.100000000"}, {9.9, 6, "9.900000"},    {2.5, 0, "2"},          {3.5, 0, "4"},
      {-1.5, 0, "-2"},         {0.125, 2, "0.12"},      {-0.0, 3, "0.000"},     {-0.0000001, 6, "0.000000"},
      {-0.5, 0, "0"},          {-0.6, 0, "-1"},         {1e20, 0, "100000000000000000000"},
      {123.456, -3, "123"},
  };
  for (const NumberCase& c : cases) {
    unsigned char area[64] = {};
    // The result is the position after the closing character, so the text is the first `end` bytes
    // of the area.
    std::size_t end = waveout::PutRealField(area, 0, sizeof area, "k=", c.value, c.decimals, ';');
    EXPECT_EQ(std::string(reinterpret_cast<char*>(area), end), std::string("k=") + c.text + ";")
        << c.value << " with " << c.decimals << " decimals";
  }
}

TEST(TextBuilders, IntegersAndCutText) {
  unsigned char area[12] = {};
  std::size_t at = waveout::PutIntField(area, 0, sizeof area, "N=", -32768, '\n');
  // 2 + 6 + 1 characters are stored, which leaves 3 of the 12 bytes for the next text.
  EXPECT_EQ(at, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), at), "N=-32768\n");
  at = waveout::PutText(area, at, sizeof area, "abcdef");
  EXPECT_EQ(at, sizeof area) << "characters past the area are dropped";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), at), "N=-32768\nabc");
  // A full area takes nothing more and the position stays at its end, so calls can be chained
  // without a check between them.
  EXPECT_EQ(waveout::PutRealField(area, at, sizeof area, "x=", 1.0, 2, '\0'), sizeof area);
  waveout::ClearHeader(area, sizeof area);
  EXPECT_TRUE(std::all_of(std::begin(area), std::end(area), [](unsigned char b) { return b == 0; }));
}

}  // namespace
