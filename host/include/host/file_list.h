#pragma once
// The names a batch processes, fixed before the first run of the filter: the
// first 64 in memory, every further one in the list file, so the list costs no
// more memory however many files match.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/run_settings.h"
#include "platform/files.h"

namespace host {

inline constexpr int table_names = 64;

struct FileList {
  std::string start_dir;             // current directory when the list was built; the loop returns to it
  std::string list_path;             // "$lotrun$.<pid>.$n$" in start_dir
  std::string search_dir;            // directory in which the search was made
  std::string name_table[table_names];  // the first 64 names, in sorted order
  std::int16_t file_count = 0;       // 0 to 64 names in the table; 65: further names in the list file
  std::int64_t name_total = 0;       // every name found, for the progress prefix
  platform::File list_file;          // names after the 64th, each ended by a NUL byte
  // Read-back buffer of the list file.
  char list_buffer[4096] = {};
  std::size_t list_fill = 0;
  std::size_t list_position = 0;
};

// The list file of this process: "$lotrun$.<pid>.$n$".
std::string list_file_name();
// True for the list and temporary files of any lotrun run, which a batch never processes.
bool is_lotrun_temporary(std::string_view name);

// Expands settings.file_spec (rewritten to the pattern searched) in the current
// directory, or searches directories in directory mode ("/F:"). Ends in start_dir.
void build_file_list(FileList& list, RunSettings& settings);
// The next name; index counts names taken and ends at file_count + 1 when the list is exhausted.
std::string next_file_name(FileList& list, std::int16_t& index);
// Closes and deletes the list file, if one was made.
void close_file_list(FileList& list);

}  // namespace host
