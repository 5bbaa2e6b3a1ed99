// The smallest conversion filter in C++: every input sample goes unchanged to
// the output, which lotrun stores in the format its options chose.
//
//     lotrun /R:16 /RIFF '*.dat' ./copy-filter wav
//
// Each command is one raw write(2) on fd 1 and each reply one raw read(2) on
// fd 0; lotrun serves exactly those calls, so iostreams and stdio must not be
// used on these two descriptors.

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

void command(const std::string& text) { (void)!::write(1, text.data(), text.size()); }

// One 256 KB block a call: lotrun moves up to that much per served read.
alignas(64) char block[262144];

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    // The output takes this extension, given as "wav" or ".wav".
    std::string extension = argv[1];
    if (extension.starts_with('.')) extension.erase(0, 1);
    command("extension=" + extension);
  }
  command("input");               // open the input file and read its header
  command("output");              // our writes become the output file
  command("initiate_binary_IO");  // lotrun creates the output; from now on only samples travel
  for (;;) {
    ssize_t got = ::read(0, block, sizeof block);  // whole frames of 16-bit words
    if (got <= 0) break;                            // 0 bytes: the input has ended
    for (ssize_t put = 0; put < got;) {
      ssize_t n = ::write(1, block + put, static_cast<std::size_t>(got - put));
      if (n <= 0) return 1;
      put += n;
    }
  }
  (void)!::write(1, block, 0);  // a zero-length write completes the output file
  return 0;
}
