/*
 * Sends the host the command texts of a filter and checks the replies, the console text and the
 * state they leave behind. A test builds a Host, presets settings or file state, queues typed
 * answers in console_input where a question is expected, and calls ask, which returns the reply.
 * State carries over from one ask to the next on the same Host, so the order of the calls is part
 * of the test. An empty reply can mean an ignored command, a setting or an ended conversation, so
 * some tests also check mode(). Tests that touch real files first enter a temporary directory.
 */
#include "host/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/file_state.h"
#include "host_fixture.h"
#include "temp_dir.h"

namespace {

using filterserver::InterceptMode;
using host_testing::Host;
using testing_support::ScopedCwd;
using testing_support::TempDir;

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in the table.
struct ReplyCase {
  const char* name;
  int resolution;
  double range;
  const char* command;
  const char* reply;
};

// GoogleTest finds this by argument-dependent lookup and prints the command in failure messages
// instead of the bytes of the struct.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.command; }

class QueryReplies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(QueryReplies, AnswerInTheProtocolsNumberForm) {
  const ReplyCase& c = GetParam();
  Host h;
  h->settings.default_resolution = static_cast<std::int16_t>(c.resolution);
  h->settings.range = c.range;
  EXPECT_EQ(h.ask(c.command), c.reply);
  EXPECT_EQ(h.console_output, "");  // settled without asking
}

// Worked values: data_scale is range / 2^bits, so 20 / 65536 = 0.000305176 and 10 / 4096 =
// 0.002441406. units_scale is negative and relative to 12 bits: -20 * 4096 / 65536 = -1.25. The
// scale_12 value is exactly 0.0009765625, a tie at nine decimals, and the expected text ends in
// the even digit 2. NBITS? answers only 12 or 16: 8 becomes 12 and 13 becomes 16, while RES? gives
// 14 unchanged. Commands must match exactly, so a missing question mark or an added line end gets
// an empty reply.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryReplies,
    ::testing::Values(ReplyCase{"data_scale_16", 16, 20.0, "data_scale?", "0.000305176"},
                      ReplyCase{"data_scale_12", 12, 10.0, "data_scale?", "0.002441406"},
                      ReplyCase{"units_scale_16", 16, 20.0, "units_scale?", "-1.250000000"},
                      ReplyCase{"scale_12", 12, 20.0, "scale?", "0.000976562"},
                      ReplyCase{"range", 16, 20.0, "range?", "20.000000000"},
                      ReplyCase{"offset", 16, 20.0, "offset?", "0.000000000"},
                      ReplyCase{"res", 14, 20.0, "RES?", "14"},
                      ReplyCase{"nbits_12", 12, 20.0, "NBITS?", "12"},
                      ReplyCase{"nbits_8", 8, 20.0, "NBITS?", "12"},
                      ReplyCase{"nbits_13", 13, 20.0, "NBITS?", "16"},
                      ReplyCase{"nbits_16", 16, 20.0, "NBITS?", "16"},
                      ReplyCase{"units", 16, 20.0, "units_name?", "Volts"},
                      ReplyCase{"nsamp", 16, 20.0, "NSAMP?", "0"},
                      ReplyCase{"unknown", 16, 20.0, "NSAMP", ""},
                      ReplyCase{"with_line_end", 16, 20.0, "RES?\r\n", ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& p) { return std::string(p.param.name); });

// The last of 1000 samples starts 999 intervals after the first, so the stop time is 999 * 0.1 =
// 99.9 ms, not 100.
TEST(Queries, StopTimeComesFromTheCountWhenTheHeaderGaveNone) {
  Host h;
  h->file.sample_count = 1000;
  h->file.sample_ms = 0.1;
  EXPECT_EQ(h.ask("stop_ms?"), "99.900000");
  EXPECT_EQ(h->file.stop_ms, 99.9);  // kept for later queries
  EXPECT_EQ(h.ask("start_ms?"), "0.000000");
  EXPECT_EQ(h.ask("sample_ms?"), "0.100000000");
}

// No default resolution is set, so the host has to ask on the console. Answering 0 leaves the
// scale without a value, and the conversation ends instead of sending a wrong one.
TEST(Queries, ScalesNeedAResolution) {
  Host h;
  h.console_input = "0\n";  // the question is declined
  EXPECT_EQ(h.ask("units_scale?"), "");
  EXPECT_EQ(h.console_output, "Res (bits, 12-16)      = ");
  EXPECT_EQ(h.mode(), InterceptMode::Finished);
}

// At 12 bits the factor is 1, so the range is just the scale with its sign turned: -20 gives 20
// and -5 gives 5. The reply is fed back as text, which also checks that its number form can be
// read again.
TEST(Settings, UnitsScaleIsTheInverseOfItsQuery) {
  Host h;
  h->settings.default_resolution = 12;
  std::string scale = h.ask("units_scale?");
  EXPECT_EQ(scale, "-20.000000000");
  h.ask("units_scale=" + scale);
  EXPECT_DOUBLE_EQ(h->settings.range, 20.0);
  h.ask("units_scale=-5");
  EXPECT_DOUBLE_EQ(h->settings.range, 5.0);
}

// Without the number of bits the scale cannot be turned into a range, so the preset 20 has to
// survive.
TEST(Settings, UnitsScaleWithoutAResolutionChangesNothing) {
  Host h;
  h.console_input = "abc\n";  // not a number: counts as 0, so the resolution stays unknown
  h.ask("units_scale=-5");
  EXPECT_DOUBLE_EQ(h->settings.range, 20.0);
  EXPECT_EQ(h->file.resolution, 0);
}

// A value that is no number stores 0 and does not keep the earlier 0.25. An empty units_name is a
// valid value and clears the name, unlike an empty extension, which is ignored.
TEST(Settings, KeysSetTheirFields) {
  Host h;
  h.ask("sample_ms=0.25");
  EXPECT_EQ(h->file.sample_ms, 0.25);
  h.ask("sample_ms=0.1\r\n");  // a line end makes the value no number
  EXPECT_EQ(h->file.sample_ms, 0.0);
  h.ask("sample_ms=abc");
  EXPECT_EQ(h->file.sample_ms, 0.0);
  h.ask("range=5");
  h.ask("offset=-1.5");
  h.ask("buffer_ms=1000");
  EXPECT_EQ(h->settings.range, 5.0);
  EXPECT_EQ(h->settings.offset, -1.5);
  EXPECT_EQ(h->file.buffer_ms, 1000.0);
  h.ask("units_name=");
  EXPECT_EQ(h->settings.units_name, "");
  h.ask("units_name=mV");
  EXPECT_EQ(h.ask("units_name?"), "mV");
}

// Only the part after the dot changes; directory and stem stay. Both names start out equal, so a
// change to the wrong one would show.
TEST(Settings, ExtensionReplacesTheOutputsOrWithSwappedNamesTheInputs) {
  Host h;
  h->batch.input_name = h->batch.output_name = "data/a.dat";
  h.ask("extension=");
  EXPECT_EQ(h->batch.output_name, "data/a.dat");
  h.ask("extension=wav");
  EXPECT_EQ(h->batch.output_name, "data/a.wav");
  EXPECT_EQ(h->batch.input_name, "data/a.dat");
  h->settings.swap_names = true;
  h.ask("extension=txt");
  EXPECT_EQ(h->batch.input_name, "data/a.txt");
}

// An empty alert prints no blank line, and with verbose off the console text stays as it was.
TEST(Messages, AlertsAreLinesOnlyWhenVerbose) {
  Host h;
  h.ask("alert_msg=Please select 1st of 2 channels");
  h.ask("alert_ack=");
  h.ask("alert_ack=with the same units");
  EXPECT_EQ(h.console_output, "Please select 1st of 2 channels\nwith the same units\n");
  h->settings.verbose = false;
  h.ask("alert_msg=quiet");
  EXPECT_EQ(h.console_output, "Please select 1st of 2 channels\nwith the same units\n");
}

// The text after the equals sign is appended as it came, its leading space included, and the flag
// is what later marks the file as failed.
TEST(Messages, ErrorReportIsAFilterFailure) {
  Host h;
  h.ask("error_cmd= code = 101 addr = 0000:0000");
  EXPECT_TRUE(h->file.error_reported);
  EXPECT_EQ(h.console_output, "------------filter error code = 101 addr = 0000:0000\n");
}

// The second file asks with other texts and still gets 3 and 7, because only the position counts.
// The empty question must not take a position, or the 7 would be stored one place too far.
TEST(Questions, AnswersAreRememberedByPositionForTheBatch) {
  Host h;
  h.console_input = "3\n7\n";
  EXPECT_EQ(h.ask("DOUBLE:Gain"), "3");
  EXPECT_EQ(h.ask("DOUBLE:"), "");  // an empty question asks nothing
  EXPECT_EQ(h.ask("DOUBLE:Cut-off"), "7");
  EXPECT_EQ(h.console_output, "Gain = Cut-off = ");
  host::reset_file_state(h->file);  // the next file
  EXPECT_EQ(h.ask("DOUBLE:Anything"), "3");
  EXPECT_EQ(h.ask("DOUBLE:Gain"), "7");
  EXPECT_EQ(h.console_output, "Gain = Cut-off = ");
}

TEST(Questions, OnlySixteenAnswersAreKept) {
  Host h;
  for (int i = 1; i <= 18; ++i) h.console_input += std::to_string(i) + "\n";
  for (int i = 1; i <= 17; ++i) EXPECT_EQ(h.ask("DOUBLE:q"), std::to_string(i));
  host::reset_file_state(h->file);
  for (int i = 1; i <= 16; ++i) h.ask("DOUBLE:q");
  EXPECT_EQ(h.ask("DOUBLE:q"), "18");  // the seventeenth is asked again
}

// Counting one further would overflow a 16-bit index. The host must neither wrap round to the
// stored "1" nor stop asking, so the next two lines are read.
TEST(Questions, ACountBeyondSixteenBitsKeepsAsking) {
  Host h;
  h.console_input = "1\n2\n3\n";
  h.ask("DOUBLE:q");
  h->file.answer_index = INT16_MAX;  // a filter that has asked that many already
  EXPECT_EQ(h.ask("DOUBLE:q"), "2");
  EXPECT_EQ(h.ask("DOUBLE:q"), "3");
}

// Two channels are requested, but with no input open the reply and the stored count are both 1.
// Counts below 1 get an empty reply.
TEST(Channels, BeforeTheInputOneChannelIsDelivered) {
  Host h;
  EXPECT_EQ(h.ask("in_NCHAN=2"), "1");
  EXPECT_EQ(h->file.filter_channels, 1);
  EXPECT_EQ(h.ask("in_NCHAN=0"), "");
  EXPECT_EQ(h.ask("in_NCHAN=-1"), "");
}

// The index ends at file_count + 1 = 6, past the end, so a loop running while the index is below
// the count takes no further file.
TEST(BatchControl, TerminateEndsTheConversationAndTheBatch) {
  Host h;
  h->files.file_count = 5;
  h->batch.file_index = 2;
  h.ask("terminate_batch_IO");
  EXPECT_EQ(h.mode(), InterceptMode::Finished);
  EXPECT_EQ(h->batch.file_index, 6);
}

// Asking for a name here must not count as starting the output, hence the last check.
TEST(FileNames, BeforeOutputTheAnswerIsTheOutputName) {
  Host h;
  h->batch.input_name = "a.dat";
  h->batch.output_name = "b.dat";
  for (const char* q : {"fname?", "aname?", "dname?", "ename?"}) EXPECT_EQ(h.ask(q), "b.dat") << q;
  EXPECT_EQ(h.ask("sname?"), "a.dat");
  EXPECT_FALSE(h->file.output_started);
}

// The reply joins the input's directory and stem with the new extension. With the input open, the
// question itself marks the output as started.
TEST(FileNames, AnameFallsBackBesideTheInput) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  Host h;
  h->batch.input_name = "in/a.dat";
  h->batch.output_name = "out/a.dat";
  h->file.channel.input_open = true;
  h->file.extension = "wav";
  h->batch.output_name = "out/a.wav";
  EXPECT_EQ(h.ask("aname?"), "in/a.wav");
  EXPECT_TRUE(h->file.output_started);
  EXPECT_EQ(h.ask("fname?"), "out/a.wav");
}

// Input and output share one name, so the output would overwrite the data still to be read. The
// dname? question renames the input, and the reply is the new path; a repeated question must not
// move it again.
TEST(FileNames, AfterOutputTheAnswerIsWhereTheInputCanBeRead) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  std::ofstream("a.dat") << "original";
  Host h;
  h->batch.input_name = h->batch.output_name = "a.dat";
  h->file.channel.output_open = true;
  EXPECT_EQ(h.ask("fname?"), "a.dat");  // no extension: the output's name
  std::string aside = platform::temporary_name("a.dat", host::temporary_stem, 0);
  EXPECT_EQ(h.ask("dname?"), aside);    // the input went aside in its own directory
  EXPECT_TRUE(h->file.temp_in_use);
  EXPECT_FALSE(std::filesystem::exists("a.dat"));
  EXPECT_EQ(h.ask("ename?"), aside);    // asked again: still the moved-aside path
  std::ifstream kept(aside);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "original");
}

// A cut name could point to a different file, so 130 characters end the conversation with an empty
// reply and the full name goes into the recorded reason.
TEST(FileNames, LongNamesAreNeverCut) {
  Host h;
  h->batch.output_name = std::string(130, 'n');
  EXPECT_EQ(h.ask("fname?"), "");
  EXPECT_EQ(h.mode(), InterceptMode::Finished);
  EXPECT_NE(h.console_output.find("too long"), std::string::npos);
  EXPECT_TRUE(h->file.outcome.failed);
  EXPECT_EQ(h->file.outcome.reason, std::string(130, 'n') + ": the name is too long to hand to the filter (127 "
                                                              "characters at most)");
}

// Whether a name would replace the input being read is decided by the file:
// another name of the same file (a hard link) moves the input aside too.
TEST(FileNames, AnotherNameOfTheInputMovesItAside) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  std::ofstream("a.dat", std::ios::binary) << std::string(200, '\1');
  std::filesystem::create_hard_link("a.dat", "b.dat");
  Host h;
  // Zero header words make the reader take the file as bare samples, so the 200 plain bytes can be
  // opened as input.
  h->settings.header_words = 0;
  h->batch.input_name = h->batch.output_name = "a.dat";
  h.ask("input");
  ASSERT_TRUE(h->file.channel.input_open);
  h.ask("ename=b.dat");
  EXPECT_TRUE(h->file.temp_in_use);
  EXPECT_EQ(h->file.moved_from, "a.dat");
}

// Attempt 0 leaves the number out, and later attempts put it after the process id. Keeping the
// input's directory keeps the move a rename within one file system.
TEST(TempNames, CarryTheProcessIdAndStayInTheInputsDirectory) {
  std::string pid = std::to_string(::getpid());
  EXPECT_EQ(platform::temporary_name("a.dat", "lotrun", 0), "$lotrun$." + pid + ".$$$");
  EXPECT_EQ(platform::temporary_name("/data/x/a.dat", "lotrun", 0), "/data/x/$lotrun$." + pid + ".$$$");
  EXPECT_EQ(platform::temporary_name("/data/x/a.dat", "colsum", 2), "/data/x/$colsum$." + pid + ".2.$$$");
}

// A file under the temporary name that another run kept (another PID
// namespace repeats PIDs) is never replaced nor removed: the input goes aside
// under the next free name.
TEST(TempNames, AnotherRunsFileIsNeverTouched) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  const std::string taken = platform::temporary_name("a.dat", host::temporary_stem, 0);
  std::ofstream(taken) << "kept by another run";
  std::ofstream("a.dat") << "original";
  Host h;
  h->batch.input_name = h->batch.output_name = "a.dat";
  h->file.channel.output_open = true;
  // Attempt 0 is taken by the file written above, so attempt 1 is the first free name.
  const std::string aside = platform::temporary_name("a.dat", host::temporary_stem, 1);
  EXPECT_EQ(h.ask("dname?"), aside);
  std::string text;
  std::getline(std::ifstream(taken), text);
  EXPECT_EQ(text, "kept by another run");
  std::getline(std::ifstream(aside), text);
  EXPECT_EQ(text, "original");
}

}  // namespace
