// wavsave: saves the host's waveform to a file. Its standard input and output
// are the protocol channel, so it prints nothing.

#include <string_view>
#include <vector>

#include "filterclient/filterclient.h"
#include "wavsave/wavsave.h"

int main(int argc, char** argv) {
  filterclient::InstallFilterExitProc();
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return wavsave::WavsaveMain(arguments);
}
