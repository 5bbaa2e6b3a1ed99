#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "common/key_value.h"
#include "filterclient/filterclient.h"
#include "platform/files.h"
#include "platform/run_time_error.h"
#include "wavsave/wavsave.h"

namespace wavsave {

using filterclient::QueryInt;
using filterclient::QueryReal;
using filterclient::QueryText;
using filterclient::SendCommand;
using filterclient::SendKeyInt;

namespace {

std::string count_text(int n) { return std::to_string(n); }

// A line for the user, who reads stderr: the channel is the host's.
void say_on_stderr(const std::string& text) {
  const std::string line = "wavsave: " + text + "\n";
  [[maybe_unused]] ssize_t written = ::write(2, line.data(), line.size());
}

// The per-channel tables and the writer hold 1 to 16 channels, and 0 would
// leave no whole frame in a block: any other count is refused before a file
// is made.
bool channels_allowed(int channels) {
  if (channels >= 1 && channels <= maxChannels) return true;
  SendCommand("alert_msg=Cannot save " + count_text(channels) + " channels: 1 to 16 are possible");
  say_on_stderr("cannot save " + count_text(channels) + " channels: 1 to 16 are possible, so nothing is saved");
  return false;
}

// The low 32 bits of the rounded count (exact: fmod does not round).
std::int32_t frame_count(double frames) {
  double low = std::fmod(std::nearbyint(frames), 4294967296.0);
  if (low < 0) low += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(low));
}

void begin_format(const SaveOptions& options, SaveState& state) {
  using waveout::OutputFormat;
  const std::int64_t frames = state.frameCount;
  const int channels = state.channels;
  // Signals are named by the host's channel numbers (lotrun gives none: from 1).
  std::string labels[waveout::max_channels + 1];
  if (options.format == OutputFormat::Edf) {
    const int first = state.firstChannel >= 1 ? state.firstChannel : 1;
    for (int c = 1; c <= channels; ++c) labels[c] = "ch" + std::to_string(first + c - 1);
  }
  waveout::BeginFormat(state.out, options.format, frames, channels, state.samplePeriodMs, state.startMs, state.range,
                       state.offset, state.unitsName, labels, options.decimation, state.resolution);
}

}  // namespace

std::size_t BlockSize(int channels) {
  const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
  return blockBytes / frameBytes * frameBytes;
}

bool Save(const SaveOptions& options, std::string_view outputName, SaveState& state) {
  const std::string name(outputName);
  SendCommand("leader");
  if (options.flagAdc || options.flagX) {
    const std::string answer = QueryText("overwrite=" + name);
    // No answer at all is a host that cannot ask the user (lotrun is one),
    // not a user who said no: nothing is saved, and that is a failure.
    if (answer.empty()) {
      say_on_stderr(name + ": the host did not answer overwrite=, so nothing is saved; /X and /ADC need a host "
                           "that asks the user");
      return false;
    }
    if (answer != "ok") return true;  // the user keeps the file: nothing failed
  }
  if (options.flagAdc) {
    SendCommand("initiate_ADC_t");
    state.channels = QueryInt("in_NCHAN=" + count_text(state.channels));
    if (!channels_allowed(state.channels)) return false;
    state.frameCount = 0;
  } else {
    state.frameCount = frame_count(QueryReal("NSAMP?"));
  }
  if (options.flagX && !options.flagAdc) {
    QueryText("dname=" + name);
  } else {
    SendCommand("ename=" + name);
  }
  state.samplePeriodMs = QueryReal("sample_ms?");
  if (!(state.samplePeriodMs > 0.0)) {
    say_on_stderr(name + ": the host gives no sampling period, so nothing is saved");
    return false;
  }
  // A name that cannot be created (a missing directory, no permission) is an
  // error the host hears of, not a save that quietly wrote nothing.
  if (!waveout::OpenWaveOut(state.out, name, state.writerBuffer, sizeof state.writerBuffer)) {
    platform::raise_run_time_error("create", name, errno);
  }
  const std::size_t blockSize = BlockSize(state.channels);

  state.startMs = QueryReal("start_ms?");
  state.resolution = QueryInt("RES?");
  state.firstChannel = QueryInt("ICHAN?");
  // Counted down, so that the host is left with the first channel selected.
  for (int c = state.channels; c >= 1; --c) {
    SendKeyInt("ICHAN=", static_cast<std::int16_t>(state.firstChannel + c - 1));
    state.range[c] = QueryReal("range?");
    state.offset[c] = QueryReal("offset?");
    state.unitsName[c] = QueryText("units_name?");
  }
  try {
    begin_format(options, state);
  } catch (const platform::RunTimeError&) {
    // A set-up the writer refuses (a resolution the host could not settle, say)
    // leaves no empty file behind under the name the host gave.
    waveout::DiscardWaveOut(state.out);
    throw;
  }
  // A header value that differs from the recording's is said, on the user's
  // stderr; so are channels asked for that /ZARB-N saves without (it asks for
  // them before the input, where a host such as lotrun has one).
  std::string note = waveout::HeaderRoundingNote(state.out);
  if (options.flagZarbN && !options.flagM && !options.flagAdc && state.channels < options.requestedChannels) {
    note = "the host delivered " + count_text(state.channels) + " of the " + count_text(options.requestedChannels) +
           " channels asked for (/ZARB-N asks before the input); " + count_text(state.channels) + " saved";
  }
  std::string units;
  for (int c = 1; c <= state.channels && units.empty(); ++c)
    units = waveout::UnitsCutNote(options.format, state.unitsName[c]);
  for (const std::string& said : {note, units}) {
    if (!said.empty()) say_on_stderr(name + ": warning: " + said);
  }

  if (options.flagAdc) SendCommand("ADC_wait");
  if (options.flagE && QueryText("text_lines=1") == "ok") {
    if (options.requestedChannels == 1)
      SendCommand("legend=Waveform output to " + name);
    else
      SendCommand("legend=" + count_text(state.channels) + " channel output to " + name);
  }
  SendCommand("");

  const std::size_t frameBytes = 2 * static_cast<std::size_t>(state.channels);
  for (;;) {
    const std::size_t n = filterclient::ReadInput(state.block, blockSize) / frameBytes;
    if (n == 0) break;
    waveout::WriteFrames(state.out, state.block, static_cast<std::int64_t>(n));
  }
  waveout::FinishWaveOut(state.out);
  return true;
}

bool RunSave(const SaveOptions& options, SaveState& state) {
  if (options.flagM) {
    state.channels = 1;
    bool saved = true;
    const std::string answer = QueryText("NCHAN?");
    if (answer.empty()) {
      say_on_stderr("the host did not answer NCHAN?, so nothing is saved; /M needs a host that holds several "
                    "channels");
      return false;
    }
    const std::int16_t n = filterclient::ReplyInt(answer);
    for (int i = 1; i <= n; ++i) {
      SendKeyInt("ICHAN=", static_cast<std::int16_t>(i));
      SendCommand("input_reset");
      const std::string name = common::cut_text(QueryText("gname?"));
      if (!name.empty() && !Save(options, name, state)) saved = false;
    }
    return saved;
  }

  std::string outputName = options.outputName;
  if (!channels_allowed(options.requestedChannels)) return false;
  SendCommand("extension=" + options.extension);
  if (options.flagAdc)
    SendCommand("input_ADC");
  else if (!options.flagZarbN)
    SendCommand("input");
  state.channels = options.requestedChannels;
  if (state.channels > 1 && !options.flagAdc)
    state.channels = QueryInt("in_NCHAN=" + count_text(options.requestedChannels));
  if (!options.flagAdc && options.flagZarbN) SendCommand("input");
  if (!options.flagZarbN && state.channels < options.requestedChannels) {
    SendCommand("prompt=");
    SendCommand("alert_msg=Please select 1st of " + count_text(options.requestedChannels) + " channels");
    SendCommand("alert_ack=with the same units");
    // The alert is for a host that can select; under /G nobody sees it.
    say_on_stderr("the host delivers " + count_text(state.channels) + " of the " +
                  count_text(options.requestedChannels) + " channels that /N: asks for, so nothing is saved");
    return false;
  }
  if (!channels_allowed(state.channels)) return false;

  if (options.flagF) {
    outputName = common::cut_text(QueryText("dname?"));
  } else if (!options.extension.empty()) {
    if (outputName.empty()) SendCommand(options.flagX ? "label_output" : "source");
    outputName = common::cut_text(QueryText("fname?"));
  } else if (outputName.empty()) {
    outputName = common::cut_text(QueryText("ename?"));
  }
  return outputName.empty() || Save(options, outputName, state);
}

namespace {

constexpr std::string_view usage_lines[] = {
    "usage: wavsave [/RIFF|/ZARB|/ZARB-N|/SPHERE|/nohdr|/Morvane|/EDF] [/N:n] [/D:n] [/X] [/E] [/F] [/M] [/ADC]",
    "               [name | .extension]",
    "A filter: run by a host (lotrun 'pattern' wavsave ...), it saves the host's waveform to a file.",
    "  /RIFF /ZARB /SPHERE /nohdr /Morvane /EDF  format of the file (default /Morvane)",
    "  /ZARB-N  ZARB, asking for the input after the channels",
    "  /N:n     save n channels",
    "  /D:n     keep one frame in n",
    "  .ext     name the file after the input with this extension",
    "  name     the file's name; without a name or an extension the file takes the input's name",
    "  /X /E /F /M /ADC  for the interactive analysis host: ask before overwriting, a legend,",
    "           the host's name, one file per channel, samples from the A/D converter",
};

void print_lines(std::span<const std::string_view> lines, int fd = 1) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += '\n';
  }
  [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());
}

}  // namespace

std::span<const std::string_view> UsageLines() { return usage_lines; }

int WavsaveMain(std::span<const std::string_view> arguments) {
  // Asked for by a user at a terminal, not by a host: no word of the protocol.
  if (arguments.size() == 1 && arguments[0] == "--help") {
    print_lines(usage_lines);
    return 0;
  }
  if (arguments.size() == 1 && arguments[0] == "--version") {
    constexpr std::string_view version[] = {"wavsave " WAVSAVE_VERSION};
    print_lines(version);
    return 0;
  }
  if (!filterclient::RunByAHost()) {
    // Nobody would answer its queries: it would wait at the prompt, or take an
    // end of input for empty replies, and save nothing.
    constexpr std::string_view no_host[] = {"wavsave: no host runs this filter; run it through one, as in",
                                            "        lotrun '*.dat' wavsave /RIFF .wav"};
    print_lines(no_host, 2);
    print_lines(usage_lines, 2);
    return 2;
  }
  SaveOptions options = ReadSaveOptions(arguments);
  if (!options.unknownOption.empty()) {
    // Told to the host, whose console is the user's: a mistyped format must
    // not become a file in another format.
    std::string alert = "alert_msg=wavsave: unknown option " + options.unknownOption;
    std::string meant = OptionMeant(options.unknownOption);
    if (!meant.empty()) alert += " (did you mean " + meant + "? options are case-sensitive)";
    SendCommand(alert);
    return 2;
  }
  auto state = std::make_unique_for_overwrite<SaveState>();
  try {
    // A save refused after its alert is a file the host must count as failed.
    if (!RunSave(options, *state)) return 1;
  } catch (const platform::RunTimeError& error) {
    // A file the writer could not complete is removed (the writer has done so
    // for its own failures); the host hears of the error.
    waveout::DiscardWaveOut(state->out);
    // The host's line gives only the code: the reason goes to the user's stderr.
    platform::report_run_time_error("wavsave", error);
    return filterclient::FilterExitProc(error.code, 0);
  }
  return 0;
}

}  // namespace wavsave
