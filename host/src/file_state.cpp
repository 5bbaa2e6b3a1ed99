#include "host/file_state.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/calibration.h"
#include "common/key_value.h"
#include "host/host_context.h"

namespace host {

void reset_file_state(FileState& state) {
  bool reset_after_input = state.reset_after_input;
  filterserver::InterceptorState channel = state.channel;
  state = FileState{};
  state.reset_after_input = reset_after_input;
  // The channel's bindings (break flag, console, monitor) stay; its conversation starts afresh.
  state.channel.monitor = channel.monitor;
  state.channel.break_flag = channel.break_flag;
  state.channel.console = channel.console;
}

std::int32_t resolution_power(int resolution) { return common::resolution_power(resolution); }

void verbose_line(HostContext& context, std::string_view text) {
  if (context.settings.verbose) platform::console_line(context.console, text);
}

bool read_answer(HostContext& context, std::string& line) {
  platform::Console& console = context.console;
  if (console.scripted_input != nullptr) return platform::console_read_line(console, line);
  // Byte by byte, as the console does, so that nothing beyond the line is taken
  // from the input the filter shares; but a break ends the wait.
  line.clear();
  bool any = false;
  platform::BreakSignals* breaks = context.batch.break_signals;
  for (;;) {
    if (breaks != nullptr && breaks->installed) {
      // Waits for the answer or a break, whichever comes first.
      pollfd watch[2] = {{console.in_fd, POLLIN, 0}, {breaks->fd, POLLIN, 0}};
      if (::poll(watch, 2, -1) < 0 && errno != EINTR) break;
      if (watch[1].revents & POLLIN) platform::take_breaks(*breaks);
      if (context.batch.break_flag != 0) return false;
      if (watch[0].revents == 0) continue;
    }
    char c = 0;
    ssize_t got = ::read(console.in_fd, &c, 1);
    if (got < 0 && errno == EINTR) {
      if (context.batch.break_flag != 0) return false;
      continue;
    }
    if (got <= 0) break;
    any = true;
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

namespace {

// A typed number may be followed by blanks before the line end.
std::string_view trim_trailing_blanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Asks until a line comes; an empty line typed at a terminal asks again.
// False at the end of the input, which stops the batch (and after a break).
bool ask_line(HostContext& context, std::string_view prompt, std::string_view value, std::string_view option,
              std::string& line) {
  bool terminal = platform::console_is_terminal(context.console);
  for (;;) {
    platform::console_prompt(context.console, prompt);
    if (!read_answer(context, line)) break;
    if (!terminal || !trim_trailing_blanks(line).empty()) return true;
  }
  if (context.batch.break_flag != 0) return false;
  // Nobody is there to answer: every later file would need the same value.
  context.batch.unanswered = true;
  context.batch.file_index = static_cast<std::int16_t>(context.files.file_count + 1);
  platform::console_error(context.console, "lotrun",
                          context.batch.input_name + ": " + std::string(value) +
                              " is not known and standard input has ended; give it with " + std::string(option));
  return false;
}

// One answer typed at the console; text that is not a number, and the end of
// the input, count as 0.
double read_real_answer(HostContext& context, std::string_view prompt) {
  std::string line;
  double value = 0.0;
  if (!ask_line(context, prompt, "the sampling frequency", "/s:kHz", line) ||
      !common::parse_real(trim_trailing_blanks(line), value))
    value = 0.0;
  return value;
}

}  // namespace

void finish_conversation(HostContext& context) { context.file.channel.mode = filterserver::InterceptMode::Finished; }

void ask_sample_ms(HostContext& context) {
  FileState& file = context.file;
  RunSettings& settings = context.settings;
  if (file.sample_ms > 0.0) return;
  if (settings.default_sample_ms <= 0.0 && !context.batch.unanswered) {
    settings.default_sample_ms = read_real_answer(context, "Sampling freq (kHz) = ");
    if (settings.default_sample_ms > 0.0) settings.default_sample_ms = 1.0 / settings.default_sample_ms;
  }
  file.sample_ms = settings.default_sample_ms;
  // Every input sample is delivered upsample_factor times, whatever gave the period.
  if (file.sample_ms > 0.0 && file.channel.input_open && settings.upsample_factor > 1) {
    file.sample_ms /= settings.upsample_factor;
  }
  if (file.sample_ms <= 0.0) finish_conversation(context);
}

void settle_resolution(HostContext& context) {
  FileState& file = context.file;
  RunSettings& settings = context.settings;
  wavein::WaveInFile& input = context.input;
  if (file.resolution > 0) return;
  bool keeps_input_bits = settings.output_format == OutputChoice::Zarb ||
                          settings.output_format == OutputChoice::Sphere ||
                          settings.output_format == OutputChoice::Riff ||
                          settings.output_format == OutputChoice::Edf ||
                          settings.output_format == OutputChoice::Ascii;
  if (file.channel.input_open && file.channel.output_open && input.resolutionBits > 0 && keeps_input_bits) {
    file.resolution = static_cast<std::int16_t>(input.resolutionBits);
    return;
  }
  if (settings.default_resolution <= 0 && !context.batch.unanswered) {
    std::string line;
    std::int32_t bits = 0;
    if (!ask_line(context, "Res (bits, 12-16)      = ", "the resolution", "/R:bits", line) ||
        !common::parse_integer(trim_trailing_blanks(line), bits))
      bits = 0;
    settings.default_resolution = static_cast<std::int16_t>(bits);
  }
  if (settings.default_resolution <= 0) finish_conversation(context);
  file.resolution = settings.default_resolution;
  align_input_resolution(context);
}

void align_input_resolution(HostContext& context) {
  FileState& file = context.file;
  wavein::WaveInFile& input = context.input;
  if (!file.channel.input_open || file.resolution <= 0) return;
  int bits = input.resolutionBits;
  if (bits > 0) {
    if (bits > file.resolution) {
      input.rightShift = bits - file.resolution;
      // The run's resolution wins over the header's (a filter that writes its
      // own file is given it): the bits that this drops are said.
      if (!file.shift_said) {
        file.shift_said = true;
        platform::console_error(context.console, "lotrun",
                                context.batch.input_name + ": warning: its " + std::to_string(bits) +
                                    "-bit samples are delivered at " + std::to_string(file.resolution) +
                                    " bits, the run's resolution (/R:): their low " +
                                    std::to_string(input.rightShift) + " bits are dropped");
      }
    }
    if (bits < file.resolution) input.leftShift = file.resolution - bits;
    input.resolutionBits = file.resolution;
  } else if (input.format == wavein::InputFormat::InMorvane) {
    context.settings.range /= resolution_power(file.resolution);
  }
}

}  // namespace host
