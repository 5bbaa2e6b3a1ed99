// lotrun: runs a filter program once for every waveform file that a file
// pattern names, and serves the filter's reads and writes.

#include <string>
#include <vector>

#include "common/adc_settings.h"
#include "common/environment.h"
#include "host/batch.h"
#include "host/run_settings.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/run_time_error.h"
#include "platform/signals.h"

namespace {

// Printed in this order for -h and --help. The option words repeat those matched in
// run_settings.cpp and nothing ties the two together, so an option added or renamed there has to
// be edited here by hand.
constexpr const char* usage_lines[] = {
    "usage: lotrun [options] file-pattern program [arguments]",
    "Runs program once for every file that file-pattern matches; options come before file-pattern.",
    "  /nohdr /Morvane /ZARB /SPHERE /RIFF /ASCII /EDF  output format (default /Morvane)",
    "  /H:n    skip n words of every input and read it as headerless",
    "  /N:n    channels of a headerless input",
    "  /C:n    channel to take out of a multi-channel input",
    "  /D:n    deliver every input sample n times",
    "  /O:n    subtract n from every input sample",
    "  /B      input sample words have their bytes swapped",
    "  /S:name sequence to take from an input that holds several",
    "  /R:n    resolution in bits when an input gives none",
    "  /s:f    sampling frequency in kHz when an input gives none",
    "  /r:x    range of the 16-bit sample word in units",
    "  /o:x    offset subtracted after scaling",
    "  /u:name name of the units (default Volts)",
    "  /A:n    decimals of ASCII output",
    "  /T:ms   time step of ASCII output",
    "  /W:ms   ASCII output starts half this after the start",
    "  /R      ASCII output only where the value changes",
    "  /G      no progress lines",
    "  /M      show every filter command and reply",
    "  /D      output names as full paths",
    "  /X      exchange input and output names",
    "  /F:name directory mode: file-pattern selects directories, name is the input in each",
    "  #fname# ask for the file specification",
    "  --      the next word is the file pattern, even one beginning with \"/\" or \"-\"",
    "  -h, --help, --version  this text, or the version",
    "Example: lotrun /R:16 '*.dat' wavsave /RIFF .wav",
    "  writes a RIFF WAVE a.wav beside every a.dat: the format and the extension are wavsave's own",
    "  options, after its name (lotrun's /RIFF does not reach wavsave, and without .wav it would",
    "  write over each input).",
    "Quote the pattern: unquoted, the shell expands it and the second name becomes the program.",
    "Exit status: 0 all files ended well, 1 a file failed, 2 usage error or unanswerable question,",
    "  130/143/129 stopped by SIGINT/SIGTERM/SIGHUP, else the error number of a failed file operation.",
};

}  // namespace

// Puts the standard descriptors and the file-size signal in order before the command line is read,
// then turns argv into settings and hands the context to run_batch, whose return value is the exit
// status. Help, version and usage errors return before a batch starts.
int main(int argc, char** argv) {
  // A filter is told from other programs by its fds 0 and 1, so they must exist.
  platform::open_missing_standard_fds();
  platform::give_stdout_an_open_file_of_its_own();
  platform::catch_file_size_signal();
  // Static storage keeps the context off the stack and alive until static objects are destroyed,
  // after main has returned.
  static host::HostContext context;
  platform::Console& console = context.console;
  // A RunTimeError from the set-up or from the batch ends at the catch below; the calls above lie
  // outside it.
  try {
    const common::Environment environment = common::process_environment();
    const common::AdcSettings adc = common::read_adc_settings(environment);
    host::RunSettings& settings = context.settings;
    // With argc 0 the range is empty; otherwise the program's own name is skipped, so "lotrun /G
    // '*.dat' prog" gives three words.
    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    // The settings are filled in place inside the context, so run_batch needs no other argument.
    // The console goes along because "#fname#" prompts for an answer.
    const host::CommandLine command_line = host::parse_command_line(settings, words, environment, adc, console);
    // There is no default: a new request value without its own case would go on to run_batch.
    switch (command_line.request) {
      case host::CommandLineRequest::Help:
        for (const char* line : usage_lines) platform::console_line(console, line);
        return 0;
      case host::CommandLineRequest::Version:
        // The literals are joined at compile time, so LOTRUN_VERSION must expand to a string
        // literal.
        platform::console_line(console, "lotrun " LOTRUN_VERSION);
        return 0;
      case host::CommandLineRequest::UsageError:
        platform::console_error(console, "lotrun", command_line.problem);
        platform::console_error(console, "", host::usage_line);
        return 2;
      case host::CommandLineRequest::Run:
        break;
    }
    return host::run_batch(context);
  } catch (const platform::RunTimeError& error) {
    return platform::report_run_time_error("lotrun", error);
  }
}
