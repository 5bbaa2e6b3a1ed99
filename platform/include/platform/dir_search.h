#pragma once
// Wildcard search of one directory, the replacement of the DOS FindFirst/FindNext
// pair: fnmatch(3) rules, case-sensitive, a leading dot matched only explicitly,
// names returned in byte order so that a batch is repeatable.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class EntryKind { PlainFiles, Directories };

// Names in `directory` that match `pattern`. PlainFiles lists regular files
// (a link to one counts); Directories lists directories without "." and "..".
// The DOS pattern "*.*" matches every name. A directory that cannot be read
// is a run-time error.
std::vector<std::string> search_directory(std::string_view directory, std::string_view pattern,
                                          EntryKind kind);

// A name found, with the device and inode of what it stands for (a link's target).
struct FoundEntry {
  std::string name;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
// As search_directory, with the identity of every entry from the same stat.
std::vector<FoundEntry> search_directory_entries(std::string_view directory, std::string_view pattern,
                                                 EntryKind kind);

bool wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace platform
