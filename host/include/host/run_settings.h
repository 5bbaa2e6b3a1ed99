#pragma once
// lotrun's run-wide settings, filled once from the environment and the command
// line: options first, then the file specification, then the program to run
// and its arguments.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/adc_settings.h"
#include "common/environment.h"
#include "platform/console.h"

namespace host {

// lotrun's own output codes; they differ from the writer's, so compare by name.
enum class OutputChoice : std::uint8_t { Headerless = 0, Morvane = 1, Zarb = 2, Sphere = 3, Riff = 4, Ascii = 5, Edf = 6 };

struct RunSettings {
  OutputChoice output_format = OutputChoice::Morvane;  // "/nohdr" "/Morvane" "/ZARB" "/SPHERE" "/RIFF" "/ASCII" "/EDF"
  std::int16_t header_words = -1;        // "/H:" words to skip, input then headerless; negative: detect
  std::int16_t channel_count = 1;        // "/N:" interleaved channels of a headerless input
  std::int16_t channel = 1;              // "/C:" channel taken out of a multi-channel input
  std::int16_t upsample_factor = 1;      // "/D:" every input sample delivered this many times
  std::int16_t sample_offset = 0;        // "/O:" subtracted from every input word
  bool byte_swap = false;                // "/B"
  std::string sequence_name;             // "/S:" sequence of a multi-sequence input
  std::int16_t default_resolution = 0;   // "/R:" bits when an input gives none; <= 0: ask
  double default_sample_ms = 0.0;        // "/s:" typed in kHz, kept as a period in ms; <= 0: ask
  double range = 20.0;                   // "/r:" span of the 16-bit word in units_name
  double offset = 0.0;                   // "/o:" subtracted after scaling
  std::string units_name = "Volts";      // "/u:"
  std::int16_t ascii_decimals = 3;       // "/A:" decimals of the ASCII value column
  double ascii_step_ms = 0.0;            // "/T:" ASCII time step; <= 0: a line per sample
  double ascii_window_ms = 0.0;          // "/W:" ASCII output starts half this after the start
  bool changes_only = false;             // "/R" ASCII lines only on a change of value
  bool verbose = true;                   // "/G" clears it
  bool monitor = false;                  // "/M" echo every command and reply
  bool full_output_path = false;         // "/D" output name made a full path in the search directory
  bool swap_names = false;               // "/X" input and output names exchanged
  std::string dir_input_name;            // "/F:" directory mode: the input inside each listed directory
  std::string file_spec;                 // first word not beginning with "/" (or an absolute path)
  // The program to run for every file: a path when it holds a "/", a program
  // word of the current directory as typed (dos_program_word), else a name to
  // look up on PATH. Through the interpreter it is `interpreter` and
  // program_words are {"-c", "word args..."}.
  std::string program;
  std::vector<std::string> program_words;  // arguments given to `program`, one word each
  std::string program_args;              // the same, joined by blanks, as the "--->" line shows them
  bool program_direct = false;           // run `program` itself rather than through the interpreter
  std::string program_typed;             // the program word as the user typed it, for messages
  std::string program_dir;               // directory of lotrun's own executable, ending in "/"
  std::string interpreter;               // comspec_path of the environment
  // An output that replaces its input is synced to disk, with its directory,
  // before the original goes. No option turns this off; benchmarks do, to
  // weigh what it costs.
  bool sync_replacements = true;
  std::string temp_dir = "/tmp";         // "TMPDIR=" of the environment when not empty: the list file's place
};

// What the command line asked for: a run, the usage or the version, or
// nothing at all because it is not a command lotrun can run.
enum class CommandLineRequest { Run, Help, Version, UsageError };

struct CommandLine {
  CommandLineRequest request = CommandLineRequest::Run;
  std::string problem;  // UsageError: why the words were refused, one line without "lotrun: "
};

// The line that follows a usage error on stderr.
inline constexpr std::string_view usage_line = "usage: lotrun [options] file-pattern program [arguments]";

// Fills `settings` from the environment and the words after the program name.
// "#fname#" prompts for the file pattern on `console`. "-h", "--help" and
// "--version" before the file pattern answer Help or Version. Refused, so that
// nothing runs: no program, an option lotrun does not know, an option word
// where the program belongs, a pattern with "**".
CommandLine parse_command_line(RunSettings& settings, const std::vector<std::string>& words,
                               const common::Environment& environment, const common::AdcSettings& adc,
                               platform::Console& console);

// A known option that an unknown word most likely meant: the same letters in
// another case ("/riff"), or "=" or nothing for the ":" of a value ("/R=16",
// "/R16"). Empty when none is near.
std::string option_suggestion(std::string_view word);

// True when `command` can run without the interpreter: it holds none of the
// characters that a shell would treat specially.
bool plain_command(std::string_view command);

// True for a program word that is started as a program file of its own: it
// ends in ".exe" or ".com", compared as typed.
bool dos_program_word(std::string_view word);

}  // namespace host
