#pragma once
// The names a batch processes, fixed before the first run of the filter: the
// first 64 in memory, every further one in the list file, so the list costs no
// more memory however many files match.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/run_settings.h"
#include "platform/files.h"

namespace host {

inline constexpr int table_names = 64;

// A file the batch will read, by what it is rather than by its name, so that
// no output replaces it before its turn (a link or another spelling included).
struct ListedFile {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t position = 0;  // its place in the list, from 0
  auto operator<=>(const ListedFile&) const = default;
};

struct FileList {
  std::string start_dir;             // current directory when the list was built; the loop returns to it
  std::string list_dir;              // where the list file lies, without a name: $TMPDIR, else /tmp
  std::string search_dir;            // directory in which the search was made
  std::string name_table[table_names];  // the first 64 names, in sorted order
  std::int16_t file_count = 0;       // 0 to 64 names in the table; 65: further names in the list file
  std::int64_t name_total = 0;       // every name found, for the progress prefix
  // Names after the 64th, each ended by a NUL byte. The file has no name, so
  // that no end of the run, not even SIGKILL, leaves it behind, and it never
  // needs the working directory to be writable.
  platform::File list_file;
  // Read-back buffer of the list file.
  char list_buffer[4096] = {};
  std::size_t list_fill = 0;
  std::size_t list_position = 0;
  // Every input of the list, sorted by device and inode: 24 bytes a file, one
  // binary search for a name an output would take.
  std::vector<ListedFile> listed_files;
};

// True for the temporary files of any lotrun run (and the list files of older
// ones, which had names), which a batch never processes.
bool is_lotrun_temporary(std::string_view name);

// Expands settings.file_spec (rewritten to the pattern searched) in the current
// directory, or searches directories in directory mode ("/F:"). Ends in start_dir.
// The list file goes to settings.temp_dir.
void build_file_list(FileList& list, RunSettings& settings);
// The next name; index counts names taken and ends at file_count + 1 when the list is exhausted.
std::string next_file_name(FileList& list, std::int16_t& index);
// The place of the listed input that `stamp` stands for, at or after
// `from`; -1 when the batch has no such file left to read.
std::int64_t listed_position(const FileList& list, const platform::FileStamp& stamp, std::int64_t from);
// Closes the list file, if one was made, which removes it.
void close_file_list(FileList& list);

}  // namespace host
