#include "host/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "common/calibration.h"
#include "common/key_value.h"
#include "common/paths.h"
#include "filterserver/protocol.h"
#include "host/output_lifecycle.h"
#include "host/streaming.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/run_time_error.h"
#include "wavein/wavein.h"

namespace host {

using namespace filterserver;

namespace {

// A name handed to the filter whole, or not at all: a cut name would lead it to the wrong file.
void reply_name(HostContext& context, const std::string& name) {
  std::string& reply = context.file.channel.reply;
  if (name.size() <= max_reply) {
    reply = name;
    return;
  }
  reply.clear();
  context.file.name_too_long = true;
  host::verbose_line(context, "--------" + name + " is too long to hand to the filter");
  host::fail_file(context.file.outcome, name + ": the name is too long to hand to the filter (" +
                                            std::to_string(max_reply) + " characters at most)");
  finish_conversation(context);
}

std::string with_extension(std::string_view name, std::string_view extension) {
  return common::strip_extension(name) + "." + std::string(extension);
}

void file_name_query(HostContext& context, bool fname_or_aname, bool aname) {
  host::FileState& file = context.file;
  host::BatchState& batch = context.batch;
  std::string answer = batch.output_name;
  if (file.channel.input_open && !file.channel.output_open) {
    if (!file.extension.empty()) {
      if (aname && !common::file_exists(answer)) answer = with_extension(batch.input_name, file.extension);
    }
    if (host::refuse_rewrite(context, answer)) return;
    if (!file.extension.empty()) {
      if (!file.output_started) file.output_before = platform::file_stamp(answer);
      file.output_started = true;
    }
    // The filter will create its output under this name: the input it is
    // still reading goes aside first, with or without an extension.
    if (!file.temp_in_use && host::replaces_input(context, answer) && !move_input_aside(context)) return;
    host::note_handed_name(context, answer);
  } else if (file.channel.output_open && !(fname_or_aname && file.extension.empty())) {
    answer = batch.input_name;
    if (file.temp_in_use || answer == batch.output_name || host::replaces_input(context, batch.output_name)) {
      // lotrun writes the output under the input's name; the filter reads the input aside.
      if (!file.temp_in_use && !move_input_aside(context)) return;
      if (file.temp_in_use) answer = file.temp_name;
    }
  } else {
    if (host::refuse_rewrite(context, answer)) return;
    // Asked before "input" too: a filter that writes its file under this name
    // would otherwise write over the input it has yet to read.
    if (!file.temp_in_use && host::replaces_input(context, answer) && !move_input_aside(context)) return;
    host::note_handed_name(context, answer);
  }
  reply_name(context, answer);
}

// A name from the filter ends at its first NUL byte, as the system would read it.
std::string_view name_text(std::string_view value) { return value.substr(0, value.find('\0')); }

void set_extension(HostContext& context, std::string_view value) {
  value = name_text(value);
  if (value.empty()) return;
  host::FileState& file = context.file;
  file.extension = common::cut_text(value);
  std::string& name = context.settings.swap_names ? context.batch.input_name : context.batch.output_name;
  name = with_extension(name, file.extension);
}

// "ename=" and "dname=": the filter announces the name it will write itself.
void announced_name(HostContext& context, std::string_view value) {
  value = name_text(value);
  if (value.empty() || host::refuse_rewrite(context, value)) return;
  // The filter will write over this name itself: the input it reads, or has
  // yet to read, goes aside first.
  if (!context.file.temp_in_use && host::replaces_input(context, value) && !move_input_aside(context)) return;
  host::note_handed_name(context, value);
}

void ask_question(HostContext& context, std::string_view question) {
  if (question.empty()) return;
  host::FileState& file = context.file;
  host::BatchState& batch = context.batch;
  // The count stops at its limit: a wrapped count would index no answer.
  if (file.answer_index < INT16_MAX) ++file.answer_index;
  std::string& reply = file.channel.reply;
  if (file.answer_index <= batch.answer_count) {
    reply = batch.answers[file.answer_index];
    return;
  }
  platform::console_prompt(context.console, std::string(question) + " = ");
  std::string line;
  host::read_answer(context, line);
  reply = common::cut_text(line);
  if (batch.answer_count < host::max_answers) batch.answers[++batch.answer_count] = reply;
}

void select_channels(HostContext& context, std::int16_t wanted) {
  if (wanted <= 0) return;
  host::FileState& file = context.file;
  // Before the input is open (or after it ended) there is nothing to select from.
  if (file.channel.input_open && platform::is_open(context.input.file)) {
    int delivered = wavein::SelectChannels(context.input, wanted);
    if (delivered > 0) file.filter_channels = static_cast<std::int16_t>(delivered);
  }
  reply_int(file.channel.reply, file.filter_channels);
}

// The first channel delivered: a saving filter numbers from it the channels
// whose calibration it asks for with "ICHAN=".
std::int16_t first_channel(const HostContext& context) {
  if (context.file.channel.input_open && platform::is_open(context.input.file))
    return static_cast<std::int16_t>(context.input.channel);
  return context.settings.channel > 0 ? context.settings.channel : std::int16_t{1};
}

// "ICHAN=n": a multi-channel save asks for each channel's range, offset and
// units in turn. Channel n's are those its header gives, read as "/C:n" would
// read them; the first channel's are the run's own, and a channel the header
// cannot give leaves them too.
void select_calibration(HostContext& context, std::int16_t n) {
  host::FileState& file = context.file;
  const host::RunSettings& settings = context.settings;
  file.calibration_channel = 0;
  if (n < 1 || n == first_channel(context) || !platform::is_open(context.input.file) ||
      !settings.sequence_name.empty())
    return;
  wavein::WaveInFile other;
  auto buffer = std::make_unique_for_overwrite<wavein::WaveInBuffer>();
  if (!wavein::OpenWaveIn(other, context.input.file.name, buffer->words, sizeof buffer->words)) return;
  std::int64_t frames = 0;
  double sample_ms = 0.0, start_ms = 0.0, stop_ms = 0.0;
  double range = settings.range, offset = settings.offset;
  std::string units = settings.units_name;
  bool read = false;
  try {
    read = wavein::ReadWaveHeader(other, frames, sample_ms, start_ms, stop_ms, range, offset, units,
                                  settings.sequence_name, settings.header_words, settings.channel_count, n,
                                  settings.upsample_factor, settings.sample_offset, settings.byte_swap);
  } catch (const platform::RunTimeError&) {
    read = false;  // the input's own read meets the error, if it is one
  }
  platform::close_quietly(other.file);
  if (!read) return;
  file.calibration_channel = n;
  file.channel_range = range;
  file.channel_offset = offset;
  file.channel_units = units;
}

void report_filter_error(HostContext& context, std::string_view report) {
  context.file.error_reported = true;
  context.file.outcome.error_reported = true;
  context.file.outcome.reported_code = host::reported_error_code(report);
  host::verbose_line(context, "------------filter error" + std::string(report));
}

}  // namespace

void dispatch_command(HostContext& context, std::string_view command) {
  host::FileState& file = context.file;
  host::RunSettings& settings = context.settings;
  std::string& reply = file.channel.reply;
  std::string_view value;
  double number = 0.0;
  std::int16_t count = 0;

  if (command == "input") return open_input(context, false);
  if (command == "input_reset") return open_input(context, true);
  if (command == "output") return open_output(context);
  if (command == "initiate_binary_IO") return initiate_binary_io(context);
  if (command == "terminate_batch_IO") {
    finish_conversation(context);
    context.batch.file_index = static_cast<std::int16_t>(context.files.file_count + 1);
    return;
  }
  if (command == "sample_ms?") {
    host::ask_sample_ms(context);
    return reply_real(reply, file.sample_ms, 9);
  }
  if (command == "start_ms?") return reply_real(reply, file.start_ms, 6);
  if (command == "stop_ms?") {
    host::ask_sample_ms(context);
    if (file.stop_ms <= file.start_ms) {
      file.stop_ms = static_cast<double>(file.sample_count - 1) * file.sample_ms + file.start_ms;
    }
    return reply_real(reply, file.stop_ms, 6);
  }
  // The calibration of the channel chosen with "ICHAN=", else the run's.
  const bool chosen = file.calibration_channel > 0;
  const double range = chosen ? file.channel_range : settings.range;
  if (command == "units_name?") return reply_text(reply, chosen ? file.channel_units : settings.units_name);
  if (command == "NSAMP?") return reply_int(reply, file.sample_count);
  if (command == "sname?") return reply_name(context, context.batch.input_name);
  if (command == "units_scale?" || command == "range?" || command == "offset?" || command == "scale?" ||
      command == "data_scale?" || command == "RES?" || command == "NBITS?") {
    host::settle_resolution(context);
    double power = host::resolution_power(file.resolution);
    bool settled = file.resolution > 0;
    if (command == "range?") return reply_real(reply, range, 9);
    if (command == "offset?") return reply_real(reply, chosen ? file.channel_offset : settings.offset, 9);
    if (command == "RES?") return reply_int(reply, file.resolution);
    if (command == "NBITS?") return reply_text(reply, file.resolution > 12 ? "16" : "12");
    if (!settled) return;
    if (command == "units_scale?") return reply_real(reply, -range * power / 16.0, 9);
    if (command == "scale?") return reply_real(reply, power / 16384.0, 9);
    return reply_real(reply, common::units_per_step(file.resolution, range), 9);
  }
  if (command == "ICHAN?") return reply_int(reply, first_channel(context));
  if (command == "fname?" || command == "aname?") return file_name_query(context, true, command == "aname?");
  if (command == "dname?" || command == "ename?") return file_name_query(context, false, false);

  if (common::key_double(number, command, "sample_ms=")) {
    file.sample_ms = number;
    return;
  }
  // A setting is the run's: the values it sets answer again.
  if (common::key_string(settings.units_name, command, "units_name=")) {
    file.calibration_channel = 0;
    return;
  }
  if (common::key_double(settings.range, command, "range=") || common::key_double(settings.offset, command, "offset=")) {
    file.calibration_channel = 0;
    return;
  }
  if (common::key_double(number, command, "units_scale=")) {
    file.calibration_channel = 0;
    if (number == 0.0) return;
    host::settle_resolution(context);
    // Without a resolution the step of a word is unknown, and the range stays.
    if (file.resolution > 0) settings.range = -number * 16.0 / host::resolution_power(file.resolution);
    return;
  }
  if (common::key_double(file.buffer_ms, command, "buffer_ms=")) return;
  if (key_command(command, "extension=", value)) return set_extension(context, value);
  if (key_command(command, "alert_msg=", value) || key_command(command, "alert_ack=", value)) {
    if (!value.empty()) host::verbose_line(context, value);
    return;
  }
  if (key_command(command, "DOUBLE:", value)) return ask_question(context, value);
  if (key_command(command, "ename=", value) || key_command(command, "dname=", value))
    return announced_name(context, value);
  if (common::key_int(count, command, "in_NCHAN=")) return select_channels(context, count);
  if (common::key_int(count, command, "ICHAN=")) return select_calibration(context, count);
  if (key_command(command, "error_cmd=", value)) return report_filter_error(context, value);
}

namespace {

void command_hook(void* context, InterceptorState&, std::string_view text) {
  dispatch_command(*static_cast<HostContext*>(context), text);
}

std::size_t input_hook(void* context, InterceptorState& state, std::byte* destination, std::size_t capacity) {
  auto& host_context = *static_cast<HostContext*>(context);
  state.input_frame_bytes = 2 * static_cast<std::size_t>(std::max<std::int16_t>(host_context.file.filter_channels, 1));
  return deliver_input(host_context, destination, capacity);
}

void output_hook(void* context, InterceptorState&, const std::byte* source, std::size_t count) {
  store_output(*static_cast<HostContext*>(context), source, count);
}

// Bytes the machine looked at that belong on the filter's real standard output, lotrun's own.
void pass_through_hook(void* context, const std::byte* source, std::size_t count) {
  platform::console_prompt(static_cast<HostContext*>(context)->console,
                           std::string_view(reinterpret_cast<const char*>(source), count));
}

}  // namespace

ServerHooks server_hooks(HostContext& context) {
  ServerHooks hooks;
  hooks.context = &context;
  hooks.pass_through = pass_through_hook;
  hooks.command = command_hook;
  hooks.deliver_input = input_hook;
  hooks.store_output = output_hook;
  return hooks;
}

}  // namespace host
