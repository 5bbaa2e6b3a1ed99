#include "host/file_list.h"

#include <algorithm>
#include <string_view>

#include "common/paths.h"
#include "platform/dir_search.h"

namespace host {

bool is_lotrun_temporary(std::string_view name) {
  constexpr std::string_view stem = "$lotrun$.";
  if (name.substr(0, stem.size()) != stem) return false;
  return name.ends_with(".$n$") || name.ends_with(".$$$");
}

void build_file_list(FileList& list, RunSettings& settings) {
  list.start_dir = platform::current_dir();
  list.list_dir = settings.temp_dir;
  bool directory_mode = !settings.dir_input_name.empty();
  if (directory_mode) {
    settings.file_spec = common::enter_dir_part(settings.file_spec);
  } else if (!settings.file_spec.empty() && platform::try_change_dir(settings.file_spec)) {
    settings.file_spec = "*.*";  // a directory named on its own: every plain file in it
  } else {
    settings.file_spec = common::enter_dir_part(settings.file_spec);
  }
  if (settings.file_spec.empty()) settings.file_spec = "*.*";
  list.search_dir = platform::current_dir();
  list.file_count = 0;
  list.name_total = 0;
  list.listed_files.clear();

  auto entries = platform::search_directory_entries(
      list.search_dir, settings.file_spec,
      directory_mode ? platform::EntryKind::Directories : platform::EntryKind::PlainFiles);
  for (const platform::FoundEntry& found : entries) {
    const std::string& name = found.name;
    // The list file and the inputs other runs moved aside are never inputs of a batch.
    if (is_lotrun_temporary(name)) continue;
    ListedFile listed{found.device, found.inode, list.name_total};
    if (directory_mode) {
      // The input is the named file inside the listed directory.
      const std::string& inner = settings.dir_input_name;
      platform::FileStamp stamp = platform::file_stamp(inner.starts_with('/') ? inner : name + "/" + inner);
      listed.device = stamp.device;
      listed.inode = stamp.inode;
      if (stamp.exists) list.listed_files.push_back(listed);
    } else {
      list.listed_files.push_back(listed);
    }
    ++list.name_total;
    if (list.file_count < table_names) {
      list.name_table[list.file_count++] = name;
      continue;
    }
    if (list.file_count == table_names) {
      platform::create_unnamed_file(list.list_file, list.list_dir);
      list.file_count = table_names + 1;
    }
    // NUL ends an entry: a Linux name may hold a line end but never a NUL.
    std::string entry = name;
    entry.push_back('\0');
    platform::write_bytes(list.list_file, entry.data(), entry.size());
  }
  std::sort(list.listed_files.begin(), list.listed_files.end());
  if (list.file_count > table_names) {
    platform::seek_to(list.list_file, 0);
    list.list_fill = 0;
    list.list_position = 0;
  }
  platform::change_dir(list.start_dir);
}

namespace {

// Reads the next NUL-ended entry; false at the end of the list file.
bool read_list_entry(FileList& list, std::string& name) {
  name.clear();
  for (;;) {
    if (list.list_position == list.list_fill) {
      list.list_fill = platform::read_bytes(list.list_file, list.list_buffer, sizeof list.list_buffer);
      list.list_position = 0;
      if (list.list_fill == 0) return !name.empty();
    }
    char c = list.list_buffer[list.list_position++];
    if (c == '\0') return true;
    name.push_back(c);
  }
}

}  // namespace

std::string next_file_name(FileList& list, std::int16_t& index) {
  if (index < table_names) {
    if (index < list.file_count) return list.name_table[index++];
    index = static_cast<std::int16_t>(list.file_count + 1);
    return {};
  }
  std::string name;
  if (!platform::is_open(list.list_file) || !read_list_entry(list, name)) {
    index = static_cast<std::int16_t>(list.file_count + 1);
    return {};
  }
  return name;
}

std::int64_t listed_position(const FileList& list, const platform::FileStamp& stamp, std::int64_t from) {
  if (!stamp.exists) return -1;
  // Entries of one file lie together, ordered by place (links make several).
  auto it = std::lower_bound(list.listed_files.begin(), list.listed_files.end(),
                             ListedFile{stamp.device, stamp.inode, from});
  if (it == list.listed_files.end() || it->device != stamp.device || it->inode != stamp.inode) return -1;
  return it->position;
}

void close_file_list(FileList& list) {
  if (list.file_count <= table_names) return;
  if (platform::is_open(list.list_file)) platform::close_file(list.list_file);
}

}  // namespace host
