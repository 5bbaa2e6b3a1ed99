#include "filterhost/script_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/key_value.h"

namespace filterhost {

namespace {

constexpr std::size_t max_command = 128;
constexpr std::size_t max_reply = 127;

const char* mode_name(HostMode mode) {
  switch (mode) {
    case HostMode::Finished: return "Finished";
    case HostMode::Binary: return "Binary";
    case HostMode::Command: return "Command";
  }
  return "?";
}

// Non-printing bytes as \xNN, so that a stray line end shows in the log.
std::string escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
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

void set_mode(ScriptHost& host, HostMode mode) {
  if (host.mode == mode) return;
  host.mode = mode;
  log_line(host, std::string("mode ") + mode_name(mode));
}

bool matches(const ScriptLine& line, std::string_view command) {
  if (!line.pattern.empty() && line.pattern.back() == '*')
    return command.starts_with(std::string_view(line.pattern).substr(0, line.pattern.size() - 1));
  return command == line.pattern;
}

// The first unused line that matches, else the last that matches.
const ScriptLine* script_reply(ScriptHost& host, std::string_view command) {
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

int integer_value(std::string_view text) {
  std::int32_t value = 0;
  return common::parse_integer(text, value) ? value : 0;
}

void handle_command(ScriptHost& host, std::string_view command) {
  log_line(host, "> " + escaped(command));
  host.commands.emplace_back(command);
  host.reply.clear();
  std::string_view value;
  const ScriptLine* line = script_reply(host, command);

  // The raw file stands for the host's waveform and for what its A/D
  // converter would record.
  if (command == "input" || command == "input_reset" || command == "input_ADC") {
    host.input_on = true;
    host.input_reset = command == "input_reset";
    host.input_frame = 0;
  } else if (command == "output") {
    host.output_on = true;
  } else if (command == "initiate_binary_IO") {
    if (host.output_on && !host.settings.output_name.empty() && !platform::is_open(host.output)) {
      if (!platform::try_create(host.output, host.settings.output_name)) {
        log_line(host, "cannot create " + host.settings.output_name + ": " + std::strerror(errno));
        set_mode(host, HostMode::Finished);
        return;
      }
    }
    set_mode(host, HostMode::Binary);
  } else if (command == "terminate_batch_IO") {
    set_mode(host, HostMode::Finished);
  } else if (common::key_value(command, "ICHAN=", value)) {
    host.selected_channel = std::clamp(integer_value(value), 1, std::max(host.settings.input_channels, 1));
  } else if (common::key_value(command, "in_NCHAN=", value)) {
    int asked = integer_value(value);
    int given = line != nullptr ? integer_value(line->reply) : std::min(asked, host.settings.input_channels);
    if (given > 0) host.delivered_channels = given;
    if (line == nullptr && asked > 0) host.reply = std::to_string(given);
  }

  if (line != nullptr) {
    host.reply = line->reply.substr(0, max_reply);
  } else if (command == "NSAMP?") {
    host.reply = std::to_string(input_frames(host.settings));
  } else if (command == "NCHAN?") {
    host.reply = std::to_string(host.settings.input_channels);
  } else if (command == "ICHAN?") {
    host.reply = std::to_string(host.selected_channel);
  }
}

std::size_t deliver_frames(ScriptHost& host, std::byte* destination, std::size_t capacity) {
  const std::size_t words = static_cast<std::size_t>(host.delivered_channels);
  const std::size_t total = input_frames(host.settings);
  const std::size_t left = total - std::min(host.input_frame, total);
  const std::size_t frames = std::min(capacity / (2 * words), left);
  const int raw_channels = std::max(host.settings.input_channels, 1);
  // The delivered channels start at the selected one and stay inside the file.
  int first = std::min(host.selected_channel, std::max(raw_channels - host.delivered_channels + 1, 1));
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t frame = host.input_frame + f;
    for (std::size_t w = 0; w < words; ++w) {
      std::byte* to = destination + 2 * (f * words + w);
      const std::size_t channel = static_cast<std::size_t>(first - 1) + w;
      if (channel < static_cast<std::size_t>(raw_channels)) {
        std::memcpy(to, host.settings.input.data() + 2 * (frame * raw_channels + channel), 2);
      } else {
        std::memset(to, 0, 2);
      }
    }
  }
  host.input_frame += frames;
  return frames * 2 * words;
}

}  // namespace

bool parse_script(std::string_view text, std::vector<ScriptLine>& script, std::string& error) {
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // "PATTERN = REPLY"; "PATTERN =" at the end of the line is an empty reply.
    std::size_t separator = line.find(" = ");
    std::size_t reply_at = separator + 3;
    if (separator == std::string_view::npos && line.ends_with(" =")) {
      separator = line.size() - 2;
      reply_at = line.size();
    }
    if (separator == std::string_view::npos || separator == 0) {
      error = "line " + std::to_string(number) + ": no \" = \" between command and reply: " + std::string(line);
      return false;
    }
    script.push_back({std::string(line.substr(0, separator)), std::string(line.substr(reply_at)), false});
  }
  return true;
}

std::size_t input_frames(const HostSettings& settings) {
  return settings.input.size() / (2 * static_cast<std::size_t>(std::max(settings.input_channels, 1)));
}

bool serves_call(const ScriptHost& host, bool is_read, std::size_t count) {
  switch (host.mode) {
    case HostMode::Command: return is_read || count > 0;
    case HostMode::Binary: return is_read ? host.input_on : host.output_on;
    case HostMode::Finished: return true;
  }
  return false;
}

std::size_t serve_read(ScriptHost& host, std::byte* destination, std::size_t capacity) {
  switch (host.mode) {
    case HostMode::Command: {
      const std::size_t n = std::min(capacity, host.reply.size());
      std::memcpy(destination, host.reply.data(), n);
      log_line(host, "< " + escaped(std::string_view(host.reply).substr(0, n)));
      return n;
    }
    case HostMode::Binary: {
      const std::size_t n = deliver_frames(host, destination, capacity);
      log_line(host, "read " + std::to_string(capacity) + " -> " + std::to_string(n));
      if (n == 0 && !host.output_on) {
        host.input_on = false;
        set_mode(host, host.input_reset ? HostMode::Command : HostMode::Finished);
      }
      return n;
    }
    case HostMode::Finished:
      log_line(host, "read " + std::to_string(capacity) + " -> 0");
      return 0;
  }
  return 0;
}

std::size_t serve_write(ScriptHost& host, const std::byte* source, std::size_t count) {
  switch (host.mode) {
    case HostMode::Command: {
      const std::size_t n = std::min(count, max_command);
      handle_command(host, std::string_view(reinterpret_cast<const char*>(source), n));
      return n;
    }
    case HostMode::Binary:
      log_line(host, "write " + std::to_string(count));
      if (count == 0) {
        finish_host(host);
        set_mode(host, HostMode::Finished);
        return 0;
      }
      // Whole sample words only; an odd last byte is dropped.
      if (platform::is_open(host.output)) platform::write_bytes(host.output, source, count / 2 * 2);
      host.output_bytes += count / 2 * 2;
      return count;
    case HostMode::Finished:
      log_line(host, "write " + std::to_string(count) + " -> 0");
      return 0;
  }
  return 0;
}

void finish_host(ScriptHost& host) {
  if (platform::is_open(host.output)) platform::close_file(host.output);
}

}  // namespace filterhost
