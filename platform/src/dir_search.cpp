/*
 * Lists the entries of one directory whose names match a wildcard and which are of the wanted
 * kind. search_directory_entries does the scan and keeps each entry's device and inode;
 * search_directory reduces its result to the names. The names come back sorted and without the
 * directory part.
 */
#include "platform/dir_search.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <utility>

#include "platform/run_time_error.h"

namespace platform {

bool wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") pattern = "*";  // the DOS form of "every name"
  // FNM_PERIOD makes a leading dot match only an explicit one: "*" passes over ".profile", ".*"
  // finds it.
  return ::fnmatch(std::string(pattern).c_str(), std::string(name).c_str(), FNM_PERIOD) == 0;
}

std::vector<FoundEntry> search_directory_entries(std::string_view directory, std::string_view pattern,
                                                 EntryKind kind) {
  std::string dir(directory.empty() ? "." : directory);
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) raise_run_time_error("opendir", dir, errno);
  std::vector<FoundEntry> names;
  std::string prefix = dir == "/" ? dir : dir + "/";
  errno = 0;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!wildcard_match(pattern, name)) continue;
    struct stat info {};
    // stat follows links, so a link to a regular file counts as a file, and the device and inode
    // kept are those of its target.
    if (::stat((prefix + entry->d_name).c_str(), &info) != 0) continue;  // a dangling link
    bool wanted = kind == EntryKind::Directories ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    if (wanted) {
      names.push_back({std::string(name), static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)});
    }
  }
  ::closedir(stream);
  // readdir promises no order; sorting by name makes the result repeatable.
  std::sort(names.begin(), names.end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return names;
}

std::vector<std::string> search_directory(std::string_view directory, std::string_view pattern, EntryKind kind) {
  std::vector<std::string> names;
  for (FoundEntry& entry : search_directory_entries(directory, pattern, kind)) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace platform
