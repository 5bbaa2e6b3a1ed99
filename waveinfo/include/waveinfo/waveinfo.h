#pragma once
// waveinfo: what each waveform file holds, as a block of lines, one short line
// or one JSON object per file, and the recording drawn as SVG. The library
// holds all of the program, so tests drive it without starting a process.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "wavein/wave_info.h"

namespace waveinfo {

enum class Layout { Block, Short, Json };

struct Arguments {
  wavein::ReadOptions read;
  Layout layout = Layout::Block;
  std::string plotPath;            // --plot: the SVG to write; empty: none
  std::vector<std::string> files;
  bool help = false;
  bool version = false;
  std::string error;               // a usage error; empty when the words are good
};

// The words after the program's name.
Arguments ParseArguments(const std::vector<std::string>& words);

std::string UsageText();

// One file's report. `name` is the name as given on the command line.
std::string FormatBlock(std::string_view name, const wavein::WaveInfo& info);
std::string FormatShort(std::string_view name, const wavein::WaveInfo& info);
std::string FormatJson(std::string_view name, const wavein::WaveInfo& info);  // one line, no line end

// Draws the recording of `name` into an SVG document: one strip per channel,
// the minimum and maximum of each pixel column. False with `reason` set when
// the file is refused.
bool PlotSvg(std::string_view name, const wavein::ReadOptions& options, std::string& svg, std::string& reason);

// The whole program: reports on `out`, refusals and usage errors on `err`.
// Answers the exit status: 0 every file read, 1 any refused, 2 a usage error.
int Run(const Arguments& arguments, std::ostream& out, std::ostream& err);

}  // namespace waveinfo
