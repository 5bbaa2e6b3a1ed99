#pragma once
// Samples between the waveform files and the filter: "input", "input_reset",
// "output" and "initiate_binary_IO", the binary reads that deliver input
// frames, the binary writes stored through the writer or as ASCII text lines.

#include <cstddef>

#include "host/host_context.h"

namespace host {

void open_input(host::HostContext& context, bool reset_after_input);
void open_output(host::HostContext& context);
void initiate_binary_io(host::HostContext& context);

// A binary read of `capacity` bytes: whole frames of filter_channels words; 0 at the end.
std::size_t deliver_input(host::HostContext& context, std::byte* destination, std::size_t capacity);
// A binary write of `count` bytes of words; 0 ends the output.
void store_output(host::HostContext& context, const std::byte* source, std::size_t count);

// After the filter has ended: completes an output it left open (binary or
// ASCII) and closes the input.
void complete_files(host::HostContext& context);

// Moves the input aside (temp_file_name) so that the output can take its name.
// False when the input is no regular file (a device, a fifo): such a name is
// never moved or replaced, the file fails and its conversation ends.
bool move_input_aside(host::HostContext& context);
// The name of the input file being read: the open file's own, else the input name.
const std::string& reading_name(const host::HostContext& context);

}  // namespace host
