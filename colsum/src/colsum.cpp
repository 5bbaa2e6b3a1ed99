#include "colsum/colsum.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <signal.h>
#include <unistd.h>

#include "common/key_value.h"
#include "common/paths.h"
#include "platform/dir_search.h"
#include "platform/files.h"
#include "platform/run_time_error.h"

namespace colsum {

namespace {

constexpr std::string_view program_name = "colsum";
constexpr std::string_view default_extension = ".txy";

// ---------------------------------------------------------------- input

struct InputText {
  platform::File file;
  std::uint32_t line = 1;     // line of the next character, for messages
  std::size_t position = 0;   // next byte in data
  std::size_t length = 0;     // bytes held in data
  bool last_block = false;    // the file ended inside the block held
  // One byte more than a block for a NUL behind the data: it is neither a
  // digit nor a separator, so scans stop at the end without a bounds test.
  unsigned char data[buffer_size + 1] = {};
};

// Out of line, as read_token_carefully: the hot loop stays small.
[[gnu::noinline]] bool refill(InputText& in) {
  if (in.last_block) return false;
  in.length = platform::read_bytes(in.file, in.data, buffer_size);
  in.data[in.length] = 0;
  in.position = 0;
  // read_bytes is short only at the end, so no further read is needed then.
  if (in.length < buffer_size) in.last_block = true;
  return in.length > 0;
}

// The next character without taking it, or -1 at the end of the file.
inline int peek(InputText& in) {
  if (in.position < in.length || refill(in)) return in.data[in.position];
  return -1;
}

inline bool is_separator(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The line end test is made on the very next character only: a trailing blank
// makes the line go on.
inline bool at_line_end(InputText& in) {
  int c = peek(in);
  return c < 0 || c == '\r' || c == '\n';
}

void skip_rest_of_line(InputText& in) {
  for (;;) {
    if (in.position == in.length && !refill(in)) return;
    const auto* found = static_cast<const unsigned char*>(
        std::memchr(in.data + in.position, '\n', in.length - in.position));
    if (found != nullptr) {
      in.position = static_cast<std::size_t>(found - in.data) + 1;
      ++in.line;
      return;
    }
    in.position = in.length;
  }
}

[[noreturn]] void raise_invalid_number(const InputText& in, std::uint32_t line,
                                       std::string_view token, bool cut) {
  platform::RunTimeError error("read", in.file.name, invalid_number_code);
  error.text = in.file.name + ":" + std::to_string(line) + ": not a 32-bit integer: \"" +
               std::string(token) + (cut ? "...\"" : "\"");
  throw error;
}

// Reads the integer that starts at the next character, character by
// character across block ends. This is the reference form of the rules; the
// fast path below hands every case it does not settle itself to it.
[[gnu::noinline]] std::uint32_t read_token_carefully(InputText& in) {
  const std::uint32_t token_line = in.line;
  int c = peek(in);
  // The token is kept (cut) only for the message of a word that is no number.
  constexpr std::size_t kept = 48;
  char token[kept];
  std::size_t size = 0;
  auto take = [&] {
    if (size < kept) token[size] = static_cast<char>(c);
    ++size;
    ++in.position;
    c = peek(in);
  };

  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    take();
  }
  // Plain decimal first; the magnitude saturates above 32 bits.
  std::uint64_t magnitude = 0;
  std::size_t digits = 0;
  while (is_digit(c)) {
    if (magnitude <= 0xFFFFFFFFu) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    ++digits;
    take();
  }
  if (digits > 0 && (c < 0 || is_separator(c))) {
    const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
    if (magnitude > limit) raise_invalid_number(in, token_line, {token, std::min(size, kept)}, size > kept);
    const auto bits = static_cast<std::uint32_t>(magnitude);
    return negative ? 0u - bits : bits;
  }

  // Anything else ("$"-hexadecimal, or no number at all) goes through the
  // toolset's one integer form. A word longer than any number is refused
  // without reading its end, which an endless input (a device) never has.
  while (c >= 0 && !is_separator(c) && size <= kept) take();
  std::int32_t number = 0;
  if (size > kept || !common::parse_integer({token, size}, number)) {
    raise_invalid_number(in, token_line, {token, size < kept ? size : kept}, size > kept);
  }
  return static_cast<std::uint32_t>(number);
}

// Reads one integer, skipping blanks, tabs and line ends before it, so that a
// number may stand on a later line. False at the end of the file. The value
// is the 32-bit two's-complement pattern of the number.
inline bool read_integer(InputText& in, std::uint32_t& value) {
  const unsigned char* p;
  for (;;) {
    p = in.data + in.position;
    for (;; ++p) {
      if (*p == ' ' || *p == '\t' || *p == '\r') continue;
      if (*p == '\n') {
        ++in.line;
        continue;
      }
      break;
    }
    in.position = static_cast<std::size_t>(p - in.data);
    if (in.position < in.length) break;
    if (!refill(in)) return false;
  }

  // Fast path: a sign and at most 10 digits that end inside the block.
  const unsigned char* const start = p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  const unsigned char* const first_digit = p;
  std::uint64_t magnitude = 0;
  for (unsigned digit; (digit = static_cast<unsigned>(*p) - '0') < 10u; ++p) {
    magnitude = magnitude * 10 + digit;
  }
  const auto digits = p - first_digit;
  const std::size_t stop = static_cast<std::size_t>(p - in.data);
  const bool ended = stop < in.length ? is_separator(*p) : in.last_block;
  if (digits > 0 && digits <= 10 && ended &&
      magnitude <= (negative ? 0x80000000u : 0x7FFFFFFFu)) {
    in.position = stop;
    const auto bits = static_cast<std::uint32_t>(magnitude);
    value = negative ? 0u - bits : bits;
    return true;
  }
  in.position = static_cast<std::size_t>(start - in.data);
  value = read_token_carefully(in);
  return true;
}

// ---------------------------------------------------------------- output

struct OutputText {
  platform::File file;
  std::size_t length = 0;
  char data[output_buffer_size];
};

void flush(OutputText& out) {
  if (out.length > 0) platform::write_bytes(out.file, out.data, out.length);
  out.length = 0;
}

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Plain decimal of the 32-bit two's-complement value held in `bits`, written
// from its last digit backwards.
inline char* put_number(char* at, std::uint32_t bits) {
  std::uint32_t magnitude = bits;
  if (static_cast<std::int32_t>(bits) < 0) {
    *at++ = '-';
    magnitude = 0u - bits;
  }
  const unsigned count = 1u + (magnitude >= 10u) + (magnitude >= 100u) + (magnitude >= 1000u) +
                         (magnitude >= 10000u) + (magnitude >= 100000u) +
                         (magnitude >= 1000000u) + (magnitude >= 10000000u) +
                         (magnitude >= 100000000u) + (magnitude >= 1000000000u);
  char* const end = at + count;
  char* first = end;
  while (magnitude >= 100) {
    const std::uint32_t pair = magnitude % 100 * 2;
    magnitude /= 100;
    *--first = digit_pairs[pair + 1];
    *--first = digit_pairs[pair];
  }
  if (magnitude >= 10) {
    *--first = digit_pairs[magnitude * 2 + 1];
    *--first = digit_pairs[magnitude * 2];
  } else {
    *--first = static_cast<char>('0' + magnitude);
  }
  return end;
}

// The text of one pair column, tab x sum tab y sum, kept from line to line:
// most lines change only their first few columns.
struct ColumnText {
  static constexpr std::size_t capacity = 2 * (1 + 11);
  char text[capacity] = {};
  std::size_t length = 0;
};

// Longest output line: the time value, every column, CR LF.
constexpr std::size_t longest_line = 11 + max_pairs * ColumnText::capacity + 2;
static_assert(longest_line < output_buffer_size);

// ---------------------------------------------------------------- files

void convert(InputText& in, OutputText& out, std::uint32_t time_increment) {
  // Sums are kept unsigned so that they wrap at 32 bits as the file format
  // expects, without signed overflow.
  std::uint32_t x_sums[max_pairs] = {};
  std::uint32_t y_sums[max_pairs] = {};
  ColumnText columns[max_pairs];
  int pair_count = 0;
  std::uint32_t time_value = 0;

  while (peek(in) >= 0) {
    int i = 0;
    while (!at_line_end(in) && i < max_pairs) {
      std::uint32_t x = 0;
      std::uint32_t y = 0;
      // A pair cut off by the end of the file is not used.
      if (!read_integer(in, x) || !read_integer(in, y)) break;
      if (pair_count <= i) {
        ++pair_count;
        x_sums[i] = 0;
        y_sums[i] = 0;
      }
      x_sums[i] += x;
      y_sums[i] += y;
      ColumnText& column = columns[i];
      char* at = column.text;
      *at++ = '\t';
      at = put_number(at, x_sums[i]);
      *at++ = '\t';
      at = put_number(at, y_sums[i]);
      column.length = static_cast<std::size_t>(at - column.text);
      ++i;
    }
    skip_rest_of_line(in);

    if (out.length + longest_line > output_buffer_size) flush(out);
    char* at = put_number(out.data + out.length, time_value);
    for (int j = 0; j < pair_count; ++j) {
      // A whole-capacity copy is one fixed move; the line reserve covers it.
      std::memcpy(at, columns[j].text, ColumnText::capacity);
      at += columns[j].length;
    }
    *at++ = '\r';
    *at++ = '\n';
    out.length = static_cast<std::size_t>(at - out.data);
    time_value += time_increment;
  }
  flush(out);
}

// A run ended by Ctrl-C, SIGTERM or SIGHUP removes the temporary it was
// writing, as a failure does; the signal then ends the program as it would
// have. A handler can use only what lies ready for it: the one name, here.
char pending_temporary[4096];

extern "C" void remove_temporary_and_end(int signal) {
  if (pending_temporary[0] != '\0') ::unlink(pending_temporary);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

struct TemporaryOnSignals {
  static constexpr int signals[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction before[3] = {};
  bool armed = false;
  explicit TemporaryOnSignals(const std::string& name) {
    if (name.empty() || name.size() >= sizeof pending_temporary) return;
    std::memcpy(pending_temporary, name.c_str(), name.size() + 1);
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_end;
    sigemptyset(&action.sa_mask);
    for (int s : signals) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &action, &before[i]);
    armed = true;
  }
  ~TemporaryOnSignals() {
    if (!armed) return;
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
    pending_temporary[0] = '\0';
  }
};

// Restores a directory when a conversion of several files stops half-way.
struct DirectoryGuard {
  std::string directory;
  ~DirectoryGuard() { platform::try_change_dir(directory); }
};

// Options and absolute paths both begin with "/": a word that is not "/T:"
// is a path when it has a second "/", a wildcard, or names something that
// exists ("/data/*.dat", "/*.dat", "/tmp/run1.dat").
bool absolute_name(std::string_view word) {
  return word.find('/', 1) != std::string_view::npos ||
         word.find_first_of("*?[") != std::string_view::npos || platform::exists(word);
}

}  // namespace

ColsumSettings parse_command_line(const std::vector<std::string>& words) {
  ColsumSettings settings;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (common::key_double(settings.time_step, word, "/T:")) continue;
    if (word.front() == '/' && !absolute_name(word)) {
      if (settings.unknown_option.empty()) settings.unknown_option = word;
      continue;
    }
    ++settings.name_count;
    if (settings.first_name.empty()) {
      settings.first_name = word;
    } else if (settings.second_name.empty()) {
      settings.second_name = word;
    }
  }
  if (!(settings.time_step > 0.0)) settings.time_step = default_time_step;
  const double increment = std::nearbyint(1000.0 * settings.time_step);
  if (increment > 2147483647.0) {
    settings.step_too_large = true;
  } else {
    settings.time_increment = static_cast<std::int32_t>(increment);
  }
  if (settings.second_name.empty()) settings.second_name = default_extension;
  return settings;
}

void sum_columns(std::string_view input_name, std::string_view output_name,
                 std::int32_t time_increment) {
  // Both records hold their buffers; the output's is too large for the stack.
  InputText in;
  platform::open_read(in.file, input_name);
  auto output = std::make_unique<OutputText>();
  OutputText& out = *output;
  // The output is written under a temporary name of this run's own and takes
  // its name only when complete; a device or a fifo is written as it is, as a
  // rename over it would put a regular file in its place.
  const platform::OutputPlace place = platform::output_place(output_name);
  const bool as_it_is = place.as_it_is;
  if (!(as_it_is ? platform::try_create(out.file, output_name)
                 : platform::try_create_temporary(out.file, place.replaced, "colsum"))) {
    const int code = errno;
    platform::close_quietly(in.file);
    platform::raise_run_time_error(as_it_is ? "open" : "create", output_name, code);
  }
  const std::string temporary = out.file.name;
  // Until the rename, after which the name is gone and its removal does nothing.
  TemporaryOnSignals guard(as_it_is ? std::string() : temporary);
  try {
    convert(in, out, static_cast<std::uint32_t>(time_increment));
    platform::close_file(out.file);
  } catch (...) {
    platform::close_quietly(out.file);
    platform::close_quietly(in.file);
    if (!as_it_is) platform::try_remove(temporary);
    throw;
  }
  platform::close_quietly(in.file);
  if (as_it_is) return;
  if (!platform::try_rename(temporary, place.replaced)) {
    const int code = errno;
    platform::try_remove(temporary);
    platform::raise_run_time_error("create", output_name, code);
  }
}

std::size_t convert_matches(const ColsumSettings& settings, platform::Console& console) {
  const std::string start = platform::current_dir();
  DirectoryGuard back_to_start{start};
  // Any "/" in the pattern names a directory to search, the root included.
  const std::string pattern = common::enter_dir_part(settings.first_name);
  const std::string search = platform::current_dir();
  // The list is complete before the first output is written, so outputs made
  // by this run are never taken as inputs.
  const std::vector<std::string> names =
      platform::search_directory(search, pattern, platform::EntryKind::PlainFiles);
  for (const std::string& name : names) {
    const std::string input = common::full_path(name);
    platform::change_dir(start);
    const std::string output = common::strip_extension(name) + settings.second_name;
    console_line(console, input + " " + output);
    sum_columns(input, output, settings.time_increment);
    platform::change_dir(search);
  }
  platform::change_dir(start);
  return names.size();
}

namespace {

constexpr std::string_view usage_lines[] = {
    "Usage: colsum [/T:step] input output",
    "       colsum [/T:step] 'pattern' [.extension]",
    "",
    "Writes, for every line of integer pairs, a line of the time value and the",
    "running sums of every pair column so far, tab-separated, with CR LF line ends.",
    "With a second name beginning with \".\" (\".txy\" when none is given), every",
    "plain file matching the pattern is converted into the current directory with",
    "that extension; quote the pattern so that the shell does not expand it.",
    "",
    "  /T:step    milliseconds per line (default 6.866); the time value grows by",
    "             round(1000 * step) per line",
    "  --help     this text",
    "  --version  the program's version",
};

void write_error(int fd, std::string_view text) {
  std::string line(program_name);
  line += ": ";
  line += text;
  line += '\n';
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
}

void write_usage(int fd) {
  constexpr std::string_view usage =
      "usage: colsum [/T:step] input output, or colsum [/T:step] 'pattern' [.extension]\n";
  [[maybe_unused]] ssize_t written = ::write(fd, usage.data(), usage.size());
}

}  // namespace

int run_colsum(const std::vector<std::string>& words, platform::Console& console, int error_fd) {
  if (words.size() == 1 && (words[0] == "--help" || words[0] == "-h")) {
    for (std::string_view line : usage_lines) console_line(console, line);
    return 0;
  }
  if (words.size() == 1 && words[0] == "--version") {
    console_line(console, std::string(program_name) + " " + COLSUM_VERSION);
    return 0;
  }
  const ColsumSettings settings = parse_command_line(words);
  if (settings.name_count > 2) {
    // The shell expanded an unquoted pattern: the second match would be taken
    // as the output and overwritten.
    write_error(error_fd, "more than two names given; quote the pattern so that the shell "
                          "does not expand it, as in: colsum '*.dat' .txy");
    return usage_code;
  }
  if (!settings.unknown_option.empty()) {
    // A mistyped "/t:1" would silently sum with the default step.
    std::string problem = "unknown option '" + settings.unknown_option + "'";
    std::string fixed = settings.unknown_option;
    if (fixed.size() >= 3 && (fixed[1] == 't' || fixed[1] == 'T') && (fixed[2] == ':' || fixed[2] == '=')) {
      problem += ": did you mean '/T:" + fixed.substr(3) + "'? (options are case-sensitive)";
    }
    write_error(error_fd, problem);
    write_usage(error_fd);
    return usage_code;
  }
  if (settings.name_count == 0) {
    write_error(error_fd, "no input given");
    write_usage(error_fd);
    return usage_code;
  }
  if (settings.step_too_large) {
    write_error(error_fd, "/T: step too large for a 32-bit time increment");
    return usage_code;
  }
  try {
    if (settings.second_name.front() != '.') {
      sum_columns(settings.first_name, settings.second_name, settings.time_increment);
    } else {
      // An empty directory is no failure.
      if (convert_matches(settings, console) == 0) write_error(error_fd, "no file matches '" + settings.first_name + "'");
    }
  } catch (const platform::RunTimeError& error) {
    return platform::report_run_time_error(program_name, error, error_fd);
  }
  return 0;
}

}  // namespace colsum
