#pragma once
// Everything lotrun's batch, command handling and sample streaming work on, in
// one record that tests set up without processes: the run's settings, the file
// list, the batch and per-file state, the reader and writer records with their
// buffers, the ASCII output and the console.

#include <cstdint>
#include <optional>
#include <string>

#include "host/batch_state.h"
#include "host/file_list.h"
#include "host/file_state.h"
#include "host/run_settings.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/run_time_error.h"
#include "wavein/wavein.h"
#include "waveout/waveout.h"

namespace host {

// The page cache serves reads and takes writes several times faster in
// blocks this large than in blocks of a few kilobytes.
inline constexpr std::size_t input_buffer_bytes = 262144;
inline constexpr std::size_t output_buffer_bytes = 262144;

// State of the text output of "/ASCII": lines of time, tab and value, CR LF ended.
struct AsciiOutput {
  platform::File text_file;
  double time_ms = 0.0;        // time of the next sample examined
  double next_ms = 0.0;        // a line is due for the first sample at or after this
  double step_ms = 0.0;        // distance between due times
  double value_scale = 0.0;    // units per sample step
  int time_decimals = 3;       // 0 or 3
  std::int16_t last_value = 0; // the last sample word written
  char line_buffer[8192] = {}; // lines gathered before one write
  std::size_t line_fill = 0;
};

struct HostContext {
  RunSettings settings;
  FileList files;
  BatchState batch;
  FileState file;
  wavein::WaveInFile input;
  waveout::WaveOutFile output;
  AsciiOutput ascii;
  platform::Console console;
  // A run-time error inside a served call: the conversation ends, the batch
  // loop cleans up after the filter and then ends the program with it.
  std::optional<platform::RunTimeError> pending_error;
  // Buffers 64-byte aligned: memcpy between misaligned blocks runs many times slower.
  alignas(64) std::int16_t input_buffer[input_buffer_bytes / 2] = {};
  alignas(64) std::int16_t output_buffer[output_buffer_bytes / 2] = {};
};

// A console line of lotrun, only with verbose on.
void verbose_line(HostContext& context, std::string_view text);

}  // namespace host
