#pragma once
// A scripted stand-in for the interactive analysis host: it answers a
// filter's queries from a script, serves binary input from a raw sample file,
// collects binary output and logs the whole conversation.
//
// The host sees the filter's calls one at a time (serve_read, serve_write),
// exactly as the child runner reports them, so a test can drive it without a
// process. Which calls it serves and how the modes follow each other is
// lotrun's own mode machine (filterserver/interceptor.h); this host only gives
// it other answers. Script format: filterhost/README.md.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filterserver/interceptor.h"
#include "platform/child.h"
#include "platform/files.h"

namespace filterhost {

// One script line: a command pattern and its reply.
struct ScriptLine {
  std::string pattern;  // the whole command, or a prefix when it ends in "*"
  std::string reply;
  bool used = false;    // lines of one pattern are used in turn, the last repeats
};

struct HostSettings {
  std::vector<ScriptLine> script;
  std::vector<std::byte> input;  // raw sample words, frames of input_channels words
  int input_channels = 1;
  std::string output_name;       // empty: output is counted, not kept
  std::string* log = nullptr;    // when set, every command, reply and count is appended
};

struct ScriptHost {
  HostSettings settings;
  filterserver::InterceptorState channel;  // mode, pending reply, input and output open
  bool input_reset = false;       // the end of input goes back to commands
  std::size_t input_frame = 0;    // next frame of the raw input
  int delivered_channels = 1;     // words per delivered frame ("in_NCHAN=")
  int selected_channel = 1;       // "ICHAN=": first delivered channel, 1 to input_channels
  platform::File output;
  std::uint64_t output_bytes = 0;
  int output_error = 0;           // errno when the --output file could not be created
  std::vector<std::string> commands;  // every command, in order
};

// Reads script lines "PATTERN = REPLY"; false with `error` naming the line
// that has no " = " (blank lines and lines beginning with "#" are skipped).
bool parse_script(std::string_view text, std::vector<ScriptLine>& script, std::string& error);

// Whether the host serves a call in its mode; a call it does not serve goes to
// the real file (Command-mode writes of 0 bytes, Binary reads without input,
// Binary writes without output).
bool serves_call(ScriptHost& host, bool is_read, std::size_t count);
std::size_t serve_read(ScriptHost& host, std::byte* destination, std::size_t capacity);
std::size_t serve_write(ScriptHost& host, const std::byte* source, std::size_t count);

// The host bound to the child runner; `host` must outlive the run.
platform::ChannelHooks channel_hooks(ScriptHost& host);

// Closes an output the filter left open.
void finish_host(ScriptHost& host);

// The number of whole frames of the raw input.
std::size_t input_frames(const HostSettings& settings);

}  // namespace filterhost
