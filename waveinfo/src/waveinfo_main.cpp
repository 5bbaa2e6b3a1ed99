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
  if (std::cout) return status;
  // A report that did not reach its reader is no success, and says why.
  std::cerr << "waveinfo: standard output: cannot write\n";
  return 1;
}
