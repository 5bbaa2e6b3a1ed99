#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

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
  EXPECT_EQ(platform::read_bytes(in, text, sizeof text), 6u) << "short only at the end";
  EXPECT_STREQ(text, "abcdef");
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
  ASSERT_TRUE(platform::try_open_read_write(full, "/dev/full"));
  try {
    platform::write_bytes(full, "x", 1);
    FAIL() << "no error raised";
  } catch (const platform::RunTimeError& error) {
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

}  // namespace
