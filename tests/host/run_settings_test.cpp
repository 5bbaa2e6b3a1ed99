/*
 * Checks how lotrun's command line becomes a RunSettings, from the raw words to the program that
 * will be started. The parse helper runs parse_command_line on a scripted console and returns
 * settings, request, problem and console text together, so fields can be examined even when the
 * line as a whole is refused. Words are read from left to right as options, one file pattern, then
 * the program with its arguments, and what a word means depends on the part it stands in. The
 * ProgramWord tests add real directories, because the choice between a direct start and the
 * interpreter also depends on what is on disk.
 */
#include "host/run_settings.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

using host::CommandLineRequest;
using host::OutputChoice;
using host::RunSettings;
using testing_support::ScopedCwd;
using testing_support::TempDir;

// Holds everything a parse leaves behind. The request starts as Run, but parse overwrites it, so
// the initial value is not what a test sees.
struct Parsed {
  RunSettings settings;
  CommandLineRequest request = CommandLineRequest::Run;
  std::string problem;
  std::string console_output;
};

// The surroundings of a parse: environment, path of the executable, board and typed input. They
// are passed in explicitly, so a result does not hang on the variables of the process that runs
// the tests.
struct Context {
  std::vector<std::string> environment;
  std::string executable = "/opt/toolset/bin/lotrun";
  common::AdcSettings adc;
  std::string console_input;
};

// The console keeps pointers to the strings in parsed and setup, so both must outlive the call to
// parse_command_line. They do: the console is a local, and a defaulted setup lives until the
// caller's full expression ends.
Parsed parse(const std::vector<std::string>& words, const Context& setup = {}) {
  Parsed parsed;
  platform::Console console;
  console.captured = &parsed.console_output;
  console.scripted_input = &setup.console_input;
  host::CommandLine line = host::parse_command_line(
      parsed.settings, words, common::Environment{setup.environment, setup.executable}, setup.adc, console);
  parsed.request = line.request;
  parsed.problem = line.problem;
  return parsed;
}

// An empty command line is a usage error, yet the settings are still filled with their defaults.
// The -1 for header_words marks an option that was not given, which has to differ from the 0 that
// "/H:" sets.
TEST(ParseCommandLine, DefaultsWithoutWords) {
  const RunSettings s = parse({}).settings;
  EXPECT_EQ(s.output_format, OutputChoice::Morvane);
  EXPECT_EQ(s.header_words, -1);
  EXPECT_EQ(s.channel_count, 1);
  EXPECT_EQ(s.channel, 1);
  EXPECT_EQ(s.upsample_factor, 1);
  EXPECT_EQ(s.default_resolution, 0);
  EXPECT_EQ(s.range, 20.0);
  EXPECT_EQ(s.units_name, "Volts");
  EXPECT_EQ(s.ascii_decimals, 3);
  EXPECT_TRUE(s.verbose);
  EXPECT_FALSE(s.changes_only || s.monitor || s.full_output_path || s.swap_names || s.byte_swap);
  EXPECT_EQ(s.file_spec, "");
  EXPECT_EQ(s.program, "");
  EXPECT_EQ(s.program_args, "");
  EXPECT_EQ(s.interpreter, "/bin/sh");
  EXPECT_EQ(s.program_dir, "/opt/toolset/bin/");
}

// The directory is the executable's path up to and including its last slash, so a program name can
// be appended as it stands. An empty path gives an empty directory and not "/".
TEST(ParseCommandLine, ProgramDirectoryEndsInSlash) {
  struct Case {
    const char* executable;
    const char* directory;
  } cases[] = {{"/opt/toolset/bin/lotrun", "/opt/toolset/bin/"}, {"/lotrun", "/"}, {"", ""}};
  for (const Case& c : cases) {
    Context setup;
    setup.executable = c.executable;
    EXPECT_EQ(parse({}, setup).settings.program_dir, c.directory) << c.executable;
  }
}

// An empty TMPDIR is treated like one that is not set. Otherwise the list file would get an empty
// directory name.
TEST(ParseCommandLine, TheListFileGoesToTmpdir) {
  struct Case {
    std::vector<std::string> environment;
    const char* temp_dir;
  } cases[] = {{{}, "/tmp"}, {{"TMPDIR=/var/tmp"}, "/var/tmp"}, {{"TMPDIR="}, "/tmp"}};
  for (const Case& c : cases) {
    Context setup;
    setup.environment = c.environment;
    EXPECT_EQ(parse({}, setup).settings.temp_dir, c.temp_dir);
  }
}

// The same settings object goes through two parses. The second has no words, so a value left over
// from the first would show up as a quiet run or as an old pattern and program.
TEST(ParseCommandLine, StartsFromDefaultsEveryTime) {
  Parsed parsed;
  platform::Console console;
  host::parse_command_line(parsed.settings, {"/G", "a.wav", "filter"}, {}, {}, console);
  host::parse_command_line(parsed.settings, {}, {}, {}, console);
  EXPECT_TRUE(parsed.settings.verbose);
  EXPECT_EQ(parsed.settings.file_spec, "");
  EXPECT_EQ(parsed.settings.program, "");
}

// One option word and a predicate over the resulting settings. A predicate can test several fields
// at once, so a case can also state what must have stayed untouched.
struct OptionCase {
  const char* word;
  std::function<bool(const RunSettings&)> holds;
};

class Option : public ::testing::TestWithParam<OptionCase> {};

// The word stands alone, so the parse ends as a usage error for want of a program, and the test
// looks at the settings only. Numbers follow particular rules: "/O:40000" wraps to 16 bits as
// 40000 - 65536 = -25536, "/C:$a" is hexadecimal and gives 10, and "/N:2x" gives 0 because of its
// trailing letter. A positive rate is inverted, so "/s:10" gives 0.1, while "/s:-5" stays at -5.0.
TEST_P(Option, SetsItsField) {
  const OptionCase& c = GetParam();
  const RunSettings s = parse({c.word}).settings;
  EXPECT_TRUE(c.holds(s)) << c.word;
  EXPECT_EQ(s.file_spec, "") << c.word;  // an option never becomes the file specification
}

// Each case also checks the field that a near-miss word must leave alone.
INSTANTIATE_TEST_SUITE_P(
    Words, Option,
    ::testing::Values(
        OptionCase{"/B", [](const RunSettings& s) { return s.byte_swap; }},
        OptionCase{"/R", [](const RunSettings& s) { return s.changes_only && s.default_resolution == 0; }},
        OptionCase{"/R:12", [](const RunSettings& s) { return s.default_resolution == 12 && !s.changes_only; }},
        OptionCase{"/R:", [](const RunSettings& s) { return s.default_resolution == 0 && !s.changes_only; }},
        OptionCase{"/G", [](const RunSettings& s) { return !s.verbose; }},
        OptionCase{"/M", [](const RunSettings& s) { return s.monitor; }},
        OptionCase{"/D", [](const RunSettings& s) { return s.full_output_path && s.upsample_factor == 1; }},
        OptionCase{"/D:3", [](const RunSettings& s) { return s.upsample_factor == 3 && !s.full_output_path; }},
        OptionCase{"/D:0", [](const RunSettings& s) { return s.upsample_factor == 0; }},  // kept as given
        OptionCase{"/X", [](const RunSettings& s) { return s.swap_names; }},
        OptionCase{"/H:", [](const RunSettings& s) { return s.header_words == 0; }},
        OptionCase{"/H:256", [](const RunSettings& s) { return s.header_words == 256; }},
        OptionCase{"/N:2", [](const RunSettings& s) { return s.channel_count == 2; }},
        OptionCase{"/N:2x", [](const RunSettings& s) { return s.channel_count == 0; }},
        OptionCase{"/C:$a", [](const RunSettings& s) { return s.channel == 10; }},
        OptionCase{"/O:-2048", [](const RunSettings& s) { return s.sample_offset == -2048; }},
        OptionCase{"/O:40000", [](const RunSettings& s) { return s.sample_offset == -25536; }},
        OptionCase{"/s:10", [](const RunSettings& s) { return s.default_sample_ms == 0.1; }},
        OptionCase{"/s:8e0", [](const RunSettings& s) { return s.default_sample_ms == 0.125; }},
        OptionCase{"/s:abc", [](const RunSettings& s) { return s.default_sample_ms == 0.0; }},
        OptionCase{"/s:0", [](const RunSettings& s) { return s.default_sample_ms == 0.0; }},
        OptionCase{"/s:-5", [](const RunSettings& s) { return s.default_sample_ms == -5.0; }},
        OptionCase{"/S:10", [](const RunSettings& s) { return s.sequence_name == "10" && s.default_sample_ms == 0.0; }},
        OptionCase{"/r:5", [](const RunSettings& s) { return s.range == 5.0 && s.sequence_name.empty(); }},
        OptionCase{"/o:1.5", [](const RunSettings& s) { return s.offset == 1.5 && s.sample_offset == 0; }},
        OptionCase{"/u:mV", [](const RunSettings& s) { return s.units_name == "mV"; }},
        OptionCase{"/u:", [](const RunSettings& s) { return s.units_name.empty(); }},
        OptionCase{"/F:trace.dat", [](const RunSettings& s) { return s.dir_input_name == "trace.dat"; }},
        OptionCase{"/A:5", [](const RunSettings& s) { return s.ascii_decimals == 5; }},
        OptionCase{"/T:0.5", [](const RunSettings& s) { return s.ascii_step_ms == 0.5; }},
        OptionCase{"/W:2", [](const RunSettings& s) { return s.ascii_window_ms == 2.0; }},
        OptionCase{"/nohdr", [](const RunSettings& s) { return s.output_format == OutputChoice::Headerless; }},
        OptionCase{"/ZARB", [](const RunSettings& s) { return s.output_format == OutputChoice::Zarb; }},
        OptionCase{"/SPHERE", [](const RunSettings& s) { return s.output_format == OutputChoice::Sphere; }},
        OptionCase{"/RIFF", [](const RunSettings& s) { return s.output_format == OutputChoice::Riff; }},
        OptionCase{"/ASCII", [](const RunSettings& s) { return s.output_format == OutputChoice::Ascii; }}));

// Morvane is also the default format, so the second line shows that naming it really undoes the
// earlier "/nohdr".
TEST(ParseCommandLine, LaterFormatWins) {
  EXPECT_EQ(parse({"/RIFF", "/ZARB"}).settings.output_format, OutputChoice::Zarb);
  EXPECT_EQ(parse({"/nohdr", "/Morvane"}).settings.output_format, OutputChoice::Morvane);
}

// Units and sequence names are limited to 127 characters, so 200 letters lose their last 73. File
// names and patterns must stay whole, because a shortened path would name a different file.
TEST(ParseCommandLine, TextsAreCutButFileNamesAreNot) {
  const std::string long_text(200, 'n');
  const RunSettings s = parse({"/u:" + long_text, "/S:" + long_text, "/F:" + long_text}).settings;
  EXPECT_EQ(s.units_name, long_text.substr(0, 127));
  EXPECT_EQ(s.sequence_name, long_text.substr(0, 127));
  EXPECT_EQ(s.dir_input_name, long_text);
  const std::string pattern = "data/" + long_text + "/*.wav";
  EXPECT_EQ(parse({pattern}).settings.file_spec, pattern);
}

// Options and absolute paths both begin with "/", so the parser needs a sign that a path is meant:
// a second slash, a wildcard or an existing directory. The "/tmp" case therefore relies on that
// directory being present on the machine that runs the test.
TEST(ParseCommandLine, AbsolutePathIsTheFileSpecification) {
  struct Case {
    const char* word;
    const char* file_spec;
    const char* program;
  } cases[] = {
      {"/data/*.wav", "/data/*.wav", "filter"},  // a second "/"
      {"/*.wav", "/*.wav", "filter"},            // a wildcard
      {"/a?.dat", "/a?.dat", "filter"},
      {"/tmp", "/tmp", "filter"},                // names a directory
      {"/", "/", "filter"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse({c.word, "filter"});
    EXPECT_EQ(parsed.request, CommandLineRequest::Run) << parsed.problem;
    EXPECT_EQ(parsed.settings.file_spec, c.file_spec) << c.word;
    EXPECT_EQ(parsed.settings.program, c.program) << c.word;
  }
  // After "--" the next word is the pattern, whatever it begins with.
  for (const char* word : {"/odd", "--odd", "/RIFF", "-h"}) {
    // "/R:16" before the "--" still counts as an option, while the "--" itself is consumed and
    // does not become the pattern. Even "-h" is then a pattern and no longer a request for help.
    const Parsed after = parse({"/R:16", "--", word, "filter"});
    EXPECT_EQ(after.request, CommandLineRequest::Run) << after.problem;
    EXPECT_EQ(after.settings.file_spec, word);
    EXPECT_EQ(after.settings.program, "filter");
    EXPECT_EQ(after.settings.default_resolution, 16);
  }
  // Any other word beginning with "/" is an option, and this one is unknown.
  EXPECT_EQ(parse({"/no-such-entry-here", "*.wav", "filter"}).problem, "unknown option '/no-such-entry-here'");
}

// Once the pattern is found, option parsing is over: "/G" does not silence lotrun and "/RIFF" does
// not replace the headerless format. The words are kept twice, as a list and as one text joined
// with single blanks.
TEST(ParseCommandLine, WordsAfterTheFileSpecificationBelongToTheProgram) {
  const RunSettings s = parse({"/nohdr", "*.wav", "filter", "/G", "/RIFF", "-v"}).settings;
  EXPECT_EQ(s.output_format, OutputChoice::Headerless);
  EXPECT_TRUE(s.verbose);
  EXPECT_EQ(s.file_spec, "*.wav");
  EXPECT_EQ(s.program, "filter");
  EXPECT_EQ(s.program_args, "/G /RIFF -v");
  EXPECT_EQ(s.program_words, (std::vector<std::string>{"/G", "/RIFF", "-v"}));
}

// The option is given in kHz and stored in ms, so 10 becomes 1 / 10 = 0.1. With two rates the last
// one counts, and 4 gives 0.25.
TEST(ParseCommandLine, SampleRateIsTurnedIntoAPeriod) {
  const RunSettings s = parse({"/nohdr", "/s:10", "*.WAV", "FILTER.EXE", "-v"}).settings;
  EXPECT_EQ(s.output_format, OutputChoice::Headerless);
  EXPECT_DOUBLE_EQ(s.default_sample_ms, 0.1);
  EXPECT_EQ(s.file_spec, "*.WAV");
  // Capital ".EXE" is no program ending; the plain command runs from PATH.
  EXPECT_EQ(s.program, "FILTER.EXE");
  EXPECT_EQ(s.program_args, "-v");
  // The period is taken once, after the last word.
  EXPECT_DOUBLE_EQ(parse({"/s:10", "/s:4"}).settings.default_sample_ms, 0.25);
}

// The board in the environment supplies a resolution when no option does. An explicit "/R:12" wins
// over the 16 bits of the Dt2823, and without a board the value stays 0, which leaves the question
// for later.
TEST(ParseCommandLine, BoardGivesTheDefaultResolution) {
  struct Case {
    common::AdcBoard board;
    std::vector<std::string> words;
    int resolution;
  } cases[] = {
      {common::AdcBoard::None, {}, 0},
      {common::AdcBoard::Dt2823, {}, 16},
      {common::AdcBoard::Acpa, {}, 15},
      {common::AdcBoard::Dt2801, {}, 12},
      {common::AdcBoard::Dt2823, {"/R:12"}, 12},
  };
  for (const Case& c : cases) {
    Context setup;
    setup.adc.board = c.board;
    EXPECT_EQ(parse(c.words, setup).settings.default_resolution, c.resolution);
  }
  // From the environment, as lotrun reads it.
  Context setup;
  setup.adc = common::read_adc_settings(common::Environment{{"ADC=DT2823"}, ""});
  EXPECT_EQ(parse({}, setup).settings.default_resolution, 16);
}

// The pattern is the first line of the input, without its line ending, be it "\n" or "\r\n".
// Blanks inside it are kept. An empty line and the end of the input both leave the text "no file
// specified" as the pattern, and the remaining words are parsed as usual.
TEST(ParseCommandLine, FnamePromptsForTheFilePattern) {
  struct Case {
    const char* input;
    const char* file_spec;
  } cases[] = {
      {"data/*.wav\nrest\n", "data/*.wav"},
      {"/data/a b.wav\r\n", "/data/a b.wav"},
      {"\n", "no file specified"},
      {"", "no file specified"},  // end of input
  };
  for (const Case& c : cases) {
    Context setup;
    setup.console_input = c.input;
    const Parsed parsed = parse({"/RIFF", "#fname#", "filter", "-v"}, setup);
    EXPECT_EQ(parsed.console_output, "File spec>");
    EXPECT_EQ(parsed.settings.file_spec, c.file_spec);
    EXPECT_EQ(parsed.settings.output_format, OutputChoice::Riff);
    EXPECT_EQ(parsed.settings.program, "filter");
    EXPECT_EQ(parsed.settings.program_args, "-v");
  }
  // After the file pattern it is an argument like any other.
  const Parsed later = parse({"*.wav", "filter", "#fname#"});
  EXPECT_EQ(later.console_output, "");
  // The "#" is a shell character, so this command line goes to the interpreter instead of being
  // started directly.
  EXPECT_EQ(later.settings.program, "/bin/sh");
}

// The position decides: before the pattern these words belong to lotrun, after it to the program.
// Help is honoured even after an unknown option, so a user who mistyped one can still get the
// usage text.
TEST(ParseCommandLine, HelpAndVersionBeforeTheFilePattern) {
  struct Case {
    std::vector<std::string> words;
    CommandLineRequest request;
  } cases[] = {
      {{"--help"}, CommandLineRequest::Help},
      {{"-h"}, CommandLineRequest::Help},
      {{"/RIFF", "--help", "*.dat"}, CommandLineRequest::Help},
      {{"/riff", "-h"}, CommandLineRequest::Help},  // asking for help wins over a mistake before it
      {{"--version"}, CommandLineRequest::Version},
      {{"/G", "--version", "*.dat", "filter"}, CommandLineRequest::Version},
      {{"*.dat", "filter", "--help"}, CommandLineRequest::Run},  // the program's own word
      {{"*.dat", "--help"}, CommandLineRequest::Run},            // the program word
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.words).request, c.request) << testing::PrintToString(c.words);
  }
}

// Usage errors: nothing runs, lotrun says why.
TEST(ParseCommandLine, MistakesAreRefusedWithTheirReason) {
  // A suggestion is made when the word matches a known option after a change of case, of "=" to
  // ":" or after adding a missing ":". The value is carried over, so "/h=2" suggests "/H:2". "/Q"
  // resembles no option and gets no suggestion. An option form right after the pattern is refused
  // too, since it would otherwise be started as the program.
  struct Case {
    std::vector<std::string> words;
    const char* problem;
  } cases[] = {
      {{}, "no file pattern and no program given"},
      {{"/RIFF"}, "no file pattern and no program given"},
      {{"/R:16", "*.dat"}, "no program given to run for the files of '*.dat'"},
      {{"/riff", "*.dat", "wavsave"}, "unknown option '/riff': did you mean '/RIFF'? (options are case-sensitive)"},
      {{"/morvane", "*.dat", "wavsave"},
       "unknown option '/morvane': did you mean '/Morvane'? (options are case-sensitive)"},
      {{"/g", "*.dat", "wavsave"}, "unknown option '/g': did you mean '/G'? (options are case-sensitive)"},
      {{"/R=16", "*.dat", "wavsave"}, "unknown option '/R=16': did you mean '/R:16'? (options are case-sensitive)"},
      {{"/R16", "*.dat", "wavsave"}, "unknown option '/R16': did you mean '/R:16'? (options are case-sensitive)"},
      {{"/h=2", "*.dat", "wavsave"}, "unknown option '/h=2': did you mean '/H:2'? (options are case-sensitive)"},
      {{"/U:mV", "*.dat", "wavsave"}, "unknown option '/U:mV': did you mean '/u:mV'? (options are case-sensitive)"},
      {{"/Q", "*.dat", "wavsave"}, "unknown option '/Q'"},
      {{"/s", "*.dat", "wavsave"}, "unknown option '/s'"},
      {{"--verbose", "*.dat", "wavsave"}, "unknown option '--verbose'"},
      // The first mistake is named.
      {{"/Q", "/riff", "*.dat"}, "unknown option '/Q'"},
      {{"*.dat", "/R:16", "wavsave"},
       "'/R:16' after the file pattern is taken for the program to run: options come before the file pattern"},
      {{"*.WAV", "/G"},
       "'/G' after the file pattern is taken for the program to run: options come before the file pattern"},
      {{"data/**/*.wav", "wavsave"},
       "the file pattern 'data/**/*.wav' holds '**': a batch searches one directory and does not descend into "
       "subdirectories"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.words);
    EXPECT_EQ(parsed.request, CommandLineRequest::UsageError) << testing::PrintToString(c.words);
    EXPECT_EQ(parsed.problem, c.problem) << testing::PrintToString(c.words);
  }
  // After the file pattern the program's own options are its business.
  const Parsed fine = parse({"*.dat", "wavsave", "/riff", "/Q", "--verbose"});
  // "/riff" and "/Q" are refused before the pattern, but here they follow the program word and are
  // handed on unchecked.
  EXPECT_EQ(fine.request, CommandLineRequest::Run) << fine.problem;
}

// Program words, run in a scratch directory that also holds lotrun's own
// directory, so that both lookups can be seen.
class ProgramWord : public ::testing::Test {
 protected:
  // The order of these members matters: bin and work are built from temp, and members are
  // initialised in the order of their declaration.
  TempDir temp;
  std::string bin = temp.file("bin");
  std::string work = temp.file("work");
  Context setup;

  // Only the path of lotrun is set and no such file is created, because the parser merely derives
  // its program directory from it.
  void SetUp() override {
    std::filesystem::create_directory(bin);
    std::filesystem::create_directory(work);
    setup.executable = bin + "/lotrun";
  }
  // The mode is set after the file exists, since a stream creates files without execute
  // permission. The unnamed stream is closed at the end of its statement, so the text is on disk
  // before chmod runs.
  static void make_file(const std::string& path, mode_t mode) {
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), mode);
  }
  // The parse happens inside work because it looks for programs in the current directory at parse
  // time.
  RunSettings run(const std::vector<std::string>& words) {
    ScopedCwd cwd(work);
    return parse(words, setup).settings;
  }
};

// A name ending in ".exe" or ".com" is started without a shell. It is sought in the current
// directory first; filter.com exists nowhere here and still gets lotrun's directory in front, so a
// missing program shows up at the start and not in the parse.
TEST_F(ProgramWord, DosProgramRunsDirectlyFromHereOrBesideLotrun) {
  make_file(work + "/here.exe", 0755);
  RunSettings here = run({"*.wav", "here.exe", "-v", "x"});
  EXPECT_TRUE(here.program_direct);
  EXPECT_EQ(here.program, "here.exe");  // as typed, for the "--->" line; started as ./here.exe
  EXPECT_EQ(here.program_words, (std::vector<std::string>{"-v", "x"}));
  EXPECT_EQ(here.program_args, "-v x");

  // Not here: lotrun's directory goes in front, with no second test.
  RunSettings beside = run({"*.wav", "filter.com", "a;b"});
  EXPECT_TRUE(beside.program_direct);
  EXPECT_EQ(beside.program, bin + "/filter.com");
  EXPECT_EQ(beside.program_args, "a;b");  // no shell: the text is an argument

  // The ending is compared as typed, and ".exe" alone is no program name.
  EXPECT_EQ(run({"*.wav", "F.EXE;"}).program, "/bin/sh");
  EXPECT_EQ(run({"*.wav", ".exe"}).program, ".exe");
}

// A bare name is looked up in lotrun's directory and needs execute permission to match. The match
// comes before the check for shell characters: "out$1" would otherwise call for the interpreter,
// but here it reaches the program unchanged.
TEST_F(ProgramWord, ToolsetProgramBesideLotrunRunsDirectly) {
  make_file(bin + "/wavsave", 0755);
  make_file(bin + "/plain", 0644);
  RunSettings own = run({"*.wav", "wavsave", "/RIFF", "out$1"});
  EXPECT_TRUE(own.program_direct);
  EXPECT_EQ(own.program, bin + "/wavsave");
  EXPECT_EQ(own.program_words, (std::vector<std::string>{"/RIFF", "out$1"}));

  // Not executable: an ordinary command, found on PATH when started.
  RunSettings plain = run({"*.wav", "plain"});
  EXPECT_TRUE(plain.program_direct);
  EXPECT_EQ(plain.program, "plain");

  // A word with a "/" is not looked up beside lotrun.
  RunSettings relative = run({"*.wav", "./wavsave"});
  EXPECT_EQ(relative.program, "./wavsave");
}

// The interpreter receives "-c" and the whole command as one single word. The joined text is not
// quoted again, so the ";" in "b;c" separates two commands for the shell.
TEST_F(ProgramWord, ShellCommandsGoThroughTheInterpreter) {
  RunSettings s = run({"*.wav", "filter", "a", "b;c"});
  EXPECT_FALSE(s.program_direct);
  EXPECT_EQ(s.program, "/bin/sh");
  EXPECT_EQ(s.program_words, (std::vector<std::string>{"-c", "filter a b;c"}));
  EXPECT_EQ(s.program_args, "-c filter a b;c");

  // With two COMSPEC entries the later one is used, and its value ends at the first ";", which
  // leaves "/bin/bash".
  setup.environment = {"COMSPEC=/bin/dash", "COMSPEC=/bin/bash;ignored"};
  RunSettings bash = run({"*.wav", "tr a b | wc"});
  EXPECT_EQ(bash.program, "/bin/bash");
  EXPECT_EQ(bash.program_args, "-c tr a b | wc");
}

// For a direct start the words are joined and split again at blanks, so the double blank
// disappears. The interpreter's text must keep its blanks, because inside quotes they are part of
// the argument.
TEST_F(ProgramWord, CommandTextIsSplitAtBlanks) {
  // One word with blanks is the same command as several words.
  RunSettings one = run({"*.wav", "filter  -v", "x"});
  EXPECT_TRUE(one.program_direct);
  EXPECT_EQ(one.program, "filter");
  EXPECT_EQ(one.program_words, (std::vector<std::string>{"-v", "x"}));
  EXPECT_EQ(one.program_args, "-v x");
  // The interpreter gets the text as typed, blanks included.
  EXPECT_EQ(run({"*.wav", "echo 'a  b'"}).program_args, "-c echo 'a  b'");
  // Empty words are passed over.
  RunSettings empty = run({"", "*.wav", "", "filter"});
  EXPECT_EQ(empty.file_spec, "*.wav");
  EXPECT_EQ(empty.program, "filter");
}

// A plain command can be split at blanks and started without a shell. An "=" is harmless in an
// argument such as "x=1", but in the first word it would be a variable assignment, so "X=1 filter"
// is not plain. Tabs and line feeds also count as shell characters.
TEST(PlainCommand, ShellCharactersNeedTheInterpreter) {
  for (const char* command : {"filter", "filter -v 3", "./bin/filter a.wav", "filter x=1", "a-b_c.d,e:f%g+h@i"})
    EXPECT_TRUE(host::plain_command(command)) << command;
  for (const char* command :
       {"filter 'a'", "filter \"a\"", "echo $HOME", "echo `date`", "a\\b", "a | b", "a & b", "a; b",
        "a < b", "a > b", "(a)", "ls *.wav", "ls ?.wav", "ls [ab]", "ls ~", "a # note", "X=1 filter",
        "a\nb", "a\tb"})
    EXPECT_FALSE(host::plain_command(command)) << command;
}

}  // namespace
