// waveinfo: see what a waveform file holds, and why a file is refused.
#include <iostream>
#include <string>
#include <vector>

#include "waveinfo/waveinfo.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> words(argv + 1, argv + argc);
  const int status = waveinfo::Run(waveinfo::ParseArguments(words), std::cout, std::cerr);
  std::cout.flush();
  return std::cout ? status : 1;
}
