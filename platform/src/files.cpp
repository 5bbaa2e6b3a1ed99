/*
 * Wraps the POSIX file calls for opening, reading, writing, renaming, inspecting and syncing
 * files. Many operations come in two forms: the try_ functions return false and leave the cause in
 * errno, while the others raise a RunTimeError that names the operation and the path. A File
 * carries the descriptor and the name used in messages, and a negative descriptor means closed. To
 * replace a file as a whole, a caller asks output_place what to replace, writes a temporary beside
 * it and renames that over the target.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/run_time_error.h"

namespace platform {

namespace {

// On failure `file` is left untouched and errno tells why. On success the old descriptor is
// overwritten without being closed, so `file` must not be open already.
bool open_with(File& file, std::string_view name, int flags) {
  std::string path(name);
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  file.fd = fd;
  file.name = std::move(path);
  return true;
}

void must_open(File& file, std::string_view name, int flags) {
  if (!open_with(file, name, flags)) raise_run_time_error("open", name, errno);
}

}  // namespace

bool is_open(const File& file) { return file.fd >= 0; }

bool try_open_read(File& file, std::string_view name) { return open_with(file, name, O_RDONLY); }
bool try_open_read_write(File& file, std::string_view name) { return open_with(file, name, O_RDWR); }
bool try_create(File& file, std::string_view name) {
  return open_with(file, name, O_WRONLY | O_CREAT | O_TRUNC);
}

void open_read(File& file, std::string_view name) { must_open(file, name, O_RDONLY); }
void create_file(File& file, std::string_view name) {
  must_open(file, name, O_WRONLY | O_CREAT | O_TRUNC);
}
// The file has no name in the directory, so it disappears when its last descriptor is closed.
// `file.name` holds the directory, which is what error messages then show.
void create_unnamed_file(File& file, std::string_view dir) {
  std::string path(dir);
  int fd;
  do {
    fd = ::open(path.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // These errors mean that the kernel or the file system does not offer O_TMPFILE. A uniquely
  // named file that is unlinked at once serves the same purpose.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = path + "/$lotrun$." + std::to_string(::getpid()) + ".XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) raise_run_time_error("open", path, errno);
  file.fd = fd;
  file.name = path;
}

// The file must exist, since O_CREAT is not given. The position is set to the end once, here;
// without O_APPEND later writes simply go on from the current position.
void open_append(File& file, std::string_view name) {
  must_open(file, name, O_WRONLY);
  seek_to_end(file);
}

namespace {

// Reads until `count` bytes or the end of the file: at the file's position,
// or at `byte_position` without moving it.
std::size_t read_to_count(File& file, const std::uint64_t* byte_position, void* destination, std::size_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  std::size_t done = 0;
  // A single read may return less than asked, from a pipe for instance, so the loop goes on until
  // the count is reached or a read gives 0. A result below `count` therefore means the end of the
  // file.
  while (done < count) {
    std::size_t chunk = count - done;
    // POSIX leaves requests above SSIZE_MAX to the implementation, and the result could not be
    // expressed in ssize_t.
    if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
    ssize_t got = byte_position == nullptr
                      ? ::read(file.fd, out + done, chunk)
                      : ::pread(file.fd, out + done, chunk, static_cast<off_t>(*byte_position + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      raise_run_time_error("read", file.name, errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

std::size_t read_bytes(File& file, void* destination, std::size_t count) {
  return read_to_count(file, nullptr, destination, count);
}

std::size_t read_at(File& file, std::uint64_t byte_position, void* destination, std::size_t count) {
  return read_to_count(file, &byte_position, destination, count);
}

void write_bytes(File& file, const void* source, std::size_t count) {
  const auto* in = static_cast<const unsigned char*>(source);
  std::size_t done = 0;
  while (done < count) {
    std::size_t chunk = count - done;
    if (chunk > SSIZE_MAX) chunk = SSIZE_MAX;
    ssize_t put = ::write(file.fd, in + done, chunk);
    if (put < 0) {
      if (errno == EINTR) continue;
      raise_run_time_error("write", file.name, errno);
    }
    // A write that accepts nothing sets no errno and would repeat forever here, so it is reported
    // as a full disk.
    if (put == 0) raise_run_time_error("write", file.name, disk_full_code);
    done += static_cast<std::size_t>(put);
  }
}

void seek_to(File& file, std::uint64_t byte_position) {
  if (::lseek(file.fd, static_cast<off_t>(byte_position), SEEK_SET) < 0)
    raise_run_time_error("seek", file.name, errno);
}

std::uint64_t seek_to_end(File& file) {
  off_t at = ::lseek(file.fd, 0, SEEK_END);
  if (at < 0) raise_run_time_error("seek", file.name, errno);
  return static_cast<std::uint64_t>(at);
}

std::uint64_t tell(File& file) {
  off_t at = ::lseek(file.fd, 0, SEEK_CUR);
  if (at < 0) raise_run_time_error("seek", file.name, errno);
  return static_cast<std::uint64_t>(at);
}

std::uint64_t file_size(File& file) {
  struct stat info {};
  if (::fstat(file.fd, &info) < 0) raise_run_time_error("stat", file.name, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

void close_file(File& file) {
  if (file.fd < 0) return;
  int fd = file.fd;
  // Marked closed before close is called: if an error is raised below, a later close_file or
  // close_quietly does not close the same number again, which may by then belong to another file.
  file.fd = -1;
  // close(2) must not be retried after EINTR on Linux: the descriptor is gone.
  if (::close(fd) < 0 && errno != EINTR) {
    raise_run_time_error("close", file.name, errno == ENOSPC ? disk_full_code : errno);
  }
}

// For clean-up paths, where an earlier error matters more. close may change errno, so a caller
// that still needs it saves it first.
void close_quietly(File& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
}

void close_and_remove(File& file) {
  if (file.fd < 0) return;
  struct stat open_info {};
  struct stat named_info {};
  // The name is removed only if it still leads directly to the open regular file. Because lstat
  // does not follow links, a symbolic link stays, as does a device or a file that has since taken
  // over the name.
  bool same = ::fstat(file.fd, &open_info) == 0 && ::lstat(file.name.c_str(), &named_info) == 0 &&
              S_ISREG(open_info.st_mode) && open_info.st_dev == named_info.st_dev &&
              open_info.st_ino == named_info.st_ino;
  if (same) ::unlink(file.name.c_str());
  close_quietly(file);
}

bool try_remove(std::string_view name) { return ::unlink(std::string(name).c_str()) == 0; }

void rename_file(std::string_view from, std::string_view to) {
  if (!try_rename(from, to)) raise_run_time_error("rename", from, errno);
}

bool try_rename(std::string_view from, std::string_view to) {
  return ::rename(std::string(from).c_str(), std::string(to).c_str()) == 0;
}

namespace {

// Enough attempts for any number of runs sharing a directory; a directory
// that refuses them all has a problem of its own.
constexpr int temporary_attempts = 10000;

}  // namespace

// Beside "out/a.dat" with stem "x" and process 123, attempt 0 gives "out/$x$.123.$$$" and attempt
// 2 "out/$x$.123.2.$$$". Staying in the same directory keeps a later rename within one directory.
std::string temporary_name(std::string_view beside, std::string_view stem, int attempt) {
  std::string name(beside.substr(0, beside.rfind('/') + 1));  // empty without a "/"
  name += "$";
  name += stem;
  name += "$.";
  name += std::to_string(::getpid());
  if (attempt > 0) name += "." + std::to_string(attempt);
  return name + ".$$$";
}

bool try_create_temporary(File& file, std::string_view beside, std::string_view stem) {
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    // O_EXCL makes the check for an existing name and the creation one step, so two processes
    // cannot both claim a name. Only EEXIST leads to another attempt; any other error would come
    // back with the next name too.
    if (open_with(file, temporary_name(beside, stem, attempt), O_WRONLY | O_CREAT | O_EXCL)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool try_rename_noreplace(std::string_view from, std::string_view to) {
  std::string source(from);
  std::string target(to);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors say that the flag is not supported; others, such as EEXIST, are the real
  // answer and go back to the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails on an existing name too.
  if (::link(source.c_str(), target.c_str()) != 0) return false;
  // Source and target are now two names of one file. If the old name cannot be removed, the new
  // one is taken back, so that a failure leaves only the source; errno is kept across that second
  // unlink.
  if (::unlink(source.c_str()) != 0) {
    int code = errno;
    ::unlink(target.c_str());
    errno = code;
    return false;
  }
  return true;
}

std::string move_to_temporary(std::string_view from, std::string_view stem) {
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    std::string name = temporary_name(from, stem, attempt);
    if (try_rename_noreplace(from, name)) return name;
    if (errno != EEXIST) raise_run_time_error("rename", from, errno);
  }
  raise_run_time_error("rename", from, EEXIST);
}

bool is_regular_file(std::string_view name) {
  struct stat info {};
  return ::stat(std::string(name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_regular_open_file(const File& file) {
  struct stat info {};
  return file.fd >= 0 && ::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool is_special_file(std::string_view name) {
  struct stat info {};
  return ::stat(std::string(name).c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

namespace {

// Whether `file` is open as this process's stdout or stderr, as a name like
// /dev/stdout leads to: such a name means the descriptor, not a file to replace.
bool is_own_output(const struct stat& file) {
  for (int fd : {1, 2}) {
    struct stat open_file {};
    if (::fstat(fd, &open_file) == 0 && open_file.st_dev == file.st_dev && open_file.st_ino == file.st_ino) return true;
  }
  return false;
}

}  // namespace

// Decides between writing to the name as it is and replacing a file. For a link to a regular file
// the resolved target is replaced, so the link itself survives. A link that leads nowhere, to a
// directory or to this process's own output is used as it is. Any other name, existing or not, is
// replaced under its own path.
OutputPlace output_place(std::string_view name) {
  OutputPlace place;
  const std::string path(name);
  struct stat entry {}, target {};
  if (is_special_file(name)) {
    place.as_it_is = true;
  } else if (::lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved != nullptr && ::stat(resolved, &target) == 0 && S_ISREG(target.st_mode) && !is_own_output(target)) {
      place.replaced = resolved;
    } else {
      place.as_it_is = true;
    }
    // realpath allocates its result with malloc when given no buffer; free accepts the null of a
    // failed call.
    std::free(resolved);
  } else {
    place.replaced = path;
  }
  return place;
}

bool is_directory(std::string_view name) {
  struct stat info {};
  return ::stat(std::string(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// lstat looks at the name itself, so a dangling link exists here although file_stamp reports it as
// missing.
bool exists(std::string_view name) {
  struct stat info {};
  return ::lstat(std::string(name).c_str(), &info) == 0;
}

FileStamp file_stamp(std::string_view name) {
  struct stat info {};
  FileStamp stamp;
  if (::stat(std::string(name).c_str(), &info) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::int64_t>(info.st_size);
  // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020.
  stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

bool same_file(std::string_view a, std::string_view b) {
  FileStamp first = file_stamp(a);
  FileStamp second = file_stamp(b);
  // Device and inode together identify a file, so hard links and symbolic links to it compare
  // equal. Two missing names are not the same file.
  return first.exists && second.exists && first.device == second.device && first.inode == second.inode;
}

// Turns false once the name has been renamed away or replaced since `file` was opened, as the open
// descriptor stays with the old inode.
bool names_open_file(std::string_view name, const File& file) {
  struct stat open_info {};
  struct stat named_info {};
  return file.fd >= 0 && ::fstat(file.fd, &open_info) == 0 && ::stat(std::string(name).c_str(), &named_info) == 0 &&
         open_info.st_dev == named_info.st_dev && open_info.st_ino == named_info.st_ino;
}

void sync_file_data(std::string_view name) {
  File file;
  if (!open_with(file, name, O_RDONLY)) raise_run_time_error("open", name, errno);
  // fdatasync works on the file, not on one descriptor's writes, so a fresh read-only descriptor
  // also flushes what was written through another.
  int result = ::fdatasync(file.fd);
  int code = errno;
  close_quietly(file);
  if (result != 0) raise_run_time_error("fdatasync", name, code);
}

// A new or renamed entry is sure to survive a crash only after its directory is synced. The
// directory of "a/b" is "a", that of "/b" is "/" and that of "b" is ".".
void sync_directory_of(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::string dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(name.substr(0, slash));
  File file;
  // Some file systems refuse to open a directory this way; there is then nothing to sync.
  if (!open_with(file, dir, O_RDONLY | O_DIRECTORY)) return;
  int result = ::fsync(file.fd);
  int code = errno;
  close_quietly(file);
  // EINVAL means that this file system cannot sync a directory, which is treated like the refused
  // open above.
  if (result != 0 && code != EINVAL) raise_run_time_error("fsync", dir, code);
}

bool copy_attributes(std::string_view model, std::string_view name) {
  struct stat info {};
  std::string target(name);
  if (::stat(std::string(model).c_str(), &info) != 0) return false;
  // Owner first: changing it may clear the set-id bits that the mode then restores.
  if (::chown(target.c_str(), info.st_uid, info.st_gid) != 0) (void)!::chown(target.c_str(), static_cast<uid_t>(-1), info.st_gid);
  // The mask keeps the permission, set-id and sticky bits and drops the file type. The result
  // reflects this step alone: an owner or group that could not be set is not reported.
  return ::chmod(target.c_str(), info.st_mode & 07777) == 0;
}

std::string current_dir() {
  std::string path(256, '\0');
  // ERANGE means that the buffer is too short, so it doubles, 256 to 512 and so on, until the path
  // fits.
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) raise_run_time_error("getcwd", ".", errno);
    path.resize(path.size() * 2);
  }
  // Cuts the string at the terminating null, since the buffer is usually longer than the path.
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
}

void change_dir(std::string_view path) {
  if (!try_change_dir(path)) raise_run_time_error("chdir", path, errno);
}

bool try_change_dir(std::string_view path) { return ::chdir(std::string(path).c_str()) == 0; }

}  // namespace platform
