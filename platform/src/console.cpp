/*
 * Writes lines, prompts and errors to a console and reads lines from it. Output is appended to a
 * capture string when one is set and otherwise goes through write_all to a descriptor. Input comes
 * from a scripted string or from in_fd, and the script position kept in the Console carries over
 * between reads.
 */
#include "platform/console.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // a console that cannot be written is not worth stopping a batch for
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace

void console_line(Console& console, std::string_view text) {
  std::string line(text);
  line += '\n';
  if (console.captured != nullptr) {
    *console.captured += line;
    return;
  }
  write_all(console.out_fd, line);
}

void console_prompt(Console& console, std::string_view text) {
  if (console.captured != nullptr) {
    *console.captured += text;
    return;
  }
  write_all(console.out_fd, text);
}

void console_error(Console& console, std::string_view program, std::string_view text) {
  std::string line(program);
  if (!line.empty()) line += ": ";
  line += text;
  line += '\n';
  if (console.captured_errors != nullptr) {
    *console.captured_errors += line;
    return;
  }
  write_all(console.err_fd, line);
}

bool console_is_terminal(const Console& console) {
  if (console.scripted_input != nullptr) return console.scripted_terminal;
  return ::isatty(console.in_fd) == 1;
}

// False means that the input ended or failed before a byte of a new line; a last line without a
// newline is still returned.
bool console_read_line(Console& console, std::string& line) {
  line.clear();
  if (console.scripted_input != nullptr) {
    const std::string& input = *console.scripted_input;
    if (console.scripted_position >= input.size()) return false;
    std::size_t end = input.find('\n', console.scripted_position);
    if (end == std::string::npos) end = input.size();
    line = input.substr(console.scripted_position, end - console.scripted_position);
    // With the script "a\nb" the calls give "a" (position 2), "b" (position 4, past the size 3)
    // and then false.
    console.scripted_position = end + 1;
  } else {
    bool any = false;
    for (;;) {
      char c;
      // Reading one byte at a time leaves what follows the newline in the descriptor for its next
      // reader.
      ssize_t got = ::read(console.in_fd, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        if (!any) return false;
        break;
      }
      any = true;
      if (c == '\n') break;
      line += c;
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace platform
