/*
 * Takes a snapshot of the process's variables and executable path, and reads values out of it.
 * Later changes to the environment do not reach a snapshot.
 */
#include "common/environment.h"

#include <climits>
#include <unistd.h>

#include "common/key_value.h"

extern char** environ;

namespace common {

namespace {

std::string own_executable() {
  std::string path(PATH_MAX, '\0');
  for (;;) {
    ssize_t got = ::readlink("/proc/self/exe", path.data(), path.size());
    if (got < 0) return {};  // no /proc: the program directory stays empty
    // readlink cuts a long path without an error, so a full buffer counts as cut and is doubled
    // and read again.
    if (static_cast<std::size_t>(got) < path.size()) {
      path.resize(static_cast<std::size_t>(got));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

Environment process_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    environment.entries.emplace_back(*entry);
  }
  environment.executable_path = own_executable();
  return environment;
}

std::string env_string(const Environment& environment, std::size_t index) {
  // An index past the entries makes at() throw std::out_of_range.
  return cut_text(environment.entries.at(index));
}

std::string comspec_path(const Environment& environment) {
  // The interpreter is a file path, so it is taken whole rather than cut.
  const std::string_view key = "COMSPEC=";
  std::string_view found;
  bool present = false;
  for (const std::string& entry : environment.entries) {
    std::string_view value;
    if (key_value(entry, key, value)) {
      // The loop does not stop here, so the last COMSPEC entry wins.
      found = value;
      present = true;
    }
  }
  if (present) found = found.substr(0, found.find(';'));
  // Also covers a value such as ";x", which is empty once cut.
  if (found.empty()) return "/bin/sh";
  return std::string(found);
}

}  // namespace common
