#pragma once
// Key-and-value texts, the convention of the whole toolset: a key that ends in
// "=" or ":" followed by its value ("sample_ms=0.1", "/s:10", "ADC_IO=2EC").
//
// Each helper changes its destination only when the text begins with the key
// (exactly, case-sensitive); the value is the rest of the text. A value that is
// not a number in the helper's form stores 0.

#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Stored texts hold at most this many characters; longer values are cut.
inline constexpr std::size_t max_text = 127;

// The value after `key` when `text` begins with it.
bool key_value(std::string_view text, std::string_view key, std::string_view& value);

bool key_string(std::string& destination, std::string_view text, std::string_view key);
// Decimal or "$"-hexadecimal integer; key_int keeps the low 16 bits.
bool key_int(std::int16_t& destination, std::string_view text, std::string_view key);
bool key_long(std::int32_t& destination, std::string_view text, std::string_view key);
bool key_single(float& destination, std::string_view text, std::string_view key);
bool key_double(double& destination, std::string_view text, std::string_view key);
// Bare hexadecimal digits, not checked (the DOS board-address rule).
bool key_hex(std::uint16_t& destination, std::string_view text, std::string_view key);

// The number forms on their own: leading blanks, optional sign, then the
// digits; anything left over, no number at all, an integer outside 32 signed
// bits or a real that overflows gives false.
bool parse_integer(std::string_view text, std::int32_t& value);
bool parse_real(std::string_view text, double& value);

// Equal but for the case of ASCII letters: "/nohdr" and "/NOHDR", for suggesting a mistyped option.
bool same_letters(std::string_view a, std::string_view b);

// Cuts a text to max_text characters.
std::string cut_text(std::string_view text);

// Fixed-point text with `decimals` decimals ("%.*f": the exact binary value
// rounded to nearest, halves to even); a value that rounds to zero is written
// without a sign. Negative decimals count as 0.
std::string real_text(double value, int decimals);
std::string int_text(std::int64_t value);

}  // namespace common
