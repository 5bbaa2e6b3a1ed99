/*
 * Answers a filter's calls from script lines and raw samples, with the mode machine of
 * filterserver in between. The runner's callbacks lead to serve_read and serve_write, which hand
 * the call to the machine; the machine calls back through server_hooks to interpret a command,
 * fetch samples or store them. Both sides work on the same host.channel: a command opens input or
 * output and sets the mode, and that decides how the next call is treated. The script has to be
 * parsed before the run, and finish_host belongs after it.
 */
#include "filterhost/script_host.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/key_value.h"

namespace filterhost {

namespace {

using filterserver::InterceptMode;
using filterserver::max_reply;

// HostConsole has no name here because set_mode is never called with it.
const char* mode_name(InterceptMode mode) {
  switch (mode) {
    case InterceptMode::Finished: return "Finished";
    case InterceptMode::Binary: return "Binary";
    case InterceptMode::Command: return "Command";
    case InterceptMode::HostConsole: break;
  }
  return "?";
}

// Non-printing bytes as \xNN, so that a stray line end shows in the log.
std::string escaped(std::string_view text) {
  // The backslash is escaped too, so the log stays unambiguous: a line feed shows as \x0A, while a
  // backslash that the filter really sent shows as \x5C.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // A plain char may be signed; without the cast a byte from 0x80 up could give a negative index
    // into hex.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    }
  }
  return out;
}

void log_line(ScriptHost& host, const std::string& line) {
  if (host.settings.log != nullptr) *host.settings.log += line + "\n";
}

// Logs real changes only. The machine writes channel.mode directly on a break or an error report,
// so those changes leave no "mode" line.
void set_mode(ScriptHost& host, InterceptMode mode) {
  if (host.channel.mode == mode) return;
  host.channel.mode = mode;
  log_line(host, std::string("mode ") + mode_name(mode));
}

// Only a "*" at the very end is special: "ICHAN=*" matches "ICHAN=2" and also "ICHAN=", and "*"
// alone matches every command.
bool matches(const ScriptLine& line, std::string_view command) {
  if (!line.pattern.empty() && line.pattern.back() == '*')
    return command.starts_with(std::string_view(line.pattern).substr(0, line.pattern.size() - 1));
  return command == line.pattern;
}

// The first unused line that matches, else the last that matches.
const ScriptLine* script_reply(ScriptHost& host, std::string_view command) {
  // With the lines "NSAMP? = 10" and "NSAMP? = 20", the first query gets 10, the second 20 and
  // later ones 20 again. The result points into the script, so the script must not grow while it
  // is in use.
  ScriptLine* last = nullptr;
  for (ScriptLine& line : host.settings.script) {
    if (!matches(line, command)) continue;
    if (!line.used) {
      line.used = true;
      return &line;
    }
    last = &line;
  }
  return last;
}

// Text that is no number counts as 0, which the callers clamp or ignore.
int integer_value(std::string_view text) {
  std::int32_t value = 0;
  return common::parse_integer(text, value) ? value : 0;
}

// The machine has emptied the reply before this runs, so a command with neither a script line nor
// a built-in answer leaves it empty. A script line replaces the reply but does not stop the
// command's effect on the modes and the input. A matching line is used up even if the command then
// fails.
void handle_command(ScriptHost& host, std::string_view command) {
  log_line(host, "> " + escaped(command));
  host.commands.emplace_back(command);
  std::string& reply = host.channel.reply;
  std::string_view value;
  const ScriptLine* line = script_reply(host, command);

  // The raw file stands for the host's waveform and for what its A/D
  // converter would record.
  if (command == "input" || command == "input_reset" || command == "input_ADC") {
    // Each of these commands rewinds to the first frame; they differ in the mode that input_hook
    // sets when the samples run out.
    host.channel.input_open = true;
    host.input_reset = command == "input_reset";
    host.input_frame = 0;
  } else if (command == "output") {
    host.channel.output_open = true;
  } else if (command == "initiate_binary_IO") {
    // "output" alone creates no file; that waits for the start of the transfer. Without an output
    // name the mode still becomes Binary and the bytes are only counted.
    if (host.channel.output_open && !host.settings.output_name.empty() && !platform::is_open(host.output)) {
      if (!platform::try_create(host.output, host.settings.output_name)) {
        // Kept for main, which turns it into the exit status after the run. In Finished mode the
        // filter's reads give 0 bytes and its writes are discarded, so it can end by itself.
        host.output_error = errno;
        log_line(host, "cannot create " + host.settings.output_name + ": " + std::strerror(errno));
        set_mode(host, InterceptMode::Finished);
        return;
      }
    }
    set_mode(host, InterceptMode::Binary);
  } else if (command == "terminate_batch_IO") {
    set_mode(host, InterceptMode::Finished);
  } else if (common::key_value(command, "ICHAN=", value)) {
    // With 2 input channels "ICHAN=5" selects 2 and "ICHAN=0" selects 1. The inner max keeps the
    // upper limit from falling below the lower one, which std::clamp requires.
    host.selected_channel = std::clamp(integer_value(value), 1, std::max(host.settings.input_channels, 1));
  } else if (common::key_value(command, "in_NCHAN=", value)) {
    int asked = integer_value(value);
    // A script line decides the count by its reply, even beyond the file's channels. Without one,
    // asking for 4 channels of a 2-channel file gives 2, and the reply says so. A count of 0 or
    // less changes nothing, so delivered_channels stays at least 1 and can be divided by.
    int given = line != nullptr ? integer_value(line->reply) : std::min(asked, host.settings.input_channels);
    if (given > 0) host.delivered_channels = given;
    if (line == nullptr && asked > 0) reply = std::to_string(given);
  }

  if (line != nullptr) {
    reply = line->reply.substr(0, max_reply);
  } else if (command == "NSAMP?") {
    // Frames, not words: 12 bytes at 2 channels answer "3".
    reply = std::to_string(input_frames(host.settings));
  } else if (command == "NCHAN?") {
    reply = std::to_string(host.settings.input_channels);
  } else if (command == "ICHAN?") {
    reply = std::to_string(host.selected_channel);
  }
}

// Delivers whole frames only: with 2 words per frame, a capacity of 10 bytes takes 2 frames, which
// is 8 bytes.
std::size_t deliver_frames(ScriptHost& host, std::byte* destination, std::size_t capacity) {
  const std::size_t words = static_cast<std::size_t>(host.delivered_channels);
  const std::size_t total = input_frames(host.settings);
  // The min keeps the unsigned subtraction from wrapping.
  const std::size_t left = total - std::min(host.input_frame, total);
  const std::size_t frames = std::min(capacity / (2 * words), left);
  const int raw_channels = std::max(host.settings.input_channels, 1);
  // The delivered channels start at the selected one and stay inside the file.
  int first = std::min(host.selected_channel, std::max(raw_channels - host.delivered_channels + 1, 1));
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t frame = host.input_frame + f;
    for (std::size_t w = 0; w < words; ++w) {
      std::byte* to = destination + 2 * (f * words + w);
      // With 4 channels in the file, 2 delivered and channel 4 selected, first is 3, so channels 3
      // and 4 are copied.
      const std::size_t channel = static_cast<std::size_t>(first - 1) + w;
      if (channel < static_cast<std::size_t>(raw_channels)) {
        std::memcpy(to, host.settings.input.data() + 2 * (frame * raw_channels + channel), 2);
      } else {
        // Reached only when more channels are delivered than the file has; the surplus words are
        // silence.
        std::memset(to, 0, 2);
      }
    }
  }
  // The position moves on even if the caller's buffer later takes only a part; finish_read then
  // holds the remaining frames.
  host.input_frame += frames;
  return frames * 2 * words;
}

void command_hook(void* context, filterserver::InterceptorState&, std::string_view text) {
  handle_command(*static_cast<ScriptHost*>(context), text);
}

std::size_t input_hook(void* context, filterserver::InterceptorState& state, std::byte* destination,
                       std::size_t capacity) {
  auto& host = *static_cast<ScriptHost*>(context);
  // The machine cuts partial reads to whole frames by this size, so it has to follow
  // delivered_channels.
  state.input_frame_bytes = 2 * static_cast<std::size_t>(host.delivered_channels);
  std::size_t n = deliver_frames(host, destination, capacity);
  // While an output is open the end of the input leaves the mode alone, so the filter can still
  // write its last samples; its zero-length write then ends the transfer.
  if (n == 0 && !state.output_open) {
    state.input_open = false;
    set_mode(host, host.input_reset ? InterceptMode::Command : InterceptMode::Finished);
  }
  return n;
}

void output_hook(void* context, filterserver::InterceptorState&, const std::byte* source, std::size_t count) {
  auto& host = *static_cast<ScriptHost*>(context);
  log_line(host, "write " + std::to_string(count));
  if (count == 0) {
    finish_host(host);
    set_mode(host, InterceptMode::Finished);
    return;
  }
  // Whole sample words only; an odd last byte is dropped.
  if (platform::is_open(host.output)) platform::write_bytes(host.output, source, count / 2 * 2);
  // Counted with or without a file; a write of 7 bytes adds 6.
  host.output_bytes += count / 2 * 2;
}

// Bytes the machine looked at that belong on the real standard output.
void pass_through_hook(void*, const std::byte* source, std::size_t count) {
  // A write may take only part of the bytes, so the loop goes on with the rest. An error other
  // than an interrupted call drops what is left.
  while (count > 0) {
    ssize_t put = ::write(1, source, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    source += put;
    count -= static_cast<std::size_t>(put);
  }
}

filterserver::ServerHooks server_hooks(ScriptHost& host) {
  filterserver::ServerHooks hooks;
  hooks.pass_through = pass_through_hook;
  hooks.context = &host;
  hooks.command = command_hook;
  hooks.deliver_input = input_hook;
  hooks.store_output = output_hook;
  return hooks;
}

bool channel_serves(void* context, platform::ChannelCall call, std::size_t count) {
  return serves_call(*static_cast<ScriptHost*>(context), call == platform::ChannelCall::Read, count);
}
std::size_t channel_read(void* context, std::byte* destination, std::size_t capacity) {
  return serve_read(*static_cast<ScriptHost*>(context), destination, capacity);
}
std::size_t channel_write(void* context, const std::byte* source, std::size_t count) {
  return serve_write(*static_cast<ScriptHost*>(context), source, count);
}
// Runs after serve_read has logged the call, so the log shows the bytes delivered, not those that
// reached the filter.
std::size_t channel_read_copied(void* context, const std::byte* delivered, std::size_t count, std::size_t copied) {
  return filterserver::finish_read(static_cast<ScriptHost*>(context)->channel, {delivered, count}, copied);
}
platform::WriteOrder channel_write_order(void* context, std::size_t count) {
  return filterserver::write_order(static_cast<ScriptHost*>(context)->channel, count);
}

}  // namespace

// Appends to script as it goes, so the lines before a faulty one are already in it when false is
// returned.
bool parse_script(std::string_view text, std::vector<ScriptLine>& script, std::string& error) {
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Used only for the skip test; leading blanks stay part of the pattern.
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // "PATTERN = REPLY"; "PATTERN =" at the end of the line is an empty reply.
    std::size_t separator = line.find(" = ");
    // Meaningless while separator is npos, but then it is replaced below or the line is refused.
    std::size_t reply_at = separator + 3;
    // "input =" gives the pattern "input" and an empty reply.
    if (separator == std::string_view::npos && line.ends_with(" =")) {
      separator = line.size() - 2;
      reply_at = line.size();
    }
    if (separator == std::string_view::npos || separator == 0) {
      error = "line " + std::to_string(number) + ": no \" = \" between command and reply: " + std::string(line);
      return false;
    }
    // The first " = " divides the line, so "a = b = c" has the reply "b = c".
    script.push_back({std::string(line.substr(0, separator)), std::string(line.substr(reply_at)), false});
  }
  return true;
}

std::size_t input_frames(const HostSettings& settings) {
  return settings.input.size() / (2 * static_cast<std::size_t>(std::max(settings.input_channels, 1)));
}

bool serves_call(ScriptHost& host, bool is_read, std::size_t count) {
  using filterserver::CallKind;
  return filterserver::serves_call(host.channel, is_read ? CallKind::Read : CallKind::Write, is_read ? 0 : 1, count);
}

std::size_t serve_read(ScriptHost& host, std::byte* destination, std::size_t capacity) {
  // Taken before the call, because a read that meets the end of input changes the mode and would
  // be logged as the wrong kind.
  InterceptMode mode = host.channel.mode;
  std::size_t n = filterserver::serve_read(host.channel, server_hooks(host), {destination, capacity});
  if (mode == InterceptMode::Command) {
    log_line(host, "< " + escaped(std::string_view(reinterpret_cast<const char*>(destination), n)));
  } else {
    log_line(host, "read " + std::to_string(capacity) + " -> " + std::to_string(n));
  }
  return n;
}

std::size_t serve_write(ScriptHost& host, const std::byte* source, std::size_t count) {
  InterceptMode mode = host.channel.mode;
  std::size_t n = filterserver::serve_write(host.channel, server_hooks(host), {source, count});
  // Commands and output writes are logged by their own hooks, so only writes after the end are
  // logged here.
  if (mode == InterceptMode::Finished) log_line(host, "write " + std::to_string(count) + " -> " + std::to_string(n));
  return n;
}

platform::ChannelHooks channel_hooks(ScriptHost& host) {
  platform::ChannelHooks hooks;
  hooks.context = &host;
  hooks.serves = channel_serves;
  hooks.read = channel_read;
  hooks.write = channel_write;
  hooks.read_copied = channel_read_copied;
  hooks.write_order = channel_write_order;
  return hooks;
}

void finish_host(ScriptHost& host) {
  // The check makes a second call harmless, as after a zero-length write has already closed the
  // file.
  if (platform::is_open(host.output)) platform::close_file(host.output);
}

}  // namespace filterhost
