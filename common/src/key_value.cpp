/*
 * Recognizes texts made of a key followed by a value and converts the value to text, integers,
 * reals or hexadecimal. The key_ functions share one contract: a different key returns false and
 * leaves the destination alone, while a matching key returns true even when the value is
 * malformed, storing 0 for a bad decimal number. Callers can therefore try several keys on the
 * same text in turn.
 */
#include "common/key_value.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace common {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view skip_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

// Checks the real-number form (sign, digits, point, fraction, exponent) and
// answers the text without leading blanks, or false when it is not one number.
bool real_form(std::string_view text, std::string_view& number) {
  text = skip_blanks(text);
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Trailing characters, blanks included, make the text invalid.
  if (i != text.size()) return false;
  number = text;
  return true;
}

}  // namespace

bool key_value(std::string_view text, std::string_view key, std::string_view& value) {
  if (text.size() < key.size() || text.substr(0, key.size()) != key) return false;
  // A view into text, valid only as long as that text's storage; it is empty when nothing follows
  // the key.
  value = text.substr(key.size());
  return true;
}

bool parse_integer(std::string_view text, std::int32_t& value) {
  text = skip_blanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The $ comes after the sign, so "-$10" gives -16 and "$-10" is rejected.
  int base = 10;
  if (!text.empty() && text.front() == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  // The magnitude may reach 2^31 only for a negative number.
  const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
  std::int64_t magnitude = 0;
  for (char c : text) {
    int digit = base == 16 ? hex_digit(c) : (is_digit(c) ? c - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * base + digit;
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the text is.
    if (magnitude > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool parse_real(std::string_view text, double& value) {
  std::string_view number;
  if (!real_form(text, number)) return false;
  // strtod needs a terminated string, which a view does not promise.
  std::string copy(number);
  errno = 0;
  double result = std::strtod(copy.c_str(), nullptr);
  // An overflow is no number; an underflow keeps strtod's tiny or zero result.
  if (errno == ERANGE && std::isinf(result)) return false;
  value = result;
  return true;
}

namespace {

// Converts straight to float instead of narrowing parse_real's result, which rounds once and
// rejects "1e39" as too large.
bool parse_single(std::string_view text, float& value) {
  std::string_view number;
  if (!real_form(text, number)) return false;
  std::string copy(number);
  errno = 0;
  float result = std::strtof(copy.c_str(), nullptr);
  if (errno == ERANGE && std::isinf(result)) return false;
  value = result;
  return true;
}

}  // namespace

bool key_string(std::string& destination, std::string_view text, std::string_view key) {
  std::string_view value;
  if (!key_value(text, key, value)) return false;
  destination = cut_text(value);
  return true;
}

bool key_long(std::int32_t& destination, std::string_view text, std::string_view key) {
  std::string_view value;
  if (!key_value(text, key, value)) return false;
  std::int32_t number = 0;
  destination = parse_integer(value, number) ? number : 0;
  return true;
}

bool key_int(std::int16_t& destination, std::string_view text, std::string_view key) {
  std::int32_t number = 0;
  // A value outside 32 bits is already 0 here: 3000000000 stores 0 rather than its low 16 bits.
  if (!key_long(number, text, key)) return false;
  // The low 16 bits, as a signed number: 40000 wraps to -25536.
  destination = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(number)));
  return true;
}

bool key_single(float& destination, std::string_view text, std::string_view key) {
  std::string_view value;
  if (!key_value(text, key, value)) return false;
  float number = 0.0f;
  destination = parse_single(value, number) ? number : 0.0f;
  return true;
}

bool key_double(double& destination, std::string_view text, std::string_view key) {
  std::string_view value;
  if (!key_value(text, key, value)) return false;
  double number = 0.0;
  destination = parse_real(value, number) ? number : 0.0;
  return true;
}

bool key_hex(std::uint16_t& destination, std::string_view text, std::string_view key) {
  std::string_view value;
  if (!key_value(text, key, value)) return false;
  // Digit by digit in 16-bit arithmetic; characters that are not hexadecimal
  // digits are not rejected and add whatever the rule gives them.
  std::uint16_t result = 0;
  for (char ch : value) {
    unsigned c = static_cast<unsigned char>(ch);
    // For '0' to '9', c >> 6 is 0 and the low four bits are the digit; for letters of either case
    // it is 1, so 'F' (0x46) gives 6 + 9 = 15. "1F" becomes 31, and "12345" keeps only 0x2345.
    result = static_cast<std::uint16_t>(result * 16u + (c & 15u) + 9u * (c >> 6));
  }
  destination = result;
  return true;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative char values, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Text beyond max_text characters is dropped without notice to the caller.
std::string cut_text(std::string_view text) {
  return std::string(text.substr(0, std::min(text.size(), max_text)));
}

std::string real_text(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // The first call only measures, so the text gets exactly the length needed whatever the value's
  // magnitude.
  int length = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  std::string text(static_cast<std::size_t>(length), '\0');
  // The extra 1 is for the terminator, which lands on the string's own.
  std::snprintf(text.data(), text.size() + 1, "%.*f", decimals, value);
  // A value that rounds to zero is written as zero, without a sign.
  if (!text.empty() && text.front() == '-' &&
      text.find_first_not_of("0.", 1) == std::string::npos) {
    // With two decimals, -0.001 prints as "-0.00" and becomes "0.00".
    text.erase(0, 1);
  }
  return text;
}

std::string int_text(std::int64_t value) { return std::to_string(value); }

}  // namespace common
