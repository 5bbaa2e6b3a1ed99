// The program: every file in one process, its report on stdout, a refusal on
// stderr with its reason, the exit status from what happened.
#include <cerrno>
#include <ostream>
#include <string>

#include "platform/files.h"
#include "platform/run_time_error.h"
#include "waveinfo/waveinfo.h"

#ifndef WAVEINFO_VERSION
#define WAVEINFO_VERSION "0"
#endif

namespace waveinfo {

namespace {

// The picture takes its name only when it is complete, as the toolset's other
// outputs do: a full disk leaves no half picture, and an older picture of the
// name stays. A device or a fifo is written as it is.
bool WritePicture(const std::string& path, const std::string& svg, std::string& reason) {
  const platform::OutputPlace place = platform::output_place(path);
  platform::File file;
  if (!(place.as_it_is ? platform::try_create(file, path)
                       : platform::try_create_temporary(file, place.replaced, "waveinfo"))) {
    reason = platform::error_message(errno);
    return false;
  }
  const std::string written = file.name;
  try {
    platform::write_bytes(file, svg.data(), svg.size());
    platform::close_file(file);
    if (!place.as_it_is && !platform::try_rename(written, place.replaced)) {
      platform::raise_run_time_error("rename", path, errno);
    }
  } catch (const platform::RunTimeError& error) {
    platform::close_quietly(file);
    if (!place.as_it_is) platform::try_remove(written);
    reason = platform::error_message(error.code);
    return false;
  }
  return true;
}

// A picture replaces only a picture. "waveinfo --plot *.wav" gets its first
// recording from the shell as the picture's name, and must not draw over it.
// Only a regular file is looked into: opening a fifo to read would wait for a
// writer, and waveinfo is to be that writer.
bool HoldsSomethingElse(const std::string& path) {
  platform::File file;
  if (!platform::is_regular_file(path) || !platform::try_open_read(file, path)) return false;
  char head[64];
  std::size_t n = 0;
  try {
    if (platform::is_regular_open_file(file)) n = platform::read_bytes(file, head, sizeof head);
  } catch (const platform::RunTimeError&) {
    n = 0;  // unreadable: the write will say why
  }
  platform::close_quietly(file);
  std::size_t i = 0;
  if (n >= 3 && head[0] == '\xEF' && head[1] == '\xBB' && head[2] == '\xBF') i = 3;  // a UTF-8 mark
  while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r' || head[i] == '\n')) ++i;
  return i < n && head[i] != '<';
}

constexpr const char* usage_line = "usage: waveinfo [-s | --short | --json] [--plot OUT.svg] [INPUT OPTIONS] FILE...\n";

}  // namespace

int Run(const Arguments& arguments, std::ostream& out, std::ostream& err) {
  if (!arguments.error.empty()) {
    err << "waveinfo: " << arguments.error << "\n" << usage_line;
    return 2;
  }
  if (arguments.help) {
    out << UsageText();
    return 0;
  }
  if (arguments.version) {
    out << "waveinfo " WAVEINFO_VERSION "\n";
    return 0;
  }
  if (!arguments.plotPath.empty()) {
    std::string svg, reason;
    const std::string& name = arguments.files.front();
    if (HoldsSomethingElse(arguments.plotPath)) {
      err << "waveinfo: " << arguments.plotPath << " is not an SVG picture; --plot does not write over it"
          << " (the picture's name comes right after --plot)\n" << usage_line;
      return 2;
    }
    if (!PlotSvg(name, arguments.read, svg, reason)) {
      err << "waveinfo: " << name << ": " << reason << "\n";
      return 1;
    }
    if (!WritePicture(arguments.plotPath, svg, reason)) {
      err << "waveinfo: " << arguments.plotPath << ": cannot write: " << reason << "\n";
      return 1;
    }
    return 0;
  }
  int status = 0;
  bool first = true;
  for (const std::string& name : arguments.files) {
    const wavein::WaveInfo info = wavein::ReadWaveInfo(name, arguments.read);
    if (!info.accepted) {
      status = 1;
      err << "waveinfo: " << name << ": " << info.reason << "\n";
      if (arguments.layout == Layout::Json) out << FormatJson(name, info) << "\n";
      continue;
    }
    switch (arguments.layout) {
      case Layout::Block:
        if (!first) out << "\n";
        out << FormatBlock(name, info);
        break;
      case Layout::Short: out << FormatShort(name, info) << "\n"; break;
      case Layout::Json: out << FormatJson(name, info) << "\n"; break;
    }
    first = false;
  }
  out.flush();
  return status;
}

}  // namespace waveinfo
