#pragma once
// The wire of the filter protocol as the server sees it.
//
// One write of the filter on its standard output is one command: at most the
// first `max_command` bytes of it, no terminator. One read on its standard
// input fetches the pending reply: 0 to `max_reply` characters, no terminator.
// Numbers in replies are plain decimal text (reply_real, reply_int).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace filterserver {

// The conversation's mode; the values are those of the DOS design's byte.
enum class InterceptMode : std::uint8_t { Finished = 0, Binary = 1, Command = 2, HostConsole = 3 };

// Bytes of one write taken as a command; the write is reported as this many.
inline constexpr std::size_t max_command = 128;
// Characters of a reply; longer texts are cut.
inline constexpr std::size_t max_reply = 127;

// The command text carried by the bytes of one write: their first max_command.
std::string_view command_text(std::string_view written);

// An exact command: the whole text equals the keyword, byte for byte.
bool is_command(std::string_view text, std::string_view keyword);

// A key command: the text begins with `key` (ending in "=" or ":"); `value` is
// the rest of the text, possibly empty.
bool key_command(std::string_view text, std::string_view key, std::string_view& value);

// Replies. Each replaces the pending reply.
void reply_text(std::string& reply, std::string_view text);         // cut to max_reply
void reply_real(std::string& reply, double value, int decimals);    // fixed point, "R(x, d)"
void reply_int(std::string& reply, std::int64_t value);             // plain decimal, "I(n)"

}  // namespace filterserver
