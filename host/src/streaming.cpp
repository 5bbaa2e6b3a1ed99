#include "host/streaming.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/calibration.h"
#include "common/key_value.h"
#include "filterserver/protocol.h"
#include "host/commands.h"
#include "host/output_lifecycle.h"
#include "platform/console.h"

namespace host {

using namespace filterserver;

namespace {

bool input_record_open(const HostContext& context) { return platform::is_open(context.input.file); }

// Why the reader refused the open input, for the file's line on stderr.
std::string refusal_reason(const HostContext& context) {
  const wavein::WaveInFile& in = context.input;
  const host::RunSettings& settings = context.settings;
  if (in.format == wavein::InputFormat::InBadChannel) {
    // A header that gives no channels at all is at fault, not /C:.
    if (in.fileChannels < 1 && !in.refusal.empty()) return in.refusal;
    return "has no channel " + std::to_string(settings.channel) + " (/C:)";
  }
  if (in.fileBytes == 0) return "not a waveform: the file is empty";
  if (settings.header_words >= 0) {
    return "not a waveform: the " + std::to_string(settings.header_words) + " header words of /H: leave no samples";
  }
  return "not a waveform: no header that lotrun knows (headerless samples are read with /H:0)";
}

}  // namespace

const std::string& reading_name(const HostContext& context) {
  return input_record_open(context) ? context.input.file.name : context.batch.input_name;
}

bool move_input_aside(HostContext& context) {
  host::FileState& file = context.file;
  // The file being read, also when "extension=" with /X renamed the input
  // after it was opened.
  std::string original = reading_name(context);
  bool open = input_record_open(context);
  if (!open && !platform::exists(original)) return true;  // nothing of the user's to keep
  // A device or a fifo cannot be put back once a regular file took its name.
  if (open ? !platform::is_regular_open_file(context.input.file) : !platform::is_regular_file(original)) {
    fail_file(file.outcome, original + ": not a regular file: not converted in place (give the output another name)");
    finish_conversation(context);
    file.channel.reply.clear();
    return false;
  }
  std::string temp = open ? wavein::MoveWaveInAside(context.input, temporary_stem)
                          : platform::move_to_temporary(original, temporary_stem);
  file.temp_in_use = true;
  file.temp_name = temp;
  file.moved_from = original;
  return true;
}

void open_input(HostContext& context, bool reset_after_input) {
  host::FileState& file = context.file;
  host::RunSettings& settings = context.settings;
  const std::string& input_name = context.batch.input_name;
  file.reset_after_input = reset_after_input;
  file.channel.input_open = true;
  if (input_record_open(context)) wavein::CloseWaveIn(context.input);
  file.input_ended = false;
  // A second pass reads the input where it was moved aside.
  const std::string& path = file.temp_in_use ? file.temp_name : input_name;
  if (!wavein::OpenWaveIn(context.input, path, context.input_buffer, host::input_buffer_bytes)) {
    int error = errno;
    host::verbose_line(context, "--------file " + input_name + " not found");
    host::fail_file(file.outcome, input_name + ": cannot open: " + platform::error_message(error));
    finish_conversation(context);
    return;
  }
  std::int64_t frames = file.sample_count;
  bool waveform = wavein::ReadWaveHeader(
      context.input, frames, file.sample_ms, file.start_ms, file.stop_ms, settings.range, settings.offset,
      settings.units_name, settings.sequence_name, settings.header_words, settings.channel_count,
      settings.channel, settings.upsample_factor, settings.sample_offset, settings.byte_swap);
  file.sample_count = static_cast<std::int32_t>(std::clamp<std::int64_t>(frames, INT32_MIN, INT32_MAX));
  if (!waveform) {
    // One reason per file: the reader's, for a kind it recognised and refused;
    // lotrun's own words, which name the option, for a file of no known kind
    // and a channel the file lacks.
    const std::string refusal =
        context.input.format == wavein::InputFormat::InBadChannel ? std::string() : context.input.refusal;
    std::string why = refusal.empty() ? refusal_reason(context) : refusal;
    wavein::CloseWaveIn(context.input);
    if (!settings.sequence_name.empty()) {
      host::verbose_line(context, "--------sequence " + settings.sequence_name + " not found in " + input_name);
      if (refusal.empty()) why = "has no sequence " + settings.sequence_name + " (/S:)";
    } else {
      host::verbose_line(context, "--------" + input_name + " not a waveform");
    }
    host::fail_file(file.outcome, input_name + ": " + why);
    finish_conversation(context);
    return;
  }
  // What the reader mended (a header that announces more frames than the file
  // holds) is worth a warning, once per file; the frames present are delivered.
  if (!context.input.notice.empty() && !file.notice_given) {
    file.notice_given = true;
    platform::console_error(context.console, "lotrun", input_name + ": warning: " + context.input.notice);
  }
  // A reopened input delivers what the first pass agreed on.
  if (file.filter_channels > 1) {
    int delivered = wavein::SelectChannels(context.input, file.filter_channels);
    if (delivered > 0) file.filter_channels = static_cast<std::int16_t>(delivered);
  }
  if (file.resolution > 0) host::align_input_resolution(context);
}

void open_output(HostContext& context) {
  host::FileState& file = context.file;
  if (file.channel.input_open) {
    if (!file.temp_in_use &&
        (context.batch.output_name == reading_name(context) ||
         host::replaces_input(context, context.batch.output_name)) &&
        !move_input_aside(context))
      return;
    if (!file.output_started) file.output_before = platform::file_stamp(context.batch.output_name);
    file.output_started = true;
  }
  file.channel.output_open = true;
}

namespace {

waveout::OutputFormat writer_format(host::OutputChoice choice) {
  switch (choice) {
    case host::OutputChoice::Headerless: return waveout::OutputFormat::Headerless;
    case host::OutputChoice::Zarb: return waveout::OutputFormat::Zarb;
    case host::OutputChoice::Sphere: return waveout::OutputFormat::Sphere;
    case host::OutputChoice::Riff: return waveout::OutputFormat::Riff;
    case host::OutputChoice::Edf: return waveout::OutputFormat::Edf;
    case host::OutputChoice::Morvane:
    case host::OutputChoice::Ascii: break;
  }
  return waveout::OutputFormat::Morvane;
}

void begin_format(HostContext& context, std::int64_t frames);

bool create_binary_output(HostContext& context) {
  host::FileState& file = context.file;
  waveout::WaveOutFile& out = context.output;
  if (!waveout::OpenWaveOut(out, context.batch.output_name, context.output_buffer, host::output_buffer_bytes)) {
    host::fail_file(context.file.outcome, context.batch.output_name + ": cannot create: " + platform::error_message(errno));
    return false;
  }
  std::int64_t frames = file.sample_count;
  try {
    begin_format(context, frames);
  } catch (const platform::RunTimeError& error) {
    // A count or rate the format cannot hold refuses this file alone; the
    // writer has removed what it created. A full disk ends the batch.
    if (error.code == platform::disk_full_code) throw;
    fail_file(file.outcome, error.text);
    return false;
  }
  for (const std::string& note : {waveout::HeaderRoundingNote(out),
                                  waveout::UnitsCutNote(out.format, context.settings.units_name)}) {
    if (!note.empty()) platform::console_error(context.console, "lotrun", context.batch.output_name + ": warning: " + note);
  }
  return true;
}

void begin_format(HostContext& context, std::int64_t frames) {
  host::FileState& file = context.file;
  host::RunSettings& settings = context.settings;
  waveout::WaveOutFile& out = context.output;
  switch (writer_format(settings.output_format)) {
    case waveout::OutputFormat::Headerless: waveout::BeginHeaderless(out, frames, 1, 1); break;
    case waveout::OutputFormat::Morvane:
      waveout::BeginMorvane(out, frames, file.sample_ms, settings.range, settings.units_name, 1, file.resolution);
      break;
    case waveout::OutputFormat::Zarb: {
      double ranges[2] = {0.0, settings.range};
      double offsets[2] = {0.0, settings.offset};
      std::string units[2] = {"", settings.units_name.substr(0, waveout::max_units_chars)};
      waveout::BeginZarb(out, frames, 1, file.sample_ms, file.start_ms, ranges, offsets, units, 1, file.resolution);
      break;
    }
    case waveout::OutputFormat::Sphere: waveout::BeginSphere(out, frames, 1, file.sample_ms, 1, file.resolution); break;
    case waveout::OutputFormat::Riff: waveout::BeginRiff(out, frames, 1, file.sample_ms, 1, file.resolution); break;
    case waveout::OutputFormat::Edf: {
      double ranges[2] = {0.0, settings.range};
      double offsets[2] = {0.0, settings.offset};
      std::string units[2] = {"", settings.units_name};
      // A named channel keeps its name as the signal's label.
      std::string labels[2] = {"", context.input.label};
      waveout::BeginEdf(out, frames, 1, file.sample_ms, file.start_ms, ranges, offsets, units, labels, 1,
                        file.resolution);
      break;
    }
  }
}

bool create_ascii_output(HostContext& context) {
  host::FileState& file = context.file;
  host::RunSettings& settings = context.settings;
  host::AsciiOutput& ascii = context.ascii;
  if (!platform::try_create(ascii.text_file, context.batch.output_name)) {
    int error = errno;
    host::verbose_line(context, "--------cannot create " + context.batch.output_name);
    host::fail_file(file.outcome, context.batch.output_name + ": cannot create: " + platform::error_message(error));
    return false;
  }
  ascii.step_ms = settings.ascii_step_ms > 0.0 ? settings.ascii_step_ms : file.sample_ms;
  ascii.next_ms = settings.ascii_window_ms / 2.0 + file.start_ms;
  ascii.time_ms = file.start_ms;
  bool whole_steps = std::fabs(ascii.step_ms - std::nearbyint(ascii.step_ms)) < 0.1 * file.sample_ms;
  ascii.time_decimals = file.start_ms == 0.0 && !settings.changes_only && whole_steps ? 0 : 3;
  ascii.last_value = 0;
  ascii.value_scale = common::units_per_step(file.resolution, settings.range);
  ascii.line_fill = 0;
  return true;
}

}  // namespace

void initiate_binary_io(HostContext& context) {
  host::FileState& file = context.file;
  host::RunSettings& settings = context.settings;
  if (file.channel.output_open && !file.output_created) {
    host::ask_sample_ms(context);
    host::settle_resolution(context);
    if (file.sample_ms <= 0.0 || file.resolution <= 0) {
      finish_conversation(context);
      return;
    }
    if (file.sample_count <= 0) {
      // A count that does not fit stays unknown: the header then counts the frames written.
      double frames = std::nearbyint(file.buffer_ms / file.sample_ms);
      file.sample_count = frames >= 0.0 && frames <= INT32_MAX ? static_cast<std::int32_t>(frames) : 0;
    }
    const std::string& name = context.batch.output_name;
    if (host::refuse_rewrite(context, name)) return;
    // The name may have changed since "output": whatever it names now, the
    // input being read is never the file created.
    if (!file.temp_in_use && host::replaces_input(context, name) && !move_input_aside(context)) return;
    if (host::replaces_input(context, name)) {
      fail_file(file.outcome, name + " is the input being read; " + context.batch.input_name + " skipped");
      finish_conversation(context);
      return;
    }
    bool created = settings.output_format == host::OutputChoice::Ascii ? create_ascii_output(context)
                                                                       : create_binary_output(context);
    if (!created) {
      finish_conversation(context);
      return;
    }
    file.output_created = true;
  }
  if (file.channel.mode == InterceptMode::Finished) return;
  if (settings.verbose) {
    std::string line;
    // On a terminal the line shows the place of the file in the batch; logs see the plain line.
    if (context.console.captured == nullptr && ::isatty(context.console.out_fd) == 1 && context.batch.file_number > 0) {
      line = "[" + std::to_string(context.batch.file_number) + "/" + std::to_string(context.files.name_total) + "] ";
    }
    line += "--------processing " + context.batch.input_name;
    if (file.output_started) line += " => " + context.batch.output_name;
    platform::console_line(context.console, line);
  }
  file.channel.mode = InterceptMode::Binary;
}

std::size_t deliver_input(HostContext& context, std::byte* destination, std::size_t capacity) {
  host::FileState& file = context.file;
  std::size_t frame_bytes = 2 * static_cast<std::size_t>(std::max<std::int16_t>(file.filter_channels, 1));
  std::int64_t delivered = 0;
  if (!file.input_ended && input_record_open(context)) {
    auto wanted = static_cast<std::int64_t>(capacity / frame_bytes);
    if (wanted > 0 && reinterpret_cast<std::uintptr_t>(destination) % alignof(std::int16_t) == 0) {
      delivered = wavein::ReadFrames(context.input, reinterpret_cast<std::int16_t*>(destination), wanted);
    } else if (wanted > 0) {
      // ReadFrames stores words: an odd destination is filled through an aligned chunk.
      alignas(64) std::int16_t chunk[2048];
      auto frame_words = static_cast<std::int64_t>(frame_bytes / 2);
      if (frame_words <= 2048) {
        delivered = wavein::ReadFrames(context.input, chunk, std::min(wanted, 2048 / frame_words));
        std::memcpy(destination, chunk, static_cast<std::size_t>(delivered) * frame_bytes);
      } else {
        // A frame wider than the chunk: one frame at a time through the heap.
        std::vector<std::int16_t> frame(static_cast<std::size_t>(frame_words));
        delivered = wavein::ReadFrames(context.input, frame.data(), 1);
        std::memcpy(destination, frame.data(), static_cast<std::size_t>(delivered) * frame_bytes);
      }
    }
  }
  std::size_t bytes = static_cast<std::size_t>(delivered) * frame_bytes;
  if (bytes == 0) {
    // What the reader found only while reading (a segment cut by the end of
    // the file), once per file as at the opening.
    if (!file.input_ended && !context.input.notice.empty() && !file.notice_given) {
      file.notice_given = true;
      platform::console_error(context.console, "lotrun", context.batch.input_name + ": warning: " + context.input.notice);
    }
    if (!file.input_ended && input_record_open(context)) wavein::CloseWaveIn(context.input);
    file.input_ended = true;
    if (!file.channel.output_open) {
      file.channel.mode = file.reset_after_input ? InterceptMode::Command : InterceptMode::Finished;
    }
  }
  return bytes;
}

namespace {

// A text output that cannot be written whole (a full disk) is removed, as the
// writer removes its binary ones: no file is left that ends mid-line and looks
// complete. A device or a fifo stays.
void write_ascii(host::AsciiOutput& ascii, const void* data, std::size_t size) {
  try {
    platform::write_bytes(ascii.text_file, data, size);
  } catch (const platform::RunTimeError&) {
    platform::close_and_remove(ascii.text_file);
    throw;
  }
}

void flush_ascii(host::AsciiOutput& ascii) {
  if (ascii.line_fill == 0) return;
  write_ascii(ascii, ascii.line_buffer, ascii.line_fill);
  ascii.line_fill = 0;
}

void close_ascii(host::AsciiOutput& ascii) {
  if (!platform::is_open(ascii.text_file)) return;
  flush_ascii(ascii);
  platform::close_file(ascii.text_file);
}

void put_ascii_line(HostContext& context, std::int16_t sample) {
  host::AsciiOutput& ascii = context.ascii;
  const host::RunSettings& settings = context.settings;
  double value = common::physical_value(sample, ascii.value_scale, settings.offset);
  std::string line = common::real_text(ascii.time_ms, ascii.time_decimals);
  line += '\t';
  line += common::real_text(value, settings.ascii_decimals);
  line += "\r\n";
  if (ascii.line_fill + line.size() > sizeof ascii.line_buffer) flush_ascii(ascii);
  if (line.size() > sizeof ascii.line_buffer) {
    // Many value decimals: the line goes out on its own.
    write_ascii(ascii, line.data(), line.size());
    return;
  }
  std::memcpy(ascii.line_buffer + ascii.line_fill, line.data(), line.size());
  ascii.line_fill += line.size();
}

void store_ascii(HostContext& context, const std::byte* source, std::size_t count) {
  host::AsciiOutput& ascii = context.ascii;
  const host::RunSettings& settings = context.settings;
  const host::FileState& file = context.file;
  if (!platform::is_open(ascii.text_file)) return;
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(source[i]) |
                                            static_cast<std::uint16_t>(static_cast<std::uint16_t>(source[i + 1]) << 8));
    if (ascii.time_ms >= ascii.next_ms && (!settings.changes_only || sample != ascii.last_value)) {
      put_ascii_line(context, sample);
      ascii.next_ms = settings.changes_only ? ascii.time_ms + ascii.step_ms : ascii.next_ms + ascii.step_ms;
      ascii.last_value = sample;
    }
    ascii.time_ms += file.sample_ms;
  }
}

}  // namespace

namespace {

// The output's announced length is what it will hold: missing frames become
// zero frames and frames beyond it are dropped. Either is said on stderr, once
// the program has finished the output or ended, so that a recording that
// became silence or lost its end does not pass unseen.
void warn_of_length_mended(HostContext& context) {
  const waveout::WaveOutFile& out = context.output;
  const std::string said = context.batch.output_name + ": warning: the program gave ";
  if (const std::int64_t awaited = waveout::FramesAwaited(out); awaited > 0) {
    platform::console_error(context.console, "lotrun",
                            said + std::to_string(out.framesWritten) + " of the " +
                                std::to_string(out.framesWritten + awaited) + " frames announced; " +
                                std::to_string(awaited) + " zero frames complete it");
  }
  if (context.file.frames_dropped > 0) {
    platform::console_error(context.console, "lotrun",
                            said + std::to_string(context.file.frames_dropped) + " frames beyond the " +
                                std::to_string(out.framesWritten) + " announced; they were dropped");
  }
}

}  // namespace

void store_output(HostContext& context, const std::byte* source, std::size_t count) {
  if (count == 0) context.file.outcome.output_finished = true;
  if (context.settings.output_format == host::OutputChoice::Ascii) {
    if (count == 0) {
      close_ascii(context.ascii);
      finish_conversation(context);
      return;
    }
    store_ascii(context, source, count);
    return;
  }
  waveout::WaveOutFile& out = context.output;
  if (count == 0) {
    if (context.file.output_created) warn_of_length_mended(context);
    waveout::FinishWaveOut(out);
    finish_conversation(context);
    return;
  }
  if (!context.file.output_created) return;  // nothing created
  auto words = static_cast<std::int64_t>(count / 2);
  // lotrun's output has one channel: a word is a frame.
  const std::int64_t room = out.isOpen ? (out.headerDeferred ? words : std::min(words, waveout::FramesAwaited(out))) : 0;
  context.file.frames_dropped += words - room;
  if (!out.isOpen) return;  // complete and closed
  if (reinterpret_cast<std::uintptr_t>(source) % alignof(std::int16_t) == 0) {
    waveout::WriteFrames(out, reinterpret_cast<const std::int16_t*>(source), words);
    return;
  }
  alignas(64) std::int16_t chunk[2048];
  while (words > 0) {
    std::int64_t n = std::min<std::int64_t>(words, 2048);
    std::memcpy(chunk, source, static_cast<std::size_t>(n) * 2);
    waveout::WriteFrames(out, chunk, n);
    source += n * 2;
    words -= n;
  }
}

void complete_files(HostContext& context) {
  if (input_record_open(context)) wavein::CloseWaveIn(context.input);
  // Three zero bytes held back in case they opened an error report were samples after all.
  if (context.file.channel.preamble_held && context.file.channel.output_open) {
    context.file.channel.preamble_held = false;
    const std::byte zeros[3] = {};
    store_output(context, zeros, sizeof zeros);
  }
  close_ascii(context.ascii);
  // A program that finished its output was told of the length then.
  if (context.file.output_created && !context.file.outcome.output_finished) warn_of_length_mended(context);
  // The filter ended without its zero-length write: the writer completes the header.
  if (context.output.isOpen) waveout::FinishWaveOut(context.output);
}

}  // namespace host
