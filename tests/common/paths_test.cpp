/*
 * Covers splitting a path into directory and name, entering the directory part, building absolute
 * paths, and small file helpers. The splitting tests work on plain strings. The others use a
 * temporary directory, and some also change the current directory, which belongs to the whole
 * process, so their calls depend on the ones before.
 */
#include "common/paths.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/run_time_error.h"
#include "temp_dir.h"

namespace {

using testing_support::ScopedCwd;
using testing_support::TempDir;

// Creates the file with one byte in it. The temporary stream closes at the end of the statement,
// so the file is complete when the caller goes on.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Trailing blanks and NULs are dropped before the extension is looked for. The explicit length 9
// keeps the NUL in the string, which a plain literal would lose.
TEST(StripExtension, DropsTheLastExtensionOfTheName) {
  struct Case {
    std::string name;
    const char* expected;
  } cases[] = {
      {"name.wav", "name"},
      {"a.b/name", "a.b/name"},  // a dot in a directory is no extension
      {"name.wav  ", "name"},
      {std::string("name.wav\0", 9), "name"},
      {"name  ", "name"},  // trailing blanks go even without an extension
      {"name", "name"},
      {".wav", ""},
      {"x.tar.gz", "x.tar"},
      {"/data/run.1/a.dat", "/data/run.1/a"},
      {"/data/", "/data/"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(common::strip_extension(c.name), c.expected) << c.name;
}

// The separator is a position counted from 1, with 0 for none: in "/usr/bin/lotrun" the last slash
// has index 8 and gives 9. The directory drops that slash, except for the root, which would
// otherwise become empty and look like no directory at all.
TEST(PathParts, SlashIsTheOnlySeparator) {
  struct Case {
    const char* path;
    std::size_t separator;
    const char* directory;
  } cases[] = {
      {"/usr/bin/lotrun", 9, "/usr/bin"},
      {"/lotrun", 1, "/"},
      {"lotrun", 0, ""},
      {"bin/lotrun", 4, "bin"},
      {"/data/", 6, "/data"},
      {"/", 1, "/"},
      {"C:lotrun", 0, ""},       // no drives: a colon is part of the name
      {"a\\b", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(common::last_separator(c.path), c.separator) << c.path;
    EXPECT_EQ(common::dir_part(c.path), c.directory) << c.path;
    EXPECT_EQ(common::dir_to_enter(c.path), c.directory) << c.path;
  }
}

TEST(EnterDirPart, EntersWhatThePathSays) {
  TempDir temp;
  std::filesystem::create_directory(temp.path / "data");
  // Made canonical because the current directory is reported with symbolic links resolved, and the
  // temporary path may contain some.
  const std::string data = std::filesystem::canonical(temp.path / "data").string();
  ScopedCwd cwd(temp.path);

  // The order of these calls matters: "data/" resolves only from the temporary directory, and each
  // call leaves the process where the next one starts.
  EXPECT_EQ(common::enter_dir_part("data/*.wav"), "*.wav");
  EXPECT_EQ(platform::current_dir(), data);

  EXPECT_EQ(common::enter_dir_part("*.wav"), "*.wav");  // no directory part: stays
  EXPECT_EQ(platform::current_dir(), data);

  EXPECT_EQ(common::enter_dir_part(data + "/a?.dat"), "a?.dat");
  EXPECT_EQ(platform::current_dir(), data);

  EXPECT_EQ(common::enter_dir_part("/*.wav"), "*.wav");  // the root is entered too
  EXPECT_EQ(platform::current_dir(), "/");
}

TEST(EnterDirPart, MissingDirectoryIsARunTimeError) {
  TempDir temp;
  ScopedCwd cwd(temp.path);
  try {
    common::enter_dir_part("absent/*.wav");
    // Without this the test would pass when nothing is thrown.
    FAIL() << "no error";
  } catch (const platform::RunTimeError& error) {
    EXPECT_EQ(error.operation, "chdir");
    // The error names just the directory part, without the slash and the pattern.
    EXPECT_EQ(error.path, "absent");
    EXPECT_EQ(error.code, ENOENT);
  }
}

TEST(FullPath, ResolvesTheDirectoryAndKeepsTheCurrentOne) {
  TempDir temp;
  std::filesystem::create_directories(temp.path / "a" / "b");
  const std::string root = std::filesystem::canonical(temp.path).string();
  ScopedCwd cwd(temp.path / "a");
  const std::string before = platform::current_dir();

  EXPECT_EQ(common::full_path("x.wav"), root + "/a/x.wav");
  EXPECT_EQ(common::full_path("b/x.wav"), root + "/a/b/x.wav");
  // ".." is resolved against the current directory a, so the result lies directly under root and
  // holds no dots.
  EXPECT_EQ(common::full_path("../x.wav"), root + "/x.wav");
  EXPECT_EQ(common::full_path("/x.wav"), "/x.wav");
  EXPECT_EQ(platform::current_dir(), before);

  // A missing directory throws, and even then the current directory must be unchanged.
  EXPECT_THROW(common::full_path("none/x.wav"), platform::RunTimeError);
  EXPECT_EQ(platform::current_dir(), before);
}

// True only for something that is no directory and can be both read and written, so false does not
// mean that the name is free.
TEST(FileExists, NeedsReadAndWrite) {
  TempDir temp;
  const std::string plain = temp.file("plain.wav");
  const std::string read_only = temp.file("read_only.wav");
  touch(plain);
  touch(read_only);
  ::chmod(read_only.c_str(), 0444);

  EXPECT_TRUE(common::file_exists(plain));
  EXPECT_FALSE(common::file_exists(temp.file("absent.wav")));
  EXPECT_FALSE(common::file_exists(temp.path.string()));  // a directory
  // Permission bits do not stop root from writing, so the check would fail in a run as root.
  if (::geteuid() != 0) {  // root may write anyway
    EXPECT_FALSE(common::file_exists(read_only));
  }
}

TEST(DeleteFile, IgnoresErrors) {
  TempDir temp;
  const std::string name = temp.file("gone.wav");
  touch(name);
  common::delete_file(name);
  EXPECT_FALSE(platform::exists(name));
  common::delete_file(name);                    // absent: nothing happens
  // The directory must outlive the call, as the check below shows.
  common::delete_file(temp.path.string());      // a directory: refused, ignored
  EXPECT_TRUE(platform::is_directory(temp.path.string()));
}

TEST(UpperCase, OnlyAsciiLetters) {
  // The last byte lies outside ASCII and must pass unchanged, whatever letter a locale might see
  // in it.
  std::string text = "abc.wav/Z9_\xe4";
  common::upper_case(text);
  EXPECT_EQ(text, "ABC.WAV/Z9_\xe4");
}

}  // namespace
