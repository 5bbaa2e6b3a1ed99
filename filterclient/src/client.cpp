#include "filterclient/filterclient.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "channel_io.h"

namespace filterclient {

Channel channel;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal number form of the protocol: leading blanks, optional sign,
// digits with an optional fraction, an optional exponent, nothing after.
bool parse_reply_number(std::string_view text, double& value) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.remove_prefix(i);
  i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string_view number = text.substr(i);
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (i != text.size()) return false;
  // from_chars takes no "+" and no locale, which is what the wire wants.
  double magnitude = 0.0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), magnitude);
  if (end != number.data() + number.size()) return false;
  if (error == std::errc::result_out_of_range && !std::isfinite(magnitude)) return false;
  value = negative ? -magnitude : magnitude;
  return true;
}

bool is_a_pipe_or_socket(int fd) {
  struct stat about {};
  return ::fstat(fd, &about) == 0 && (S_ISFIFO(about.st_mode) || S_ISSOCK(about.st_mode));
}

// The kernel's answer is 2 under a filter. A filter that refuses the call
// is there too; a kernel built without seccomp answers EINVAL.
bool watched_by_a_seccomp_filter() {
  const int mode = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0);
  return mode > 0 || (mode < 0 && errno != EINVAL);
}

void write_text(int fd, const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(fd, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Before the first message: a filter started by hand ends here.
void require_a_host() {
  if (channel.hostFound || RunByAHost()) return;
  const char* name = program_invocation_short_name;
  write_text(2, name);
  write_text(2, ": no host runs this filter; run it through one, as in\n        lotrun '*.dat' ");
  write_text(2, name);
  write_text(2, "\n");
  ::_exit(2);
}

}  // namespace

bool RunByAHost() {
  channel.hostFound = (is_a_pipe_or_socket(channel.inFd) && is_a_pipe_or_socket(channel.outFd)) ||
                      watched_by_a_seccomp_filter();
  return channel.hostFound;
}

void SendCommand(std::string_view text) {
  if (text.empty()) text = "initiate_binary_IO";
  WriteOutput(text.data(), text.size());
}

void SendKeyInt(std::string_view key, std::int16_t n) {
  std::string command(key);
  command += IntText(n);
  SendCommand(command);
}

std::string ReadReply() {
  char buffer[replyBytes];
  std::size_t n = ReadInput(buffer, sizeof buffer);
  return std::string(buffer, n);
}

std::string QueryText(std::string_view command) {
  SendCommand(command);
  return ReadReply();
}

double ReplyReal(std::string_view reply) {
  double value = 0.0;
  if (!parse_reply_number(reply, value)) return 0.0;
  return value;
}

std::int16_t ReplyInt(std::string_view reply) {
  double rounded = std::nearbyint(ReplyReal(reply));
  // The low 16 bits of the rounded value, also for values beyond any integer
  // type: fmod is exact.
  double low = std::fmod(rounded, 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low));
}

double QueryReal(std::string_view command) { return ReplyReal(QueryText(command)); }

std::int16_t QueryInt(std::string_view command) { return ReplyInt(QueryText(command)); }

std::size_t ReadInput(void* buffer, std::size_t count) {
  require_a_host();
  return detail::read_channel(buffer, count);
}

void WriteOutput(const void* buffer, std::size_t count) {
  require_a_host();
  detail::write_channel(buffer, count);
}

namespace detail {

std::size_t read_channel(void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::read(channel.inFd, buffer, count);
  } while (n < 0 && errno == EINTR);
  // A failed read ends the input, so that a filter reading to the end stops.
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

void write_channel(const void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::write(channel.outFd, buffer, count);
  } while (n < 0 && errno == EINTR);
}

}  // namespace detail

std::string IntText(std::int16_t n) {
  char text[8];
  auto [end, error] = std::to_chars(text, text + sizeof text, n);
  (void)error;
  return std::string(text, end);
}

std::string HexWord(std::uint16_t word) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[word & 0xF];
    word = static_cast<std::uint16_t>(word >> 4);
  }
  return text;
}

}  // namespace filterclient
