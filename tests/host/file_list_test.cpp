/*
 * Checks how a file pattern becomes the list of inputs for a batch, using real files in temporary
 * directories. The build helper runs build_file_list, which fills a FileList and rewrites the
 * settings; take_all then draws the names out through next_file_name. Up to 64 names stay in
 * memory and longer lists go on in an unnamed file, so several tests use 65 or more files, and
 * those that open the list file close it with close_file_list. The working directory has to be the
 * same after building as before.
 */
#include "host/file_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/run_time_error.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedCwd;
using testing_support::TempDir;

// The single byte only makes the file exist; the list tests never read it.
void touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Every name of the list, in the order the batch loop takes them.
std::vector<std::string> take_all(host::FileList& list) {
  std::vector<std::string> names;
  std::int16_t index = 0;
  while (index < list.file_count) {
    std::string name = host::next_file_name(list, index);
    // next_file_name advances the index itself and can move it past file_count when there is no
    // further name, so what it returned then must not be added.
    if (index > list.file_count) break;
    names.push_back(name);
  }
  return names;
}

// The settings are kept beside the list because building rewrites file_spec, for example from
// "data" to "*.*". Holding the list by pointer keeps it at one address when a Built is returned.
struct Built {
  std::unique_ptr<host::FileList> list = std::make_unique<host::FileList>();
  host::RunSettings settings;
};

// A non-empty dir_input switches to directory mode; temp_dir is where a long list puts its file.
Built build(const std::string& pattern, const std::string& dir_input = "", const std::string& temp_dir = "/tmp") {
  Built b;
  b.settings.file_spec = pattern;
  b.settings.temp_dir = temp_dir;
  b.settings.dir_input_name = dir_input;
  host::build_file_list(*b.list, b.settings);
  return b;
}

// The zero padding makes name order equal number order up to 999: f009.dat sorts before f010.dat,
// while f9.dat would come after f10.dat.
std::string numbered(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%03d.dat", i);
  return name;
}

// The parameter is the number of matching files.
class TableAndListFile : public ::testing::TestWithParam<int> {};

// The list file has no name: neither the working directory nor the
// temporary directory ever shows it.
TEST_P(TableAndListFile, EveryNameOnceInOrderAndNoListFileToBeSeen) {
  const int count = GetParam();
  TempDir dir;
  TempDir temp;
  ScopedCwd cwd(dir.path);
  for (int i = 0; i < count; ++i) touch(numbered(i));
  touch("other.txt");
  Built b = build("*.dat", "", temp.path.string());
  // Beyond 64 names file_count is a marker and not a total: 130 files also give 65, so the names
  // have to be counted by taking them.
  EXPECT_EQ(b.list->file_count, count > 64 ? 65 : count);
  EXPECT_EQ(b.settings.file_spec, "*.dat");
  EXPECT_EQ(platform::is_open(b.list->list_file), count > 64);
  EXPECT_TRUE(fs::is_empty(temp.path));
  // The one extra entry is other.txt; a visible list file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), {}), count + 1);

  std::vector<std::string> expected;
  for (int i = 0; i < count; ++i) expected.push_back(numbered(i));
  EXPECT_EQ(take_all(*b.list), expected);
  host::close_file_list(*b.list);
  EXPECT_FALSE(platform::is_open(b.list->list_file));
  EXPECT_EQ(fs::current_path(), dir.path);
}

// 65 files are the fewest that need a list file, so this count reaches the missing directory. The
// error text names the failed call, the path and the system's message.
TEST(BuildFileList, AListFileInADirectoryThatCannotHoldOneIsARunTimeError) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  for (int i = 0; i < 65; ++i) touch(numbered(i));
  try {
    build("*.dat", "", (dir.path / "missing").string());
    FAIL() << "no error";
  } catch (const platform::RunTimeError& error) {
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.text, "open: " + (dir.path / "missing").string() + ": No such file or directory");
  }
}

// 63, 64 and 65 lie around the limit of the table in memory, and 130 puts many names into the list
// file.
INSTANTIATE_TEST_SUITE_P(Counts, TableAndListFile, ::testing::Values(1, 63, 64, 65, 130));

// The pattern matches all 72 files, but the two that begin with $lotrun$ must be left out, so 70
// names remain.
TEST(BuildFileList, TheListFileAndOtherRunsTemporariesAreNeverNames) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  for (int i = 0; i < 70; ++i) touch(numbered(i));
  touch("$lotrun$.1234.$$$");  // another run's moved-aside input
  touch("$lotrun$.99.$n$");
  Built b = build("*");
  std::vector<std::string> names = take_all(*b.list);
  EXPECT_EQ(names.size(), 70u);
  for (const auto& name : names) EXPECT_EQ(name.find("$lotrun$"), std::string::npos) << name;
  host::close_file_list(*b.list);
}

// The directory part moves from file_spec to search_dir, and the names come back without it. They
// are sorted, since b.wav was created before a.wav, and c.wav in the starting directory is not
// found.
TEST(BuildFileList, ADirectoryPartIsSearchedThere) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  fs::create_directory("sub");
  touch("sub/b.wav");
  touch("sub/a.wav");
  touch("c.wav");
  Built b = build("sub/*.wav");
  EXPECT_EQ(b.list->search_dir, (dir.path / "sub").string());
  EXPECT_EQ(b.list->start_dir, dir.path.string());
  EXPECT_EQ(b.settings.file_spec, "*.wav");
  EXPECT_EQ(take_all(*b.list), (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(fs::current_path(), dir.path);
}

// "*.*" also matches "x", which has no dot, as DOS patterns do. The hidden file and the inner
// directory are left out.
TEST(BuildFileList, ADirectoryOnItsOwnSearchesEveryPlainFile) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  fs::create_directories("data/inner");
  touch("data/x");
  touch("data/y.dat");
  touch("data/.hidden");
  Built b = build("data");
  EXPECT_EQ(b.settings.file_spec, "*.*");
  EXPECT_EQ(take_all(*b.list), (std::vector<std::string>{"x", "y.dat"}));
}

// s2 shows that "*.*" needs no dot here either, and file.dat is dropped because it is no
// directory.
TEST(BuildFileList, DirectoryModeListsOnlyDirectories) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  fs::create_directory("s1.dir");
  fs::create_directory("s2");
  touch("file.dat");
  Built b = build("*.*", "rec.dat");
  EXPECT_EQ(take_all(*b.list), (std::vector<std::string>{"s1.dir", "s2"}));
}

// Each input is known by device and inode with its place, past the 64th
// too: a link to an input stands for it, and a place already taken is gone.
TEST(BuildFileList, EveryInputIsFoundByWhatItIsAtItsPlace) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  for (int i = 0; i < 70; ++i) touch(numbered(i));
  fs::create_hard_link(numbered(68), "link.wav");
  fs::create_directory("s1.dir");
  touch("s1.dir/rec.dat");
  Built b = build("*.dat");
  const platform::FileStamp late = platform::file_stamp("link.wav");
  // The last argument is the first position still to come. Position 68 counts from 0 and so lies
  // in the list file, and searching from 68 still finds it while 69 does not.
  EXPECT_EQ(host::listed_position(*b.list, late, 0), 68);
  EXPECT_EQ(host::listed_position(*b.list, late, 68), 68);
  EXPECT_EQ(host::listed_position(*b.list, late, 69), -1) << "its turn has passed";
  EXPECT_EQ(host::listed_position(*b.list, platform::file_stamp(numbered(3)), 1), 3);
  // The directory s1.dir does not match "*.dat" and is not searched, so the file inside is no
  // input.
  EXPECT_EQ(host::listed_position(*b.list, platform::file_stamp("s1.dir/rec.dat"), 0), -1);
  EXPECT_EQ(host::listed_position(*b.list, platform::file_stamp("missing"), 0), -1);
  host::close_file_list(*b.list);

  Built directories = build("*.dir", "rec.dat");
  EXPECT_EQ(host::listed_position(*directories.list, platform::file_stamp("s1.dir/rec.dat"), 0), 0)
      << "in directory mode the input is the named file inside";
}

// An empty result is no error, and the search directory is still filled in.
TEST(BuildFileList, NoMatchLeavesAnEmptyList) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  Built b = build("*.wav");
  EXPECT_EQ(b.list->file_count, 0);
  EXPECT_EQ(b.list->search_dir, dir.path.string());
}

TEST(BuildFileList, ADirectoryThatCannotBeEnteredIsARunTimeError) {
  TempDir dir;
  ScopedCwd cwd(dir.path);
  host::FileList list;
  host::RunSettings settings;
  settings.file_spec = "missing/*.wav";
  try {
    host::build_file_list(list, settings);
    FAIL() << "no error";
  } catch (const platform::RunTimeError& error) {
    EXPECT_EQ(error.code, ENOENT);
  }
}

}  // namespace
