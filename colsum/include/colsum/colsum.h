#pragma once
// colsum: running column sums of integer pairs.
//
// Every input line holds pairs of integers (x, y); every output line holds a
// running time value and, for each pair column seen so far, the running sums
// of its x and y values, tab-separated, with CR LF line ends. Given two names
// it converts one file; given a wildcard pattern and an extension (a second
// name beginning with "."), it converts every match into the start directory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace colsum {

inline constexpr double default_time_step = 6.866;  // milliseconds per line
inline constexpr int max_pairs = 10;                // pairs used of one line
inline constexpr std::size_t buffer_size = 8192;    // input buffer
// The output is several times the input, and the page cache takes large
// writes several times faster than small ones.
inline constexpr std::size_t output_buffer_size = 262144;

// Exit codes: a word where an integer was expected (the run-time error code of
// an invalid numeric format) and a command line that cannot be run.
inline constexpr int invalid_number_code = 106;
inline constexpr int usage_code = 2;

struct ColsumSettings {
  std::string first_name;   // input file, or the wildcard pattern
  std::string second_name;  // output file, or an extension with its dot; ".txy" when not given
  double time_step = default_time_step;
  std::int32_t time_increment = 6866;  // round(1000 * time_step)
  int name_count = 0;       // words not beginning with "/", including those beyond two
  bool step_too_large = false;  // round(1000 * time_step) does not fit 32 signed bits
  std::string unknown_option;   // the first word beginning with "/" that is neither "/T:" nor a path
};

// Reads the words of the command line (without the program name). "/T:" may
// stand anywhere; another word beginning with "/" is a name when it is an
// absolute path (a second "/", a wildcard, or an existing entry), else an
// unknown option, which run_colsum refuses.
ColsumSettings parse_command_line(const std::vector<std::string>& words);

// Converts one file. The output is written under a temporary name beside it
// and renamed when complete, so a failure never leaves a partial output under
// its name. Failures throw platform::RunTimeError: an input that cannot be
// read, an output that cannot be created, or a word that is not a 32-bit
// integer (code invalid_number_code, text "file:line: ...").
void sum_columns(std::string_view input_name, std::string_view output_name,
                 std::int32_t time_increment);

// Wildcard mode: every plain file matching the pattern (first name, possibly
// with a directory part) becomes strip_extension(name) + extension in the
// start directory; the console gets "input-full-path output" before each.
// The current directory is the start directory again afterwards, also after
// a failure. Answers the number of matches.
std::size_t convert_matches(const ColsumSettings& settings, platform::Console& console);

// The whole program: usage and version, the checks of the command line, then
// one of the two modes. Run-time errors and notices are reported on
// `error_fd`; answers the exit code: 0 (also when no file matches), 2 for a
// command line that cannot be run, else the run-time error's code.
int run_colsum(const std::vector<std::string>& words, platform::Console& console,
               int error_fd = 2);

}  // namespace colsum
