/*
 * Fills a temporary directory with names that differ in case, kind and leading dot, searches it by
 * pattern and kind, then tries the pattern matcher alone on a table.
 */
#include "platform/dir_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace {

using platform::EntryKind;
using testing_support::TempDir;

TEST(DirSearch, PlainFilesMatchInByteOrderAndHiddenNeedADot) {
  TempDir dir;
  for (const char* name : {"b.wav", "a.wav", "B.wav", "c.WAV", ".hidden.wav", "notes.txt"})
    std::ofstream(dir.file(name)) << "x";
  std::filesystem::create_directory(dir.file("sub.wav"));
  std::filesystem::create_symlink(dir.file("a.wav"), dir.file("link.wav"));
  std::filesystem::create_symlink(dir.file("gone"), dir.file("dangling.wav"));

  using Names = std::vector<std::string>;
  // 'B' (0x42) sorts before 'a' (0x61). c.WAV fails on case, and a link counts as what it points
  // to, so dangling.wav drops out.
  EXPECT_EQ(platform::search_directory(dir.path.string(), "*.wav", EntryKind::PlainFiles),
            (Names{"B.wav", "a.wav", "b.wav", "link.wav"}));
  EXPECT_EQ(platform::search_directory(dir.path.string(), ".*", EntryKind::PlainFiles), (Names{".hidden.wav"}));
  // The six are the four listed above, c.WAV and notes.txt.
  EXPECT_EQ(platform::search_directory(dir.path.string(), "*.*", EntryKind::PlainFiles).size(), 6u);
  EXPECT_EQ(platform::search_directory(dir.path.string(), "*", EntryKind::Directories), (Names{"sub.wav"}));
}

TEST(DirSearch, Wildcards) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "noext", true}, {"*.*", ".dot", false}, {"?.dat", "a.dat", true},
      {"?.dat", "ab.dat", false}, {"*.dat", "A.DAT", false}, {"[ab]*", "b1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
