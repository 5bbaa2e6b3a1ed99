#pragma once
// Files as plain byte streams over Linux file descriptors.
//
// The unguarded operations throw RunTimeError (run_time_error.h) on failure;
// the try_ forms answer true or false and leave errno for the caller. Reads and
// writes retry after EINTR and partial transfers, so a short count only ever
// means the end of the file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct File {
  int fd = -1;       // -1 while closed
  std::string name;  // the name it was opened by, for messages and reopening
};

bool is_open(const File& file);

// Guarded opens: false when the file cannot be opened (errno tells why).
bool try_open_read(File& file, std::string_view name);
bool try_open_read_write(File& file, std::string_view name);
bool try_create(File& file, std::string_view name);  // creates or truncates, for writing

// Unguarded opens.
void open_read(File& file, std::string_view name);
void create_file(File& file, std::string_view name);
// A file without a name in directory `dir`, open for reading and writing: it
// vanishes when closed, and when the process dies in any way. Where the file
// system cannot make one (O_TMPFILE), a file is made with a fresh name and
// unlinked at once.
void create_unnamed_file(File& file, std::string_view dir);
// Reopens a file by name for writing, positioned at its end.
void open_append(File& file, std::string_view name);

// Reads up to `count` bytes; fewer only at the end of the file.
std::size_t read_bytes(File& file, void* destination, std::size_t count);
// Reads up to `count` bytes at `byte_position` without moving the file's position.
std::size_t read_at(File& file, std::uint64_t byte_position, void* destination, std::size_t count);
// Writes all `count` bytes; a short write or ENOSPC is run-time error 101.
void write_bytes(File& file, const void* source, std::size_t count);

void seek_to(File& file, std::uint64_t byte_position);
std::uint64_t seek_to_end(File& file);  // answers the new position
std::uint64_t tell(File& file);
std::uint64_t file_size(File& file);

void close_file(File& file);      // unguarded
void close_quietly(File& file);   // errors ignored
// Closes the file and removes its name, but only while the name still stands
// for this very open regular file: never a device, nor a file put in its place.
void close_and_remove(File& file);

// Names and directories.
bool try_remove(std::string_view name);  // false when nothing was removed
void rename_file(std::string_view from, std::string_view to);
bool try_rename(std::string_view from, std::string_view to);
bool is_regular_file(std::string_view name);  // follows links
bool is_regular_open_file(const File& file);
// An existing device, fifo or socket (links followed): a name that a rename
// must never replace.
bool is_special_file(std::string_view name);
bool is_directory(std::string_view name);
bool exists(std::string_view name);  // any kind of entry, links not followed

// Where a complete output goes under `name`. It is written as it is on a
// device or fifo, or through a link that leads to none of ours to replace
// (nowhere yet, or /dev/stdout on a pipe). Else it is written under a
// temporary name beside `replaced` and renamed onto it when complete:
// `name` itself, or, when `name` is a symbolic link to a regular file, that
// file, so that the link stays and what it leads to gets the output.
struct OutputPlace {
  bool as_it_is = false;
  std::string replaced;
};
OutputPlace output_place(std::string_view name);

// Temporary files of the toolset. Every one is named here:
// "$<stem>$.<pid>.$$$" in the directory of `beside`, and on a clash
// "$<stem>$.<pid>.<n>.$$$" with n from 1. A name is taken without replacing
// anything (O_EXCL, or a rename with RENAME_NOREPLACE), so a file of the same
// name that another run left, in this PID namespace or another, is never touched.
std::string temporary_name(std::string_view beside, std::string_view stem, int attempt);
// Creates a new temporary file for writing beside `beside`; false (errno set)
// when none can be made. file.name is the name made.
bool try_create_temporary(File& file, std::string_view beside, std::string_view stem);
// Renames `from` to a new temporary name beside it and answers that name;
// a run-time error when it cannot.
std::string move_to_temporary(std::string_view from, std::string_view stem);
// Renames without replacing: false with EEXIST when `to` exists.
bool try_rename_noreplace(std::string_view from, std::string_view to);

// What a name stands for at one moment, to tell later whether anyone wrote it.
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(std::string_view name);
// True when both names stand for one existing file (device and inode).
bool same_file(std::string_view a, std::string_view b);
// True when `name` stands for the file open as `file`.
bool names_open_file(std::string_view name, const File& file);

// Durability of a replacement: the file's data reaches the disk (fdatasync),
// and the entries of its directory (fsync of the directory). Errors are
// run-time errors, except a directory that cannot be opened for it.
void sync_file_data(std::string_view name);
void sync_directory_of(std::string_view name);
// Gives `name` the permission bits of `model`, and its owner and group where
// this process may; false when the bits could not be set.
bool copy_attributes(std::string_view model, std::string_view name);
std::string current_dir();
void change_dir(std::string_view path);
bool try_change_dir(std::string_view path);

}  // namespace platform
