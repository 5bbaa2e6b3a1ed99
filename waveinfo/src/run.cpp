// The program: every file in one process, its report on stdout, a refusal on
// stderr with its reason, the exit status from what happened.
#include <fstream>
#include <ostream>

#include "platform/files.h"
#include "waveinfo/waveinfo.h"

#ifndef WAVEINFO_VERSION
#define WAVEINFO_VERSION "0"
#endif

namespace waveinfo {

int Run(const Arguments& arguments, std::ostream& out, std::ostream& err) {
  if (!arguments.error.empty()) {
    err << "waveinfo: " << arguments.error << "\n" << "usage: waveinfo [-s | --short | --json] [--plot OUT.svg] [INPUT OPTIONS] FILE...\n";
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
    if (!PlotSvg(name, arguments.read, svg, reason)) {
      err << "waveinfo: " << name << ": " << reason << "\n";
      return 1;
    }
    std::ofstream file(arguments.plotPath, std::ios::binary | std::ios::trunc);
    file << svg;
    file.close();
    if (!file) {
      err << "waveinfo: " << arguments.plotPath << ": cannot write\n";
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
