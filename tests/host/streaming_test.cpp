/*
 * Checks the flow of samples between lotrun and a filter, from the commands that open the files to
 * the bytes left on disk. A conversation names its streams with "input", "input_reset" or
 * "output", switches to binary with "initiate_binary_IO", and then moves data through
 * deliver_input and store_output. A zero-length write ends the output and a read that returns 0
 * ends the input; the mode then tells whether the conversation is finished, goes on or returns to
 * commands. AsciiRun and InputRun prepare the two directions in a scratch directory, which lets
 * the tests use plain relative names.
 */
#include "host/streaming.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files.h"
#include "fixtures.h"
#include "formats.h"
#include "host_fixture.h"
#include "platform/run_time_error.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using filterserver::InterceptMode;
using host_testing::Host;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::read_file;

// Writes the words in the machine's own byte order, two bytes each and without a header.
void write_words(const fs::path& path, const std::vector<std::int16_t>& words) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 2));
}

// An empty vector makes a zero-length write, which is how a filter announces the end of its
// output.
void store(Host& h, const std::vector<std::int16_t>& words) {
  host::store_output(*h, reinterpret_cast<const std::byte*>(words.data()), words.size() * 2);
}

// An ASCII output of a filter without input, at `sample_ms`, 16 bits, range 20.
struct AsciiRun {
  // The directory must be declared before cwd, which is built from its path. Destruction runs in
  // reverse, so the host goes first and the directory last.
  TempDir dir;
  ScopedCwd cwd{dir.path};
  Host h;

  // Period and resolution are set beforehand, so neither question is asked and no console answer
  // is needed.
  explicit AsciiRun(double sample_ms) {
    h->settings.output_format = host::OutputChoice::Ascii;
    h->settings.default_resolution = 16;
    h->batch.input_name = h->batch.output_name = "out.txt";
    h->file.sample_ms = sample_ms;
  }
  // Runs one whole conversation and returns the finished file. The name is relative, so the text
  // has to be read while this object still holds the current directory.
  std::string run(const std::vector<std::int16_t>& words) {
    h.ask("output");
    h.ask("initiate_binary_IO");
    EXPECT_EQ(h.mode(), InterceptMode::Binary);
    store(h, words);
    store(h, {});
    EXPECT_EQ(h.mode(), InterceptMode::Finished);
    return read_file("out.txt");
  }
};

// A step of 1 ms over a period of 0.125 ms is 8 samples, so the 20 samples give lines for 0, 8 and
// 16. Sample 8 holds 8192, which is 8192 * 20 / 65536 = 2.5.
TEST(AsciiOutput, AStepOfOneMillisecondTakesEveryEighthSample) {
  AsciiRun a(0.125);
  a.h->settings.ascii_step_ms = 1.0;
  std::vector<std::int16_t> words(20);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::int16_t>(i * 1024);
  EXPECT_EQ(a.run(words), "0\t0.000\r\n1\t2.500\r\n2\t5.000\r\n");
}

// Times carry three decimals when the period is a fraction of a millisecond and none when it is
// whole. One step is 20 / 65536 = 0.0003, so the value 1 still prints as 0.000 and 2 rounds up to
// 0.001.
TEST(AsciiOutput, WithoutAStepEverySampleHasALine) {
  AsciiRun fine(0.125);
  EXPECT_EQ(fine.run({0, 1, 2}), "0.000\t0.000\r\n0.125\t0.000\r\n0.250\t0.001\r\n");
  AsciiRun whole(1.0);
  EXPECT_EQ(whole.run({0, 0, 0}), "0\t0.000\r\n1\t0.000\r\n2\t0.000\r\n");
}

// The first value only serves for comparison, so the lines begin at sample 2, where 0 turns into
// 16384. If nothing changes at all, one line for time 0 is written so that the file still shows
// the constant value.
TEST(AsciiOutput, ChangesOnlyWritesALineForEveryNewValue) {
  AsciiRun a(1.0);
  a.h->settings.changes_only = true;
  EXPECT_EQ(a.run({0, 0, 16384, 16384, -16384, -16384}), "2.000\t5.000\r\n4.000\t-5.000\r\n");
  AsciiRun constant(1.0);
  constant.h->settings.changes_only = true;
  EXPECT_EQ(constant.run({7, 7, 7, 7}), "0.000\t0.002\r\n");
}

// Half of the 10 ms window is 5 ms, so the first five samples get no line. Samples 5 and 6 are
// about 0.0015 and 0.0018, and both round to 0.002.
TEST(AsciiOutput, AWindowStartsHalfItsLengthAfterTheStart) {
  AsciiRun a(1.0);
  a.h->settings.ascii_window_ms = 10.0;
  EXPECT_EQ(a.run({0, 1, 2, 3, 4, 5, 6}), "5\t0.002\r\n6\t0.002\r\n");
}

// 16384 is a quarter of 65536 and gives 5.0, less the offset 4.0; -32768 gives -10.0 - 1.0 =
// -11.0. At 12 bits the full scale is 4096 steps, so 1024 gives the same 5.0.
TEST(AsciiOutput, ValuesAreScaledByTheRangeLessTheOffset) {
  AsciiRun a(1.0);
  a.h->settings.ascii_decimals = 1;
  a.h->settings.offset = 1.0;
  EXPECT_EQ(a.run({16384, -32768}), "0\t4.0\r\n1\t-11.0\r\n");
  AsciiRun twelve(1.0);
  twelve.h->settings.default_resolution = 12;
  EXPECT_EQ(twelve.run({1024}), "0\t5.000\r\n");
}

TEST(AsciiOutput, ALineLongerThanTheBufferIsWrittenWhole) {
  AsciiRun a(1.0);
  a.h->settings.ascii_decimals = 9000;  // "/A:9000"
  std::string text = a.run({1, 1});
  // 20 / 65536 is exactly 0.00030517578125, which has 14 decimals, so 9000 - 14 zeros follow.
  std::string line = "0\t0.00030517578125" + std::string(9000 - 14, '0') + "\r\n";
  EXPECT_EQ(text.substr(0, line.size()), line);
  EXPECT_EQ(text.size(), 2 * line.size());
}

// A text output whose write fails (a full disk) is removed, whether the write
// comes with a full line buffer or with the last lines at the end.
TEST(AsciiOutput, AFailedWriteRemovesTheFile) {
  for (std::size_t samples : {std::size_t{5000}, std::size_t{3}}) {
    AsciiRun a(1.0);
    a.h.ask("output");
    a.h.ask("initiate_binary_IO");
    ASSERT_TRUE(fs::exists("out.txt"));
    // The output's descriptor turns read-only: its next write fails.
    int readOnly = ::open("out.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    // dup2 keeps the descriptor's number, so the output code goes on using it without noticing the
    // exchange.
    ASSERT_GE(::dup2(readOnly, a.h->ascii.text_file.fd), 0);
    ::close(readOnly);
    EXPECT_THROW(
        {
          store(a.h, std::vector<std::int16_t>(samples, 1));
          store(a.h, {});
        },
        platform::RunTimeError)
        << samples;
    EXPECT_FALSE(fs::exists("out.txt")) << samples;
  }
}

// Three bytes hold one whole word, and the odd byte gives no second line. Without a closing write,
// complete_files has to bring the buffered line to disk.
TEST(AsciiOutput, AnOddWriteStoresItsWholeWords) {
  AsciiRun a(1.0);
  a.h.ask("output");
  a.h.ask("initiate_binary_IO");
  std::int16_t words[2] = {16384, 16384};
  host::store_output(*a.h, reinterpret_cast<const std::byte*>(words), 3);
  host::complete_files(*a.h);  // the filter ended without its zero-length write
  EXPECT_EQ(read_file("out.txt"), "0\t5.000\r\n");
}

// 1000 ms at 0.1 ms announce 10000 samples before the first one arrives. Three are written, and
// the rest is filled up to 10000 * 2 = 20000 bytes so that the length agrees with the
// announcement.
TEST(Generator, TheHeaderCountsBufferMsOverSampleMs) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  Host h;
  h->settings.output_format = host::OutputChoice::Headerless;
  h->settings.default_resolution = 16;
  h->batch.input_name = h->batch.output_name = "gen.raw";
  h.ask("buffer_ms=1000");
  h.ask("sample_ms=0.1");
  h.ask("output");
  h.ask("initiate_binary_IO");
  EXPECT_EQ(h->file.sample_count, 10000);
  EXPECT_EQ(h.console_output, "--------processing gen.raw\n");
  store(h, std::vector<std::int16_t>(3, 5));
  store(h, {});
  EXPECT_EQ(fs::file_size("gen.raw"), 20000u);  // padded to the announced length
}

// The 0 declines the frequency, yet 16 is still read as the resolution. The output must not be
// created, or a refused run would leave an empty file behind.
TEST(Generator, DeclinedQuestionsCreateNothing) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  Host h;
  h->batch.output_name = "gen.raw";
  h.console_input = "0\n16\n";
  h.ask("output");
  h.ask("initiate_binary_IO");
  EXPECT_EQ(h.mode(), InterceptMode::Finished);
  EXPECT_FALSE(fs::exists("gen.raw"));
  // The resolution is still asked for, and its answer kept for the run.
  EXPECT_EQ(h.console_output, "Sampling freq (kHz) = Res (bits, 12-16)      = ");
  EXPECT_EQ(h->settings.default_resolution, 16);
}

// 1e12 / 0.001 is 1e15 samples, far more than 32 bits can count, so the announced count stays 0.
// The size is the 44-byte header plus 3 * 2 bytes of samples, with no padding.
TEST(Generator, AHeaderCountBeyondThirtyTwoBitsIsLeftToTheFinish) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  Host h;
  h->settings.output_format = host::OutputChoice::Riff;
  h->settings.default_resolution = 16;
  h->batch.output_name = "gen.wav";
  h.ask("buffer_ms=1e12");
  h.ask("sample_ms=0.001");
  h.ask("output");
  h.ask("initiate_binary_IO");
  EXPECT_EQ(h->file.sample_count, 0);
  store(h, std::vector<std::int16_t>(3, 5));
  store(h, {});
  EXPECT_EQ(fs::file_size("gen.wav"), 44u + 6u);  // the header counts the frames written
}

// The directory "missing" is not there, so creating the file fails for both the binary and the
// text output. The line that reports processing must not appear for a file that was not opened.
TEST(Generator, AnOutputThatCannotBeCreatedEndsTheConversationQuietly) {
  for (auto format : {host::OutputChoice::Riff, host::OutputChoice::Ascii}) {
    TempDir dir;
    ScopedCwd cwd(dir.path);
    Host h;
    h->settings.output_format = format;
    h->settings.default_resolution = 16;
    h->settings.default_sample_ms = 1.0;
    h->batch.output_name = "missing/gen.out";
    h.ask("output");
    h.ask("initiate_binary_IO");
    EXPECT_EQ(h.mode(), InterceptMode::Finished);
    EXPECT_EQ(h.console_output.find("processing"), std::string::npos);
  }
}

// A headerless input of `words` read with "/H:0" at 1 ms, 16 bits.
struct InputRun {
  TempDir dir;
  ScopedCwd cwd{dir.path};
  Host h;

  // The file can be written under a relative name because the members, cwd among them, are
  // initialised before this body runs. Input and output share one name, as in a conversion in
  // place.
  InputRun(const std::vector<std::int16_t>& words, int channels = 1) {
    write_words("in.dat", words);
    h->settings.header_words = 0;
    h->settings.channel_count = static_cast<std::int16_t>(channels);
    h->settings.default_sample_ms = 1.0;
    h->settings.default_resolution = 16;
    h->batch.input_name = h->batch.output_name = "in.dat";
  }
  // The extra word leaves room for an odd byte count: 3 bytes give 3 / 2 + 1 = 2 words. The vector
  // is cleared on each call, so data from an earlier read cannot pass for new data.
  std::size_t read(std::vector<std::int16_t>& into, std::size_t bytes) {
    into.assign(bytes / 2 + 1, 0);
    return host::deliver_input(*h, reinterpret_cast<std::byte*>(into.data()), bytes);
  }
};

// A save of several channels asks for each one's calibration after "ICHAN=":
// each gets its own from the header, the first the run's; a setting, or a
// channel the header lacks, gives the run's values again.
TEST(Calibration, EachChannelChosenWithIchanAnswersItsOwn) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  Host h;
  wavein_test::WriteFile(dir, "in.zrb",
                         wavein_test::MakeZarb(wavein_test::Ramp(8), 2,
                                               {"CH=1", "units_name=mV", "range=10", "CH=2", "units_name=uA",
                                                "range=2", "offset=-1"}));
  h->settings.default_resolution = 12;
  h->batch.input_name = h->batch.output_name = "in.zrb";
  EXPECT_EQ(h.ask("ICHAN?"), "1");
  h.ask("input");
  EXPECT_EQ(h.ask("in_NCHAN=2"), "2");
  EXPECT_EQ(h.ask("ICHAN?"), "1");
  h.ask("ICHAN=2");
  EXPECT_EQ(h.ask("range?"), "2.000000000");
  EXPECT_EQ(h.ask("offset?"), "-1.000000000");
  EXPECT_EQ(h.ask("units_name?"), "uA");
  EXPECT_EQ(h.ask("data_scale?"), "0.000488281");  // 2 units over the 4096 steps of 12 bits
  h.ask("ICHAN=1");
  EXPECT_EQ(h.ask("range?"), "10.000000000");
  EXPECT_EQ(h.ask("offset?"), "0.000000000");
  EXPECT_EQ(h.ask("units_name?"), "mV");
  h.ask("ICHAN=2");
  // A range set by the filter changes the run's values and ends the use of the channel's own. That
  // is why the units also go back from uA to the run's mV.
  h.ask("range=5");
  EXPECT_EQ(h.ask("range?"), "5.000000000");
  EXPECT_EQ(h.ask("units_name?"), "mV");
  h.ask("ICHAN=3");
  EXPECT_EQ(h.ask("range?"), "5.000000000");
  EXPECT_EQ(h->settings.range, 5.0) << "the run's own values are the filter's settings";
}

// 600 words in two channels are 300 frames of 4 bytes. The first read takes 1000 / 4 = 250 of them
// and the second the remaining 50, or 200 bytes. Reading on after the end must keep returning 0.
TEST(InputDelivery, WholeFramesOnlyAndZeroAfterTheEnd) {
  std::vector<std::int16_t> words(600);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::int16_t>(i);
  InputRun r(words, 2);
  r.h.ask("input");
  EXPECT_EQ(r.h.ask("NSAMP?"), "300");
  EXPECT_EQ(r.h.ask("in_NCHAN=2"), "2");
  r.h.ask("initiate_binary_IO");
  EXPECT_EQ(r.h.mode(), InterceptMode::Binary);
  std::vector<std::int16_t> got;
  EXPECT_EQ(r.read(got, 1000), 1000u);  // 250 frames
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[499], 499);
  EXPECT_EQ(r.read(got, 1000), 200u);   // the 50 frames left
  EXPECT_EQ(got[0], 500);
  EXPECT_EQ(r.read(got, 1000), 0u);
  EXPECT_EQ(r.h.mode(), InterceptMode::Finished);  // "input" without "output"
  EXPECT_EQ(r.read(got, 1000), 0u);                // closed once, still the end
}

// A frame of 4096 channels takes 8192 bytes. The call has room for three and the file holds two,
// yet one is delivered, so a caller must go by the returned size. The start at an odd address is
// why the last word is fetched with memcpy.
TEST(InputDelivery, AnOddBufferTakesWholeFramesOfManyChannels) {
  std::vector<std::int16_t> words(2 * 4096, 7);
  InputRun r(words, 4096);
  r.h.ask("input");
  EXPECT_EQ(r.h.ask("in_NCHAN=4096"), "4096");
  r.h.ask("initiate_binary_IO");
  std::vector<std::byte> buffer(3 * 8192 + 1);
  EXPECT_EQ(host::deliver_input(*r.h, buffer.data() + 1, 3 * 8192), 8192u);
  std::int16_t last = 0;
  std::memcpy(&last, buffer.data() + 1 + 8190, 2);
  EXPECT_EQ(last, 7);
}

// Four samples become 4 * 3 = 12, spaced 1 / 3 ms apart. The last one lies 11 periods after the
// first, at 3.666667 ms.
TEST(InputDelivery, UpsamplingDividesAPeriodFromTheOptions) {
  InputRun r({1, 2, 3, 4});
  r.h->settings.upsample_factor = 3;  // "/D:3" with "/s:1" on a headerless input
  r.h.ask("input");
  EXPECT_EQ(r.h.ask("NSAMP?"), "12");
  EXPECT_EQ(r.h.ask("sample_ms?"), "0.333333333");
  EXPECT_EQ(r.h.ask("stop_ms?"), "3.666667");  // the real duration, not three times it
}

// Two channels need 4 bytes for a frame, so a request for 3 can deliver nothing. The 0 it returns
// counts as the end of the input although samples are left.
TEST(InputDelivery, ALessThanAFrameReadEndsTheInput) {
  InputRun r({1, 2, 3, 4}, 2);
  r.h.ask("input_reset");
  r.h.ask("in_NCHAN=2");
  r.h.ask("initiate_binary_IO");
  std::vector<std::int16_t> got;
  EXPECT_EQ(r.read(got, 3), 0u);
  EXPECT_EQ(r.h.mode(), InterceptMode::Command);  // "input_reset": back to commands
}

TEST(InputDelivery, AMissingInputEndsTheConversationWithALine) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  Host h;
  h->batch.input_name = "gone.dat";
  h.ask("input");
  EXPECT_EQ(h.mode(), InterceptMode::Finished);
  EXPECT_EQ(h.console_output, "--------file gone.dat not found\n");
}

TEST(Conversion, TwoPassesThenTheOutputUnderTheInputsName) {
  InputRun r({10, 20, 30});
  r.h->settings.output_format = host::OutputChoice::Headerless;
  std::vector<std::int16_t> got;
  r.h.ask("input_reset");
  r.h.ask("initiate_binary_IO");
  EXPECT_EQ(r.read(got, 100), 6u);
  EXPECT_EQ(r.read(got, 100), 0u);
  EXPECT_EQ(r.h.mode(), InterceptMode::Command);
  r.h.ask("input");
  r.h.ask("output");  // the output takes the input's name: the input goes aside
  EXPECT_TRUE(r.h->file.temp_in_use);
  r.h.ask("initiate_binary_IO");
  EXPECT_EQ(r.h.console_output, "--------processing in.dat\n--------processing in.dat => in.dat\n");
  EXPECT_EQ(r.read(got, 100), 6u);
  EXPECT_EQ(got[2], 30);
  // Adding one to the samples makes the new file differ from the original, so the 11 read back
  // below shows which of the two it is.
  for (auto& w : got) w = static_cast<std::int16_t>(w + 1);
  host::store_output(*r.h, reinterpret_cast<const std::byte*>(got.data()), 6);
  EXPECT_EQ(r.read(got, 100), 0u);
  EXPECT_EQ(r.h.mode(), InterceptMode::Binary);  // the output is still open
  // The input has already ended, but the conversation stays binary until this empty write closes
  // the output as well.
  host::store_output(*r.h, nullptr, 0);
  EXPECT_EQ(r.h.mode(), InterceptMode::Finished);
  std::string written = read_file("in.dat");
  ASSERT_EQ(written.size(), 6u);
  std::int16_t first = 0;
  std::memcpy(&first, written.data(), 2);
  EXPECT_EQ(first, 11);
  EXPECT_EQ(read_file(r.h->file.temp_name).size(), 6u);  // the original, aside
}

}  // namespace
