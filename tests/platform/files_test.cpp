/*
 * Checks the file layer against the real file system, mostly inside a temporary directory that
 * goes away with the test. A File is filled by a create or open call, used, and emptied by a
 * close, after which it can be opened again. Failures come back in two ways: the plain calls throw
 * a RunTimeError with operation, path and code, while the try_ calls return false. The last test
 * asks where finished output should go when the given name is a link or a device.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "platform/run_time_error.h"
#include "temp_dir.h"

namespace {

using platform::File;
using testing_support::TempDir;

TEST(Files, WrittenBytesReadBackAndSizesAgree) {
  TempDir dir;
  File out;
  platform::create_file(out, dir.file("a.dat"));
  platform::write_bytes(out, "abcdef", 6);
  EXPECT_EQ(platform::tell(out), 6u);
  platform::close_file(out);
  EXPECT_FALSE(platform::is_open(out));

  File in;
  platform::open_read(in, dir.file("a.dat"));
  EXPECT_EQ(platform::file_size(in), 6u);
  char text[16] = {};
  // Asks for 16 bytes of a 6-byte file: the count tells the end, no error is raised, and the
  // zeroed buffer keeps the text terminated.
  EXPECT_EQ(platform::read_bytes(in, text, sizeof text), 6u) << "short only at the end";
  EXPECT_STREQ(text, "abcdef");
  // The offset counts from the start of the file, so 2 in "abcdef" lands on 'c' although the read
  // before had reached the end.
  platform::seek_to(in, 2);
  EXPECT_EQ(platform::read_bytes(in, text, 2), 2u);
  EXPECT_EQ(std::string(text, 2), "cd");
  platform::close_file(in);
}

TEST(Files, AppendReopensAtTheEnd) {
  TempDir dir;
  File out;
  platform::create_file(out, dir.file("a.dat"));
  platform::write_bytes(out, "abc", 3);
  platform::close_file(out);
  platform::open_append(out, dir.file("a.dat"));
  platform::write_bytes(out, "de", 2);
  platform::close_file(out);
  std::ifstream check(dir.file("a.dat"));
  std::string all;
  check >> all;
  EXPECT_EQ(all, "abcde");
}

TEST(Files, UnguardedFailureIsARunTimeErrorWithTheErrno) {
  TempDir dir;
  File file;
  // Caught by hand rather than with EXPECT_THROW, because the fields of the error are compared
  // too.
  try {
    platform::open_read(file, dir.file("missing.dat"));
    FAIL() << "no error raised";
  } catch (const platform::RunTimeError& error) {
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.operation, "open");
    EXPECT_EQ(error.path, dir.file("missing.dat"));
    EXPECT_STREQ(error.what(), ("open: " + dir.file("missing.dat") + ": No such file or directory").c_str());
  }
  EXPECT_FALSE(platform::try_open_read(file, dir.file("missing.dat")));
  EXPECT_THROW(platform::change_dir(dir.file("missing")), platform::RunTimeError);
  EXPECT_FALSE(platform::try_change_dir(dir.file("missing")));
}

TEST(Files, FullDiskIsExitCode101) {
  File full;
  // On Linux /dev/full opens normally and fails each write with ENOSPC, so the error must come
  // from the write.
  ASSERT_TRUE(platform::try_open_read_write(full, "/dev/full"));
  try {
    platform::write_bytes(full, "x", 1);
    FAIL() << "no error raised";
  } catch (const platform::RunTimeError& error) {
    // A full disk gets its own code and wording in place of the errno and the system's text.
    EXPECT_EQ(error.code, platform::disk_full_code);
    EXPECT_EQ(error.text, "write: /dev/full: disk full");
  }
  platform::close_quietly(full);
}

TEST(Files, ReportWritesOneLineAndAnswersTheCode) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::RunTimeError error("open", "/x/y.dat", ENOENT);
  EXPECT_EQ(platform::report_run_time_error("lotrun", error, fds[1]), ENOENT);
  ::close(fds[1]);
  char line[128] = {};
  // One byte is held back so that the zeroed array still ends the string for the comparison below.
  ASSERT_GT(::read(fds[0], line, sizeof line - 1), 0);
  ::close(fds[0]);
  EXPECT_STREQ(line, "lotrun: open: /x/y.dat: No such file or directory\n");
}

TEST(Files, NamesRenameAndRemove) {
  TempDir dir;
  File out;
  platform::create_file(out, dir.file("a"));
  platform::close_file(out);
  EXPECT_TRUE(platform::is_regular_file(dir.file("a")));
  EXPECT_TRUE(platform::is_directory(dir.path.string()));
  platform::rename_file(dir.file("a"), dir.file("b"));
  EXPECT_FALSE(platform::exists(dir.file("a")));
  EXPECT_TRUE(platform::try_remove(dir.file("b")));
  EXPECT_FALSE(platform::try_remove(dir.file("b")));
  EXPECT_THROW(platform::rename_file(dir.file("b"), dir.file("c")), platform::RunTimeError);
}

// Where a complete output goes: a file or a new name is replaced, a link to
// a file replaces that file, and whatever a rename must not replace (a
// device, a link to one or to nothing, a link to this process's own stdout)
// is written as it is.
TEST(Files, OutputPlaceFollowsLinksToTheFileTheyName) {
  TempDir dir;
  TempDir elsewhere;
  // The target lives in a second directory, so an answer built from the link's own directory would
  // not match.
  const std::string file = dir.file("file"), target = elsewhere.file("target");
  std::ofstream(file) << "x";
  std::ofstream(target) << "x";
  ASSERT_EQ(::symlink(target.c_str(), dir.file("to-file").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", dir.file("to-device").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.file("missing").c_str(), dir.file("to-nothing").c_str()), 0);
  // This process's stdout, put on a file for the case and put back after.
  const std::string own_stdout = dir.file("stdout");
  int saved = ::dup(1);
  int out = ::open(own_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_EQ(::symlink(own_stdout.c_str(), dir.file("to-stdout").c_str()), 0);

  struct Case {
    std::string name;
    bool as_it_is;
    std::string replaced;
  };
  // Where as_it_is is true, replaced stays empty. The linked target is compared in canonical form,
  // since the temporary directory may itself be reached through a link.
  const Case cases[] = {{file, false, file},
                        {dir.file("new"), false, dir.file("new")},
                        {dir.file("to-file"), false, std::filesystem::canonical(target).string()},
                        {"/dev/null", true, ""},
                        {dir.file("to-device"), true, ""},
                        {dir.file("to-nothing"), true, ""},
                        {dir.file("to-stdout"), true, ""}};
  // Answers are gathered while descriptor 1 is the file and compared only after it is restored,
  // because gtest reports failures on stdout and would otherwise write them into that file.
  std::vector<platform::OutputPlace> places;
  ::dup2(out, 1);
  for (const Case& c : cases) places.push_back(platform::output_place(c.name));
  ::dup2(saved, 1);
  ::close(saved);
  ::close(out);
  for (std::size_t i = 0; i < places.size(); ++i) {
    EXPECT_EQ(places[i].as_it_is, cases[i].as_it_is) << cases[i].name;
    EXPECT_EQ(places[i].replaced, cases[i].replaced) << cases[i].name;
  }
}

}  // namespace
