// colsum: running column sums of integer pairs into ".txy" files.
#include <string>
#include <vector>

#include "colsum/colsum.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  platform::Console console;
  return colsum::run_colsum(words, console);
}
