/*
 * Splits, strips and resolves file names. full_path works through the process's current directory:
 * enter_dir_part moves into the name's directory, the system reports where that is, and the old
 * directory is restored. Relative paths used elsewhere in the process resolve differently in the
 * meantime.
 */
#include "common/paths.h"

#include "platform/files.h"

namespace common {

bool file_exists(std::string_view name) {
  platform::File file;
  // Opened for reading and writing, so a file that cannot be opened that way counts as absent.
  if (!platform::try_open_read_write(file, name)) return false;
  platform::close_quietly(file);
  return true;
}

void delete_file(std::string_view name) { platform::try_remove(name); }

std::string strip_extension(std::string_view name) {
  // Positions count from 1, as the rule was written for length-counted texts.
  std::size_t i = name.size();
  if (i == 0) return {};
  auto at = [&](std::size_t position) { return name[position - 1]; };
  while (i > 1 && (at(i) == ' ' || at(i) == '\0')) --i;
  const std::size_t trimmed = i;
  while (i > 1 && at(i) != '.' && at(i) != '/') --i;
  // A dot before the last '/' does not count: "a.b/c" stays whole, while "a/b.c " becomes "a/b".
  if (at(i) == '.') return std::string(name.substr(0, i - 1));
  return std::string(name.substr(0, trimmed));
}

// Counts the characters through the last '/', 0 without one: "a/b" gives 2.
std::size_t last_separator(std::string_view path) {
  std::size_t at = path.rfind('/');
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string dir_part(std::string_view path) {
  // With "a/b" p goes from 2 to 1, leaving "a"; with "/b" it stays 1, leaving "/".
  std::size_t p = last_separator(path);
  // The separator goes, except the root's own.
  if (p > 1) --p;
  return std::string(path.substr(0, p));
}

std::string dir_to_enter(std::string_view path) { return dir_part(path); }

std::string enter_dir_part(std::string_view path) {
  std::string name(path.substr(last_separator(path)));
  std::string directory = dir_to_enter(path);
  // An empty directory part means the name already lies in the current directory.
  if (!directory.empty()) platform::change_dir(directory);
  return name;
}

std::string full_path(std::string_view name) {
  // Entering the directory and asking for it again resolves "..", "." and
  // links as the system sees them.
  const std::string saved = platform::current_dir();
  std::string result;
  try {
    std::string base = enter_dir_part(name);
    result = platform::current_dir();
    if (result.empty() || result.back() != '/') result += '/';
    result += base;
  } catch (...) {
    platform::try_change_dir(saved);
    throw;
  }
  platform::change_dir(saved);
  return result;
}

void upper_case(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

}  // namespace common
