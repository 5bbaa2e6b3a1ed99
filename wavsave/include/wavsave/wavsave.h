#pragma once
// The save filter: asks its host for the current waveform (or for samples the
// host acquires from its A/D converter) and writes it to a waveform file.
//
// Everything goes through the client library's channel, so a test drives the
// whole conversation by pointing filterclient::channel at a socket.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "waveout/waveout.h"

namespace wavsave {

struct SaveOptions {
  bool flagX = false;      // "/X": ask "overwrite=", announce with "dname=", "label_output" before "fname?"
  bool flagE = false;      // "/E": ask "text_lines=1" and send a legend naming the file
  bool flagF = false;      // "/F": the name is the host's "dname?" answer
  bool flagM = false;      // "/M": every channel of the host's waveform to a file of its own
  bool flagAdc = false;    // "/ADC": record from the host's A/D converter
  bool flagZarbN = false;  // "/ZARB-N": "input" after the channel question, no channel check
  waveout::OutputFormat format = waveout::OutputFormat::Morvane;
  std::int16_t requestedChannels = 1;  // "/N:"; 1 with Morvane
  std::int16_t decimation = 1;         // "/D:"; at least 1
  std::string outputName;              // first plain argument, at most 127 characters
  std::string extension;               // after the "." of an argument, at most 127 characters
  std::string unknownOption;           // the first argument beginning with "/" that no rule took
};

// The known option that an unknown one most likely meant (the same letters in
// another case: "/riff" for "/RIFF"); empty when none is near.
std::string OptionMeant(std::string_view unknown);

// The command line without the program name.
SaveOptions ReadSaveOptions(std::span<const std::string_view> arguments);

// Channels the per-channel tables and the writer hold.
inline constexpr int maxChannels = waveout::max_channels;
// Bytes of one block read from the host.
inline constexpr std::size_t blockBytes = 2048;
// Bytes of the writer's buffer: one disk write for every 128 blocks, so that
// a long recording costs the host's reads and little else (the page cache
// takes large writes several times faster than small ones).
inline constexpr std::size_t writerBytes = 262144;

// Working values of one run; large enough to keep off a small stack.
struct SaveState {
  std::int16_t channels = 1;       // channels actually saved
  std::int32_t frameCount = 0;     // 0: unknown, the header is written at the end
  double samplePeriodMs = 0.0;
  double startMs = 0.0;
  std::int16_t resolution = 0;
  std::int16_t firstChannel = 0;   // the host's number of channel 1
  double range[maxChannels + 1] = {};       // indexed 1 to channels
  double offset[maxChannels + 1] = {};      // indexed 1 to channels
  std::string unitsName[maxChannels + 1];   // as the host gave them; the formats cut them to what they hold
  std::int16_t block[blockBytes / 2] = {};
  // Not cleared: the writer puts a header or zeros in it before any of it is
  // written, and a program that saves a short recording touches few pages.
  std::int16_t writerBuffer[writerBytes / 2];
  waveout::WaveOutFile out;
};

// Block size for `channels`: the largest whole number of frames in blockBytes.
std::size_t BlockSize(int channels);

// Saves one file under `outputName` (state.channels set by the caller).
// False when nothing could be saved: no positive sampling period, or a
// channel count the formats cannot hold.
bool Save(const SaveOptions& options, std::string_view outputName, SaveState& state);

// The main sequence after the options: "/M", or one save with the name rules.
// False when a save was refused (Save's reasons, or fewer channels from the
// host than /N: asks for). File errors are run-time errors (platform::RunTimeError).
bool RunSave(const SaveOptions& options, SaveState& state);

// The whole program after the exit step is installed: "--help" or
// "--version" as the only argument, printed without a word of the protocol;
// an unknown option, refused with an "alert_msg=" before anything is written
// (exit code 2); else the conversation, and the report of a run-time error
// (the host hears of it first; the exit code is the error's).
int WavsaveMain(std::span<const std::string_view> arguments);

// The lines of "--help".
std::span<const std::string_view> UsageLines();

}  // namespace wavsave
