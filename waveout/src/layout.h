#pragma once
// What the frame writer needs from the header builders.

#include <cstdint>
#include <string>

#include "waveout/waveout.h"

namespace waveout::detail {

// Header size in words: 0, 512, 512, 14 or 22.
int header_words(OutputFormat format);

// Builds the header of `out.format` for `frames` output frames in the first
// header_words() words of the buffer, from the values stored at set-up, and
// sets padWords for Morvane. Refuses (run-time error) a count or a rate that
// the format's fields cannot hold.
void build_header(WaveOutFile& out, std::int64_t frames);

// Refuses a Riff period whose sample rate or byte rate does not fit 32 bits;
// checked at set-up so that a deferred header fails early.
void check_riff_rates(const WaveOutFile& out);

// EDF output (edf.cpp): frames into the gathered record, the last record and
// the annotations at finish, and a close without finishing.
void edf_write_frames(WaveOutFile& out, const std::int16_t* samples, std::int64_t n);
void edf_finish(WaveOutFile& out);
void edf_abandon(WaveOutFile& out);
// A value as an 8-character EDF number field shows it, and its decimals.
bool edf_field(double value, double& shown, int& decimals);

// Refuses a set-up on a closed file, or with a channel count, decimation or
// resolution out of bounds; `what` opens each message.
void check_set_up(const WaveOutFile& out, const std::string& what, int channels, int decimation, int resolution);

// Ends the program with a run-time error about `out`'s file.
[[noreturn]] void refuse(const WaveOutFile& out, const std::string& what, int code);

}  // namespace waveout::detail
