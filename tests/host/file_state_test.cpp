/*
 * Checks how a file gets its sampling period and its resolution, and what is cleared between two
 * files of a batch. The tests that need a context build a Host, set what the header or the options
 * would have given, call the settling function directly and then read the file state, the mode and
 * the captured console text. A typed answer outlives reset_file_state, so the order ask, reset,
 * ask shows what belongs to the run and what to one file. Frequencies are typed in kHz and kept as
 * periods in milliseconds.
 */
#include "host/file_state.h"

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using filterserver::InterceptMode;
using host_testing::Host;

// The answer 10 kHz becomes 1 / 10 = 0.1 ms. The reset clears the file's period, and the script
// holds one answer, so the second call can succeed without a prompt if the answer was kept outside
// the file state. The single prompt in the output proves that it was.
TEST(AskSampleMs, AsksOnceAndKeepsTheAnswerForTheRun) {
  Host h;
  h.console_input = "10\n";
  host::ask_sample_ms(*h);
  EXPECT_DOUBLE_EQ(h->file.sample_ms, 0.1);
  host::reset_file_state(h->file);
  host::ask_sample_ms(*h);
  EXPECT_DOUBLE_EQ(h->file.sample_ms, 0.1);
  EXPECT_EQ(h.console_output, "Sampling freq (kHz) = ");
  EXPECT_EQ(h.mode(), InterceptMode::Command);
}

// A period of 0.0 in the file state means that the header gave none, and the run's default then
// fills in. The values are compared exactly because they are taken over without arithmetic.
TEST(AskSampleMs, AKnownPeriodIsUsedWithoutAQuestion) {
  struct Case {
    double file_ms;     // from the input's header
    double default_ms;  // from "/s:"
    double expected;
  } cases[] = {{0.0, 0.05, 0.05},     // "/s:20"
               {0.125, 0.05, 0.125}};  // the file's own period wins
  for (const Case& c : cases) {
    Host h;
    h->file.sample_ms = c.file_ms;
    h->settings.default_sample_ms = c.default_ms;
    host::ask_sample_ms(*h);
    EXPECT_EQ(h->file.sample_ms, c.expected);
    EXPECT_EQ(h.console_output, "");
  }
}

// With an input open and a factor of 3, the default of 0.3 ms becomes 0.3 / 3 = 0.1 ms, since
// three samples now stand where the input had one.
TEST(AskSampleMs, UpsamplingDividesTheDefaultPeriodOfAnInput) {
  Host h;
  h->settings.default_sample_ms = 0.3;
  h->settings.upsample_factor = 3;
  h->file.channel.input_open = true;
  host::ask_sample_ms(*h);
  EXPECT_DOUBLE_EQ(h->file.sample_ms, 0.1);
}

// Zero, a negative number, text and an empty line count as a refusal. A refusal is not kept for
// the run: after the reset the question comes again, and 8 kHz gives 1 / 8 = 0.125 ms. The script
// position goes back to 0 because the first call has already read past the start of the input.
TEST(AskSampleMs, DeclinedAnswersEndTheConversationAndAreAskedAgain) {
  for (const char* answer : {"0\n", "-4\n", "ten\n", "\n"}) {
    Host h;
    h.console_input = answer;
    host::ask_sample_ms(*h);
    EXPECT_EQ(h.mode(), InterceptMode::Finished) << answer;
    host::reset_file_state(h->file);
    h.console_input = "8\n";
    h->console.scripted_position = 0;
    host::ask_sample_ms(*h);
    EXPECT_DOUBLE_EQ(h->file.sample_ms, 0.125);
  }
}

// With nobody to answer, the batch stops after this file and lotrun says
// which value the file needs and which option gives it.
TEST(Prompts, TheEndOfTheInputAtAQuestionStopsTheBatch) {
  // At a terminal an empty line repeats the question, so two blank lines give three prompts, the
  // third of which meets the end of the input. Without a terminal the first prompt already meets
  // it.
  struct Case {
    const char* input;
    bool terminal;
    bool resolution;  // the resolution question, else the sampling frequency's
    const char* prompts;
  } cases[] = {
      {"", false, false, "Sampling freq (kHz) = "},
      {"", false, true, "Res (bits, 12-16)      = "},
      {"\n  \n", true, false, "Sampling freq (kHz) = Sampling freq (kHz) = Sampling freq (kHz) = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prompts);
    Host h;
    h->files.file_count = 5;
    h->batch.file_index = 2;
    h->batch.input_name = "data/a.dat";
    h.console_input = c.input;
    h->console.scripted_terminal = c.terminal;
    if (c.resolution) {
      host::settle_resolution(*h);
    } else {
      host::ask_sample_ms(*h);
    }
    EXPECT_EQ(h.mode(), InterceptMode::Finished);
    EXPECT_TRUE(h->batch.unanswered);
    // The index jumps from 2 to one past the count of 5, which leaves the batch no further file to
    // process.
    EXPECT_EQ(h->batch.file_index, 6);
    EXPECT_EQ(h.console_output, c.prompts);
    EXPECT_EQ(h.console_errors,
              c.resolution ? "lotrun: data/a.dat: the resolution is not known and standard input has ended; give it "
                             "with /R:bits\n"
                           : "lotrun: data/a.dat: the sampling frequency is not known and standard input has ended; "
                             "give it with /s:kHz\n");
    // The other question of the same file is not asked into the void again.
    host::settle_resolution(*h);
    host::ask_sample_ms(*h);
    EXPECT_EQ(h.console_output, c.prompts);
  }
  // An empty line that is not typed at a terminal declines, as before.
  Host h;
  h.console_input = "\n";
  host::ask_sample_ms(*h);
  EXPECT_FALSE(h->batch.unanswered);
  EXPECT_EQ(h.console_errors, "");
}

TEST(Prompts, ANumberFollowedByBlanksIsANumber) {
  Host h;
  h.console_input = "10 \n12 \t\n";
  host::ask_sample_ms(*h);
  EXPECT_DOUBLE_EQ(h->file.sample_ms, 0.1);
  host::settle_resolution(*h);
  EXPECT_EQ(h->file.resolution, 12);
  EXPECT_EQ(h.mode(), InterceptMode::Command);
}

TEST(SettleResolution, AsksOnceWithoutADefault) {
  Host h;
  h.console_input = "12\n";
  host::settle_resolution(*h);
  EXPECT_EQ(h->file.resolution, 12);
  host::reset_file_state(h->file);
  host::settle_resolution(*h);
  EXPECT_EQ(h->file.resolution, 12);
  EXPECT_EQ(h.console_output, "Res (bits, 12-16)      = ");
}

// The Sphere format can state 12 bits itself, so the input's own value wins over the run's 16 and
// the samples pass unshifted.
TEST(SettleResolution, TheInputsBitsStandForFormatsThatCarryThem) {
  Host h;
  h->settings.output_format = host::OutputChoice::Sphere;
  h->settings.default_resolution = 16;
  h->file.channel.input_open = h->file.channel.output_open = true;
  h->input.resolutionBits = 12;
  host::settle_resolution(*h);
  EXPECT_EQ(h->file.resolution, 12);
  EXPECT_EQ(h->input.leftShift, 0);
}

// Raising 12-bit samples to 16 bits takes a left shift of 16 - 12 = 4, and the input then reports
// 16 bits. Lowering 16 to 12 takes a right shift of 4 and costs the low bits, which is why that
// direction alone warns.
TEST(SettleResolution, TheDefaultShiftsTheInputForOtherFormats) {
  Host h;
  h->settings.output_format = host::OutputChoice::Morvane;
  h->settings.default_resolution = 16;
  h->file.channel.input_open = h->file.channel.output_open = true;
  h->input.resolutionBits = 12;
  host::settle_resolution(*h);
  EXPECT_EQ(h->file.resolution, 16);
  EXPECT_EQ(h->input.leftShift, 4);
  EXPECT_EQ(h->input.resolutionBits, 16);

  EXPECT_EQ(h.console_errors, "");

  // Bits the header gives and the run's resolution drops are said, once a
  // file, also when the input is opened again.
  Host low;
  low->batch.input_name = "a.wav";
  low->settings.default_resolution = 12;
  low->file.channel.input_open = true;
  low->input.resolutionBits = 16;
  host::settle_resolution(*low);
  EXPECT_EQ(low->input.rightShift, 4);
  // Stands for a second opening, where the header gives 16 bits again. The shift has to be settled
  // anew, but the warning must not be repeated.
  low->input.resolutionBits = 16;
  host::align_input_resolution(*low);
  EXPECT_EQ(low.console_errors,
            "lotrun: a.wav: warning: its 16-bit samples are delivered at 12 bits, the run's resolution (/R:): their "
            "low 4 bits are dropped\n");
}

TEST(SettleResolution, ANativeInputWithoutBitsHasItsRangeScaled) {
  Host h;
  h->settings.default_resolution = 12;
  h->settings.range = 20.0;  // as the reader took it from the header
  h->file.channel.input_open = true;
  h->input.format = wavein::InputFormat::InMorvane;
  host::settle_resolution(*h);
  EXPECT_DOUBLE_EQ(h->settings.range, 1.25);
}

TEST(ResetFileState, KeepsTheInputCommandAndTheChannelBindings) {
  Host h;
  h->file.reset_after_input = true;
  h->file.channel.monitor = true;
  h->file.channel.reply = "x";
  h->file.channel.mode = InterceptMode::Finished;
  h->file.extension = "wav";
  host::reset_file_state(h->file);
  EXPECT_TRUE(h->file.reset_after_input);
  EXPECT_TRUE(h->file.channel.monitor);
  EXPECT_EQ(h->file.channel.console, &h->console);
  EXPECT_EQ(h->file.channel.reply, "");
  EXPECT_EQ(h->file.channel.mode, InterceptMode::Command);
  EXPECT_EQ(h->file.extension, "");
}

// The step is 2^(16 - bits), so 12 bits give 16. Outside the usual widths the result stays
// bounded: 0 bits give 32768 and more than 16 bits give 1.
TEST(ResolutionPower, IsTheStepOfAWord) {
  EXPECT_EQ(host::resolution_power(16), 1);
  EXPECT_EQ(host::resolution_power(12), 16);
  EXPECT_EQ(host::resolution_power(0), 32768);
  EXPECT_EQ(host::resolution_power(20), 1);
}

}  // namespace
