#pragma once
// The console of a program: its lines and prompts on stdout, its answers read
// from stdin a line at a time, its diagnostics on stderr.
//
// stdin is shared with the filter that a host runs, so a line is read byte by
// byte and nothing beyond its end is taken. Lines are written with one write(2)
// each, which keeps them in order with a filter's own output. Tests point
// `captured` and `scripted_input` at strings instead of the descriptors.

#include <string>
#include <string_view>

namespace platform {

struct Console {
  int out_fd = 1;
  int in_fd = 0;
  std::string* captured = nullptr;              // when set, output is appended here
  const std::string* scripted_input = nullptr;  // when set, answers are read from here
  std::size_t scripted_position = 0;
  bool scripted_terminal = false;               // scripted answers count as typed at a terminal
  int err_fd = 2;
  std::string* captured_errors = nullptr;       // when set, diagnostics are appended here
};

void console_line(Console& console, std::string_view text);    // text and "\n"
void console_prompt(Console& console, std::string_view text);  // no line end
// A diagnostic on stderr, one write: "program: text" and "\n" (no prefix
// when `program` is empty).
void console_error(Console& console, std::string_view program, std::string_view text);
// True when the answers come from a terminal.
bool console_is_terminal(const Console& console);
// Reads one line without its end; false at the end of the input with nothing read.
bool console_read_line(Console& console, std::string& line);

}  // namespace platform
