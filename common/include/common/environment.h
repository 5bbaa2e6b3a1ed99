#pragma once
// The program's environment, as the DOS environment block was: its NAME=value
// strings in order, and the full path of the program's own executable.
// Tests build one by hand; programs take the process's own.

#include <cstddef>
#include <string>
#include <vector>

namespace common {

struct Environment {
  std::vector<std::string> entries;  // "NAME=value", in the order of environ
  std::string executable_path;       // /proc/self/exe resolved
};

Environment process_environment();

// Entry `index`, cut to 127 characters as every stored text is. Paths taken
// from the environment (the interpreter, the executable) are never cut.
std::string env_string(const Environment& environment, std::size_t index);

// The interpreter that runs program words that are not run directly: the last
// "COMSPEC=" entry, cut before its first ";", else "/bin/sh" (also when that
// value is empty).
std::string comspec_path(const Environment& environment);

}  // namespace common
