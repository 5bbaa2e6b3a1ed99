// The buffered, decimating frame writer: buffering, decimation, padding,
// deferred headers, finishing, reopening and its run-time errors.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "output_file.h"
#include "platform/run_time_error.h"
#include "waveout/waveout.h"

namespace {

using waveout::OutputFormat;
using waveout::WaveOutFile;
using waveout_testing::begin;
using waveout_testing::Bytes;
using waveout_testing::OutputFile;

std::vector<std::int16_t> words_of(const Bytes& bytes, std::size_t from) {
  // `from` skips the header. The bytes are copied and not cast, since a header of any length may
  // leave the samples unaligned; an odd last byte is dropped.
  std::vector<std::int16_t> words((bytes.size() - from) / 2);
  std::memcpy(words.data(), bytes.data() + from, words.size() * 2);
  return words;
}

// Word of channel c (from 0) in input frame f: distinct for every word.
std::int16_t word(std::int64_t f, int c) { return static_cast<std::int16_t>(f * 17 + c + 1); }

// `from` numbers the first frame, so blocks made one after another continue a single sequence. A
// step of 17 per frame leaves room for 16 channels: frame 0 holds 1 to 16 and frame 1 starts at
// 18. The values repeat only once they wrap at 16 bits.
std::vector<std::int16_t> input_frames(std::int64_t from, std::int64_t count, int channels) {
  std::vector<std::int16_t> words;
  for (std::int64_t f = from; f < from + count; ++f)
    for (int c = 0; c < channels; ++c) words.push_back(word(f, c));
  return words;
}

// One run of the writer: how the input is cut into blocks, how small the buffer is, and how the
// announced length compares with the frames really passed in.
struct StreamCase {
  const char* name;
  int channels;
  int decimation;
  std::size_t bufferBytes;
  std::int64_t block;      // input frames per WriteFrames
  std::int64_t announced;  // input frames at set-up; 0 defers the count
  std::int64_t written;    // input frames passed in all
};

class Streams : public testing::TestWithParam<StreamCase> {};

// Every kept frame lands whole and in order, whatever the buffer and block
// sizes; a known length ends with exactly its announced frames.
TEST_P(Streams, KeepEveryDecimationthFrameAcrossBlocksAndBuffers) {
  const StreamCase& c = GetParam();
  OutputFile file(c.bufferBytes);
  waveout::BeginHeaderless(file.out, c.announced, c.channels, c.decimation);
  // A known length rounds down: 10 frames with decimation 3 announce 3 frames, 0, 3 and 6,
  // although frame 9 is passed in too. An unknown length keeps what arrives and so rounds up: 40
  // frames give (40 + 2) / 3 = 14.
  const std::int64_t outFrames =
      c.announced > 0 ? c.announced / c.decimation : (c.written + c.decimation - 1) / c.decimation;
  // The file is complete once its last kept input frame has arrived. With 10 announced and
  // decimation 3 that is frame 2 * 3 = 6, below the 10 written; with 100 announced and 60 written,
  // frame 99 is missing and the file stays open.
  const bool finishedByWrite = c.announced > 0 && (outFrames - 1) * c.decimation < c.written;
  for (std::int64_t f = 0; f < c.written; f += c.block) {
    // The last block may be short: 40 frames in blocks of 3 end with a block of one.
    std::int64_t n = std::min(c.block, c.written - f);
    std::vector<std::int16_t> block = input_frames(f, n, c.channels);
    waveout::WriteFrames(file.out, block.data(), n);
  }
  EXPECT_EQ(file.out.isOpen, !finishedByWrite);
  // Pads a known length that fell short. For a file already finished by a write this does nothing.
  waveout::FinishWaveOut(file.out);

  std::vector<std::int16_t> expected;
  for (std::int64_t i = 0; i < outFrames; ++i) {
    std::int64_t f = i * c.decimation;
    // Announced frames that did not arrive are expected as zeros; since the first input word is 1,
    // padding cannot be taken for the start of the signal.
    for (int ch = 0; ch < c.channels; ++ch) expected.push_back(f < c.written ? word(f, ch) : 0);
  }
  EXPECT_EQ(words_of(file.bytes(), 0), expected);
}

// Buffers of 6, 10 and 14 bytes hold 3, 5 and 7 words, which no whole number of 2- or 16-channel
// frames fills, so frames are split between buffer loads. With decimation 7 and blocks of 3, some
// blocks hold no kept frame: frames 3 to 5 pass without one, and frame 7 is the second of its
// block.
INSTANTIATE_TEST_SUITE_P(
    Waveout, Streams,
    testing::Values(StreamCase{"Decimation3OverBlocksOf10", 1, 3, 16384, 10, 0, 40},
                    StreamCase{"Announced10Decimation3KeepsFrames0To6", 1, 3, 16384, 10, 10, 10},
                    StreamCase{"FewerThanAnnouncedArePaddedWithZeros", 1, 1, 16384, 7, 100, 60},
                    StreamCase{"MoreThanAnnouncedAreDropped", 1, 1, 16384, 7, 100, 150},
                    StreamCase{"ManyBufferLoads", 1, 1, 1024, 1000, 0, 5000},
                    StreamCase{"TwoChannelsSplitOverAThreeWordBuffer", 2, 3, 6, 10, 0, 50},
                    StreamCase{"ThreeChannelsDecimatedKnownLength", 3, 2, 16, 7, 30, 31},
                    StreamCase{"SixteenChannelsOneFrameAtATime", 16, 5, 14, 1, 0, 33},
                    StreamCase{"PaddingSplitOverBufferLoads", 2, 1, 10, 9, 20, 12},
                    StreamCase{"DecimationAboveTheBlock", 2, 7, 16384, 3, 0, 40}),
    [](const testing::TestParamInfo<StreamCase>& param) { return param.param.name; });

TEST(WriteFrames, DecimationPhaseCarriesToTheNextBlock) {
  OutputFile file;
  waveout::BeginHeaderless(file.out, 0, 1, 3);
  std::vector<std::int16_t> block = input_frames(0, 10, 1);
  waveout::WriteFrames(file.out, block.data(), 10);
  // The phase counts the input frames to skip at the start of the next block, which begins with
  // frame 10: 12 - 10 = 2.
  EXPECT_EQ(file.out.decimationPhase, 2) << "frames 0, 3, 6, 9 kept; the next kept is frame 12";
  EXPECT_EQ(file.out.frameCount, 4);
}

// Fewer input frames than the decimation announce no output frame at all: the
// file is complete at set-up, and the next write of any size finishes it.
TEST(WriteFrames, AKnownLengthWithoutOutputFramesIsFinishedByTheNextWrite) {
  const std::vector<std::int16_t> samples = input_frames(0, 4, 1);
  // A write of no frames must finish the file just as well as one of 4, whose samples are all
  // surplus.
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{4}}) {
    OutputFile file;
    // 2 input frames over a decimation of 3 announce 2 / 3 = 0 output frames. That is still a
    // known length and must not be taken for the deferred count that 0 input frames would mean.
    begin(file.out, OutputFormat::Riff, 2, 1, 3);
    ASSERT_EQ(file.out.frameCount, 0);
    ASSERT_TRUE(file.out.isOpen);
    waveout::WriteFrames(file.out, samples.data(), n);
    EXPECT_FALSE(file.out.isOpen) << n << " frames";
    EXPECT_EQ(file.bytes().size(), 44u) << n << " frames";
  }
}

// The words expected after the header when the same six 12-bit samples go through one format and
// decimation.
struct ShiftCase {
  OutputFormat format;
  int decimation;
  std::size_t headerBytes;
  std::vector<std::int16_t> stored;
};

TEST(WriteFrames, OnlyRiffShiftsSamplesToFillTheWord) {
  const std::vector<std::int16_t> input = {1, -1, 0x07FF, -2048, 5, 6};
  // 12 bits in a 16-bit word shift by 4: 1 becomes 16, 0x07FF becomes 0x7FF0 and -2048 becomes
  // -32768. Decimation 2 keeps the samples at 0, 2 and 4, and they must be shifted too.
  const ShiftCase cases[] = {
      {OutputFormat::Riff, 1, 44, {16, -16, 0x7FF0, -32768, 80, 96}},
      {OutputFormat::Riff, 2, 44, {16, 0x7FF0, 80}},
      {OutputFormat::Zarb, 1, 1024, input},
      {OutputFormat::Morvane, 1, 28, input},
  };
  for (const ShiftCase& c : cases) {
    OutputFile file;
    begin(file.out, c.format, 0, 1, c.decimation, 12);
    // A copy for each case, so that a change made in place shows in the comparison after the
    // write.
    std::vector<std::int16_t> samples = input;
    waveout::WriteFrames(file.out, samples.data(), static_cast<std::int64_t>(samples.size()));
    EXPECT_EQ(samples, input) << "the caller's samples stay as they were";
    waveout::FinishWaveOut(file.out);
    std::vector<std::int16_t> words = words_of(file.bytes(), c.headerBytes);
    // Cuts the padding off before the comparison. The smaller size is taken so that missing words
    // still fail and are not filled up with zeros.
    words.resize(std::min(words.size(), c.stored.size()));  // Morvane pads
    EXPECT_EQ(words, c.stored) << "format " << static_cast<int>(c.format) << " decimation " << c.decimation;
  }
}

struct FormatCase {
  OutputFormat format;
  int channels;
  std::size_t headerBytes;
};

// Morvane stands with one channel because its set-up takes no channel count; the others use two,
// which also checks the interleaving.
const FormatCase all_formats[] = {
    {OutputFormat::Headerless, 2, 0}, {OutputFormat::Zarb, 2, 1024}, {OutputFormat::Sphere, 2, 1024},
    {OutputFormat::Morvane, 1, 28},   {OutputFormat::Riff, 2, 44},
};

// A file whose count was unknown at set-up ends as if it had been known.
TEST(DeferredHeader, IsRewrittenAtFinishWithTheFramesWritten) {
  for (const FormatCase& c : all_formats) {
    // In a 1024-byte buffer a text header has already gone to the file at set-up, so its count has
    // to be corrected there. In 16384 bytes the header and the 37 frames fit together.
    for (std::size_t bufferBytes : {std::size_t{1024}, std::size_t{16384}}) {
      const std::int64_t inputFrames = 74;  // 37 frames after decimation by 2
      std::vector<std::int16_t> samples = input_frames(0, inputFrames, c.channels);
      OutputFile known(bufferBytes);
      // The reference file announces its 74 frames, so its header holds the final count from the
      // start.
      begin(known.out, c.format, inputFrames, c.channels, 2);
      waveout::WriteFrames(known.out, samples.data(), inputFrames);
      waveout::FinishWaveOut(known.out);

      OutputFile deferred(bufferBytes);
      begin(deferred.out, c.format, 0, c.channels, 2);
      // The input is split after 40 frames, in the middle of the recording, so the count has to
      // add up over two writes: 20 + 17 = 37 kept frames.
      waveout::WriteFrames(deferred.out, samples.data(), 40);
      waveout::WriteFrames(deferred.out, samples.data() + 40 * c.channels, inputFrames - 40);
      // With an unknown length frameCount counts up the output frames stored so far; with a known
      // one it holds the frames still to come.
      EXPECT_EQ(deferred.out.frameCount, 37);
      waveout::FinishWaveOut(deferred.out);
      EXPECT_EQ(deferred.bytes(), known.bytes())
          << "format " << static_cast<int>(c.format) << ", " << bufferBytes << "-byte buffer";
    }
  }
}

// An empty recording still gives a file that readers accept: its header says 0 frames.
TEST(DeferredHeader, WithoutFramesGetsAHeaderOfNoFrames) {
  for (const FormatCase& c : all_formats) {
    OutputFile file;
    // A negative count defers the header just as 0 does.
    begin(file.out, c.format, -5, c.channels);
    waveout::FinishWaveOut(file.out);
    const Bytes bytes = file.bytes();
    // Built from a range and not from a pointer, so the zero bytes between Zarb items stay in the
    // text.
    const std::string text(bytes.begin(), bytes.end());
    switch (c.format) {
      case OutputFormat::Headerless: EXPECT_TRUE(bytes.empty()); break;
      case OutputFormat::Zarb:
        EXPECT_EQ(bytes.size(), 1024u);
        // The length 15 is given because the literal has zeros inside, where a plain C string
        // would end. Only 14 characters are compared, up to the digit 0 of the count.
        EXPECT_EQ(text.substr(0, 14), std::string("ZARB92\0NSAMP=0\0", 15).substr(0, 14));
        break;
      case OutputFormat::Sphere:
        EXPECT_EQ(bytes.size(), 1024u);
        EXPECT_NE(text.find("sample_count -i 0\n"), std::string::npos);
        break;
      case OutputFormat::Morvane:
        ASSERT_EQ(bytes.size(), 1024u) << "the header, padded to a block";
        EXPECT_EQ(bytes[0], 0xFF);
        // The two bytes combined with | are 0 only if both are 0.
        EXPECT_EQ(bytes[2] | bytes[3], 0) << "count 0";
        EXPECT_EQ(bytes[18], 1) << "multiplier 1";
        break;
      case OutputFormat::Riff:
        ASSERT_EQ(bytes.size(), 44u);
        EXPECT_EQ(text.substr(0, 4), "RIFF");
        // The size field counts the bytes after itself and its tag: 36 of header and no data.
        EXPECT_EQ(bytes[4], 36);
        EXPECT_EQ(bytes[40] | bytes[41] | bytes[42] | bytes[43], 0) << "data size 0";
        break;
      case OutputFormat::Edf: break;  // EDF has tests of its own (tests/wavein/edf_test.cpp)
    }
  }
}

// A stream that ended badly keeps the frames it has, with a header that
// counts them, and no invented frames after them.
TEST(FinishWrittenFrames, KeepsOnlyTheFramesWritten) {
  for (const FormatCase& c : all_formats) {
    for (std::size_t bufferBytes : {std::size_t{1024}, std::size_t{16384}}) {
      // 2048 frames are more than the small buffer holds, so part of the data has left it before
      // the finish; in the large one even 2 channels, 8192 bytes, fit with the header.
      std::vector<std::int16_t> samples = input_frames(0, 2048, c.channels);
      OutputFile partial(bufferBytes);
      begin(partial.out, c.format, 4000, c.channels);
      waveout::WriteFrames(partial.out, samples.data(), 2048);
      // FinishWaveOut would pad the missing 1952 frames with zeros. This call ends the file at the
      // 2048 it has and makes the header agree.
      waveout::FinishWrittenFrames(partial.out);
      EXPECT_FALSE(partial.out.isOpen);
      OutputFile whole(bufferBytes);
      begin(whole.out, c.format, 2048, c.channels);
      // The last announced frame finishes this file, so it can be read back without a finish.
      waveout::WriteFrames(whole.out, samples.data(), 2048);
      EXPECT_EQ(partial.bytes(), whole.bytes()) << "format " << static_cast<int>(c.format) << ", " << bufferBytes;
    }
  }
}

TEST(SetUp, TextHeaderFillingTheBufferIsWrittenAtOnce) {
  for (OutputFormat format : {OutputFormat::Zarb, OutputFormat::Sphere}) {
    // The buffer is exactly as long as the header and has no room left for a sample, so the header
    // must go out before the first write.
    OutputFile small(1024);
    begin(small.out, format, 10);
    EXPECT_EQ(small.bytes().size(), 1024u);
    EXPECT_EQ(small.out.fillWords, 0);
    OutputFile large;
    begin(large.out, format, 10);
    EXPECT_EQ(large.bytes().size(), 0u) << "the header waits in the buffer";
  }
}

TEST(FinishWaveOut, SecondFinishAndLaterWritesStoreNothing) {
  const std::vector<std::int16_t> samples = input_frames(0, 20, 1);
  // Both ways to the end are tried: a known length finished by its 10th frame, and an unknown one
  // finished by the call.
  for (std::int64_t announced : {std::int64_t{10}, std::int64_t{0}}) {
    OutputFile file;
    begin(file.out, OutputFormat::Riff, announced);
    waveout::WriteFrames(file.out, samples.data(), 10);
    if (announced == 0) {
      EXPECT_TRUE(file.out.isOpen);
      waveout::FinishWaveOut(file.out);
    }
    EXPECT_FALSE(file.out.isOpen) << "a known length is finished by its last frame";
    const Bytes finished = file.bytes();
    // The Riff header and 10 frames of one 16-bit word.
    EXPECT_EQ(finished.size(), 44u + 20u);
    // None of these four calls may add, pad or rewrite anything once the record is closed; the
    // file is compared byte for byte with the state saved above.
    waveout::FinishWaveOut(file.out);
    waveout::WriteFrames(file.out, samples.data(), 20);
    waveout::FlushWaveOut(file.out);
    waveout::FinishWaveOut(file.out);
    EXPECT_EQ(file.bytes(), finished) << (announced ? "known length" : "deferred");
  }
}

// The batch loop completes a file that a filter left unfinished.
TEST(ReopenWaveOut, FinishesAsIfTheFileHadStayedOpen) {
  const std::vector<std::int16_t> samples = input_frames(0, 100, 1);
  // The reference takes its 100 frames in one write and stays open until the finish pads it to the
  // announced 300.
  OutputFile plain;
  begin(plain.out, OutputFormat::Morvane, 300);
  waveout::WriteFrames(plain.out, samples.data(), 100);
  waveout::FinishWaveOut(plain.out);

  OutputFile reopened;
  begin(reopened.out, OutputFormat::Morvane, 300);
  waveout::WriteFrames(reopened.out, samples.data(), 60);
  // The first 60 frames are sent to the file before the reopening, so the next write has to
  // continue behind them.
  waveout::FlushWaveOut(reopened.out);
  waveout::ReopenWaveOut(reopened.out);
  waveout::WriteFrames(reopened.out, samples.data() + 60, 40);
  // This second reopening comes without a flush by the test, and the 40 frames written just before
  // must still arrive.
  waveout::ReopenWaveOut(reopened.out);
  // The length is known, so frameCount runs down: 300 - 60 - 40 = 200. Reopening must not reset
  // it, or the padding would come out wrong.
  EXPECT_EQ(reopened.out.frameCount, 200) << "frames still expected";
  waveout::FinishWaveOut(reopened.out);
  EXPECT_EQ(reopened.bytes(), plain.bytes());
}

TEST(RunTimeErrors, FullDiskEndsWithCode101) {
  // 8192 one-channel frames are 16384 bytes, exactly the buffer; 3 frames stay in it until the
  // finish.
  for (std::int64_t frames : {std::int64_t{8192}, std::int64_t{3}}) {  // error at a full buffer, or at finish
    alignas(64) std::int16_t buffer[8192] = {};
    WaveOutFile out;
    // /dev/full opens like any file but fails each write for lack of space, so the error comes
    // from the writing and not from the opening.
    ASSERT_TRUE(waveout::OpenWaveOut(out, "/dev/full", buffer, sizeof buffer));
    waveout::BeginHeaderless(out, 0, 1, 1);
    try {
      waveout::WriteFrames(out, buffer, frames);
      waveout::FinishWaveOut(out);
      ADD_FAILURE() << "no error after " << frames << " frames";
    } catch (const platform::RunTimeError& error) {
      EXPECT_EQ(error.code, 101);
      // The report goes to /dev/null to keep it out of the test output; what matters is that the
      // reported code is returned.
      int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(platform::report_run_time_error("wavsave", error, devNull), 101);
      ::close(devNull);
    }
    // This record has no OutputFile around it to abandon it, so the test closes its file here.
    platform::close_quietly(out.file);
  }
}

// EDFlib says nothing when the writes of its close fail (a file size limit
// here, as a full disk): the file read back does, and it is removed.
TEST(RunTimeErrors, AnEdfFileCutAtItsCloseIsAnError) {
  OutputFile file;
  begin(file.out, OutputFormat::Edf, 3);  // the whole file waits in EDFlib's stream until the close
  // By default SIGXFSZ ends the process. While it is ignored, a write beyond the limit fails with
  // EFBIG instead, which the test needs in order to see an error.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved_action = {};
  ::sigaction(SIGXFSZ, &ignore, &saved_action);
  rlimit saved_limit = {};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  rlimit small = saved_limit;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
  // afterwards without special rights.
  small.rlim_cur = 512;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The code is kept and checked later, because the limit and the signal action hold for the whole
  // process and have to be restored before the checks.
  int code = 0;
  try {
    // 3 frames reach the known length, so the close already happens inside this call; the finish
    // after it is there in case the file is still open.
    waveout::WriteFrames(file.out, file.buffer, 3);
    waveout::FinishWaveOut(file.out);
  } catch (const platform::RunTimeError& error) {
    code = error.code;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &saved_action, nullptr);
  EXPECT_EQ(code, EFBIG);
  EXPECT_FALSE(file.out.isOpen);
  EXPECT_FALSE(std::filesystem::exists(file.path));

  // A device keeps nothing to read back: its writes stand.
  alignas(64) std::int16_t buffer[64] = {};
  WaveOutFile device;
  ASSERT_TRUE(waveout::OpenWaveOut(device, "/dev/null", buffer, sizeof buffer));
  begin(device, OutputFormat::Edf, 3);
  EXPECT_NO_THROW(waveout::WriteFrames(device, buffer, 3));  // the known length reached finishes it
  EXPECT_FALSE(device.isOpen);
}

TEST(OpenWaveOut, FailedCreateAnswersFalse) {
  testing_support::TempDir dir;
  alignas(64) std::int16_t buffer[512];
  WaveOutFile out;
  // The directory "missing" does not exist, so the file cannot be created. The failure is an
  // answer here, not an exception, and OutputFile turns it into one for the other tests.
  EXPECT_FALSE(waveout::OpenWaveOut(out, dir.file("missing/out.dat"), buffer, sizeof buffer));
  EXPECT_FALSE(out.isOpen);
  waveout::FinishWaveOut(out);  // nothing to finish
}

// A set-up that must be refused, with the buffer it is tried on.
struct RefusalCase {
  const char* what;
  std::size_t bufferBytes;
  std::function<void(WaveOutFile&)> setUp;
};

TEST(SetUp, RefusesWhatTheRecordOrTheFormatCannotHold) {
  // The cases lie just beyond a limit where there is one: 1022 and 42 bytes are one word short of
  // the headers, and 1 byte holds no 16-bit word. A period of 1e-7 ms is a rate of 1e10. A rate of
  // 2^31 fits 32 bits, but times 4 bytes per frame does not, and 2^27 frames of 16 channels take
  // 2^32 bytes.
  const RefusalCase cases[] = {
      {"no channel", 16384, [](WaveOutFile& out) { waveout::BeginHeaderless(out, 10, 0, 1); }},
      {"17 channels", 16384, [](WaveOutFile& out) { waveout::BeginSphere(out, 10, 17, 0.1, 1, 16); }},
      {"decimation 0", 16384, [](WaveOutFile& out) { begin(out, OutputFormat::Morvane, 10, 1, 0); }},
      {"resolution 1", 16384, [](WaveOutFile& out) { begin(out, OutputFormat::Riff, 10, 1, 1, 1); }},
      {"resolution 17", 16384, [](WaveOutFile& out) { begin(out, OutputFormat::Zarb, 10, 1, 1, 17); }},
      {"text header beyond the buffer", 1022, [](WaveOutFile& out) { begin(out, OutputFormat::Zarb, 10); }},
      {"Riff header beyond the buffer", 42, [](WaveOutFile& out) { begin(out, OutputFormat::Riff, 0); }},
      {"no buffer word", 1, [](WaveOutFile& out) { begin(out, OutputFormat::Headerless, 10); }},
      {"Morvane count beyond 32767 * 16384", 16384,
       [](WaveOutFile& out) { waveout::BeginMorvane(out, 32767LL * 16384 + 1, 0.1, 1.0, "V", 1, 16); }},
      {"Riff period 0", 16384, [](WaveOutFile& out) { waveout::BeginRiff(out, 10, 1, 0.0, 1, 16); }},
      {"Riff negative period", 16384, [](WaveOutFile& out) { waveout::BeginRiff(out, 0, 1, -1.0, 1, 16); }},
      {"Riff rate beyond 32 bits", 16384, [](WaveOutFile& out) { waveout::BeginRiff(out, 0, 1, 1e-7, 1, 16); }},
      {"Riff byte rate beyond 32 bits", 16384,
       [](WaveOutFile& out) { waveout::BeginRiff(out, 10, 2, 1000.0 / 2147483648.0, 1, 16); }},
      {"Riff data size beyond 32 bits", 16384,
       [](WaveOutFile& out) { waveout::BeginRiff(out, 1LL << 27, 16, 1000.0, 1, 16); }},
  };
  for (const RefusalCase& c : cases) {
    // Opening already creates the file, so each refusal has something to remove.
    OutputFile file(c.bufferBytes);
    try {
      c.setUp(file.out);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const platform::RunTimeError& error) {
      // A refusal carries EINVAL and the path, unlike the write error above, which has code 101.
      EXPECT_EQ(error.code, EINVAL) << c.what;
      EXPECT_EQ(error.path, file.path) << c.what;
    }
    EXPECT_FALSE(file.out.isOpen) << c.what;
    EXPECT_FALSE(std::filesystem::exists(file.path)) << c.what << ": no file is left";
  }
}

// A file whose write, seek or close fails is removed: no file claims data it
// lacks. A name that is not a regular file of the writer's own stays.
TEST(RunTimeErrors, FailedWriteRemovesTheFile) {
  // The 10000 frames take 20000 bytes, more than either buffer, so the failing write comes inside
  // WriteFrames and does not wait for a finish.
  for (std::size_t bufferBytes : {std::size_t{1024}, std::size_t{16384}}) {
    OutputFile file(bufferBytes);
    begin(file.out, OutputFormat::Riff, 10000);
    // The record's descriptor turns read-only: its next write fails.
    int readOnly = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(readOnly, 0);
    // dup2 puts the read-only file under the descriptor number the record already holds, so the
    // writer notices nothing until it writes.
    ASSERT_GE(::dup2(readOnly, file.out.file.fd), 0);
    ::close(readOnly);
    std::vector<std::int16_t> samples = input_frames(0, 10000, 1);
    EXPECT_THROW(waveout::WriteFrames(file.out, samples.data(), 10000), platform::RunTimeError);
    EXPECT_FALSE(file.out.isOpen);
    EXPECT_FALSE(std::filesystem::exists(file.path)) << bufferBytes;
  }
  // /dev/full is the device on which FullDiskEndsWithCode101, earlier in this suite, made a write
  // fail.
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full")) << "a device is never removed";
}

// A header that holds whole hertz says when the recording's rate is not one,
// and only then (a period given to 9 decimals is a whole rate); a Morvane
// header says when its count holds zero frames beyond the recording.
TEST(SetUp, AValueTheHeaderCannotHoldIsNoted) {
  // One sample period and decimation with the exact note expected; an empty note means the header
  // holds the rate.
  struct RateCase {
    OutputFormat format;
    double periodMs;
    int decimation;
    std::string note;
  };
  const std::string stored = " Hz, the whole hertz the header holds";
  // The rate after decimation counts: 0.090702948 ms is 11025 Hz to 9 decimals, which is whole,
  // but halved it is 5512.5 and is stored as the even 5512. In the same way 16000 Hz over 3 gives
  // 5333.333, while over 2 it gives a whole 8000. Zarb stores the period itself, so 0.3 ms needs
  // no note.
  for (const RateCase& c : {RateCase{OutputFormat::Riff, 1000.0 / 5512.5, 1, "the rate of 5512.5 Hz is stored as 5512" + stored},
                            {OutputFormat::Sphere, 0.090702948, 2, "the rate of 5512.5 Hz is stored as 5512" + stored},
                            {OutputFormat::Riff, 0.3, 1, "the rate of 3333.333 Hz is stored as 3333" + stored},
                            {OutputFormat::Riff, 0.090702948, 1, ""},
                            {OutputFormat::Sphere, 0.0625, 3, "the rate of 5333.333 Hz is stored as 5333" + stored},
                            {OutputFormat::Sphere, 0.0625, 2, ""},
                            {OutputFormat::Zarb, 0.3, 1, ""}}) {
    OutputFile file(16384);
    const double ranges[2] = {0, 10}, offsets[2] = {};
    const std::string units[2] = {"", "V"};
    if (c.format == OutputFormat::Riff) waveout::BeginRiff(file.out, 100, 1, c.periodMs, c.decimation, 16);
    if (c.format == OutputFormat::Sphere) waveout::BeginSphere(file.out, 100, 1, c.periodMs, c.decimation, 16);
    if (c.format == OutputFormat::Zarb)
      waveout::BeginZarb(file.out, 100, 1, c.periodMs, 0.0, ranges, offsets, units, c.decimation, 16);
    EXPECT_EQ(waveout::HeaderRoundingNote(file.out), c.note) << c.periodMs << " / " << c.decimation;
  }
  // A Morvane count above 32767 is a multiple of a power of two.
  for (const auto& [frames, note] : std::vector<std::pair<std::int64_t, std::string>>{
           {100001, "the header counts 100004 frames (25001 times 4): the 3 after the 100001 are zero frames"},
           {65536, ""}, {32767, ""}, {0, ""}}) {
    // 100001 frames need the multiplier 4, since half of them is still above 32767: 100001 / 4
    // rounds up to 25001, and 25001 * 4 = 100004 is 3 too many. 65536 is 16384 * 4 exactly, and
    // smaller counts are stored as they are, so these get no note.
    OutputFile file(16384);
    begin(file.out, OutputFormat::Morvane, frames);
    EXPECT_EQ(waveout::HeaderRoundingNote(file.out), note) << frames;
  }
  // Zarb and Morvane headers hold 5 characters of a units name; EDF more.
  EXPECT_EQ(waveout::UnitsCutNote(OutputFormat::Zarb, "microV"),
            "the units \"microV\" are kept as \"micro\", the 5 characters the header holds");
  // "Pascal" has 6 characters and is cut, while "Volts" with 5 just fits.
  EXPECT_NE(waveout::UnitsCutNote(OutputFormat::Morvane, "Pascal"), "");
  EXPECT_EQ(waveout::UnitsCutNote(OutputFormat::Zarb, "Volts"), "");
  EXPECT_EQ(waveout::UnitsCutNote(OutputFormat::Edf, "microV"), "");
  EXPECT_EQ(waveout::UnitsCutNote(OutputFormat::Riff, "microV"), "") << "RIFF keeps no units at all";
}

TEST(SetUp, AcceptsTheLimits) {
  OutputFile riff(44);
  // The largest frame count and rate that still fit 32 bits: (4294967295 - 36) / 32 rounds down to
  // 134217726 frames, and 134217727 Hz times 32 bytes per frame is 4294967264. The file is
  // abandoned and not finished, so its 4 GB are not written.
  waveout::BeginRiff(riff.out, (0xFFFFFFFFLL - 36) / 32, 16, 1000.0 / 134217727.0, 1, 2);
  // 2 bits in a 16-bit word shift by 14.
  EXPECT_EQ(riff.out.leftShift, 14);
  OutputFile headerless(2);
  // The 2-byte buffer holds one word, so a frame of 16 channels needs 16 buffer loads.
  waveout::BeginHeaderless(headerless.out, 0, 16, 1);
  std::vector<std::int16_t> frame = input_frames(0, 2, 16);
  waveout::WriteFrames(headerless.out, frame.data(), 2);
  waveout::FinishWaveOut(headerless.out);
  EXPECT_EQ(words_of(headerless.bytes(), 0), frame) << "a one-word buffer still writes whole frames";

  OutputFile morvane(28);  // the header alone fills the buffer
  begin(morvane.out, OutputFormat::Morvane, 5);
  std::vector<std::int16_t> samples = input_frames(0, 5, 1);
  // The fifth frame reaches the announced length, so this one call also pads and closes the file,
  // which is then read without a finish.
  waveout::WriteFrames(morvane.out, samples.data(), 5);
  std::vector<std::int16_t> words = words_of(morvane.bytes(), 28);
  // Two blocks' worth of bytes, 1024, are 512 words, of which the header takes 14; the 5 samples
  // are followed by padding.
  ASSERT_EQ(words.size(), 512u - 14u) << "finished and padded to 1024 bytes";
  EXPECT_EQ(std::vector<std::int16_t>(words.begin(), words.begin() + 5), samples);
}

}  // namespace
