/*
 * Bounds command and reply text to the protocol's lengths and matches commands; numbers become
 * text first, then take the same cut.
 */
#include "filterserver/protocol.h"

#include "common/key_value.h"

namespace filterserver {

// A view into the caller's bytes, valid only while they last.
std::string_view command_text(std::string_view written) { return written.substr(0, max_command); }

bool is_command(std::string_view text, std::string_view keyword) { return text == keyword; }

bool key_command(std::string_view text, std::string_view key, std::string_view& value) {
  return common::key_value(text, key, value);
}

// Replaces the earlier reply; bytes past max_reply are dropped silently, digits of a number
// included.
void reply_text(std::string& reply, std::string_view text) { reply.assign(text.substr(0, max_reply)); }

void reply_real(std::string& reply, double value, int decimals) {
  reply_text(reply, common::real_text(value, decimals));
}

void reply_int(std::string& reply, std::int64_t value) { reply_text(reply, common::int_text(value)); }

}  // namespace filterserver
