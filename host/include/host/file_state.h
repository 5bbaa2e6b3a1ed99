#pragma once
// What lotrun knows about the current file while the filter runs on it. The
// batch loop resets the record before every start of the filter; command
// handling and sample streaming read and write it.

#include <cstdint>
#include <string>
#include <vector>

#include "filterserver/interceptor.h"
#include "host/file_outcome.h"
#include "platform/files.h"

namespace host {

struct HostContext;

struct FileState {
  std::int32_t sample_count = 0;   // frames of the current input ("NSAMP?")
  std::int16_t filter_channels = 1;  // channels per frame delivered to the filter
  std::int16_t resolution = 0;     // bits settled for this file; 0 = not settled
  double sample_ms = 0.0;          // sampling period; 0 = unknown
  double start_ms = 0.0;           // time of the first sample
  double stop_ms = 0.0;            // time of the last sample
  double buffer_ms = 0.0;          // duration announced with "buffer_ms="
  std::int16_t answer_index = 0;   // "DOUBLE:" questions met in this file
  std::string extension;           // from "extension="
  bool temp_in_use = false;        // the input was moved aside because the output takes its name
  bool output_started = false;     // this run made the output file; removed after a failed run
  bool input_ended = false;        // the input was closed after its last frame
  bool error_reported = false;     // the filter sent "error_cmd="
  bool name_too_long = false;      // a name did not fit a reply; the conversation was ended
  bool notice_given = false;       // the reader's notice on the input was said on stderr
  bool shift_said = false;         // the input's bits dropped to the run's resolution were said on stderr
  std::string temp_name;           // path of the moved-aside input while temp_in_use
  std::string moved_from;          // the name it had, which it gets back unless the run succeeds
  bool output_created = false;     // the output file was created in this run
  std::int64_t frames_dropped = 0; // frames the filter wrote beyond the output's announced length
  platform::FileStamp output_before;  // the output name when the filter was told it, before it wrote
  // The interceptor's part: mode, input_open and output_open (stay set once set), the pending reply.
  filterserver::InterceptorState channel;
  bool reset_after_input = false;  // the last input command was "input_reset"; kept over resets
  // Names handed to the filter or announced by it for its own output, with
  // what each stood for before; what the filter wrote there counts as written.
  struct HandedName {
    std::string name;
    platform::FileStamp before;
  };
  std::vector<HandedName> handed_names;
  // "ICHAN=" of another channel than the first delivered: that channel's
  // calibration, as its header gives it, which "range?", "offset?",
  // "units_name?" and the scales answer until a setting or another "ICHAN=".
  // 0: none chosen; the run's values answer.
  int calibration_channel = 0;
  double channel_range = 0.0;
  double channel_offset = 0.0;
  std::string channel_units;
  FileOutcome outcome;             // how this file's run ended, filled by the batch loop
};

void reset_file_state(FileState& state);

// Ends the conversation on the current file: the filter's further commands go unserved.
void finish_conversation(HostContext& context);

// 2 to the power (16 - resolution), the sample step of a word at that resolution;
// resolutions outside 1 to 16 bits count as the nearest of them.
std::int32_t resolution_power(int resolution);

// Settles FileState.sample_ms from the run's default, asking "Sampling freq (kHz) = "
// once when there is none; a declined answer ends the conversation.
void ask_sample_ms(HostContext& context);
// Settles FileState.resolution from the input, the run's default or the question
// "Res (bits, 12-16)      = ", and brings the open input's shifts into line with it.
void settle_resolution(HostContext& context);
// One line typed at the console; false at the end of the input, and when a
// break arrives while lotrun waits for it.
bool read_answer(HostContext& context, std::string& line);

// Shifts of the open input that bring its words to FileState.resolution.
void align_input_resolution(HostContext& context);

}  // namespace host
