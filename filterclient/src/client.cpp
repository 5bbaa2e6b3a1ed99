#include "filterclient/filterclient.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <unistd.h>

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

}  // namespace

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

double QueryReal(std::string_view command) {
  double value = 0.0;
  if (!parse_reply_number(QueryText(command), value)) return 0.0;
  return value;
}

std::int16_t QueryInt(std::string_view command) {
  double rounded = std::nearbyint(QueryReal(command));
  // The low 16 bits of the rounded value, also for values beyond any integer
  // type: fmod is exact.
  double low = std::fmod(rounded, 65536.0);
  if (low < 0) low += 65536.0;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low));
}

std::size_t ReadInput(void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::read(channel.inFd, buffer, count);
  } while (n < 0 && errno == EINTR);
  // A failed read ends the input, so that a filter reading to the end stops.
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

void WriteOutput(const void* buffer, std::size_t count) {
  ssize_t n;
  do {
    n = ::write(channel.outFd, buffer, count);
  } while (n < 0 && errno == EINTR);
}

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
