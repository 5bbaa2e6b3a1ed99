#include "host/batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ScopedCwd;
using testing_support::TempDir;

// The names one listed entry gets, searched in the starting directory or in
// "sub", with "/D", "/X" and directory mode. "<top>" stands for the starting
// directory's full path.
struct NameCase {
  const char* what;
  bool in_sub;
  bool full_output;
  bool swap;
  const char* dir_input;
  const char* listed;
  const char* input;
  const char* output;
};

std::string expand(std::string text, const std::string& top) {
  if (text.starts_with("<top>")) text.replace(0, 5, top);
  return text;
}

TEST(FormFileNames, InputAndOutputOfAListedName) {
  const NameCase cases[] = {
      {"here", false, false, false, "", "a.dat", "a.dat", "a.dat"},
      // Searched here, the output already lies in the search directory: the two
      // names stay equal, so an output under the input's name is seen as one.
      {"here /D", false, true, false, "", "a.dat", "a.dat", "a.dat"},
      {"here /X", false, false, true, "", "a.dat", "a.dat", "a.dat"},
      {"sub", true, false, false, "", "a.dat", "<top>/sub/a.dat", "a.dat"},
      {"sub /D", true, true, false, "", "a.dat", "<top>/sub/a.dat", "<top>/sub/a.dat"},
      {"sub /X", true, false, true, "", "a.dat", "a.dat", "<top>/sub/a.dat"},
      {"dirs here", false, false, false, "rec.dat", "s1.x", "<top>/s1.x/rec.dat", "s1x"},
      {"dirs sub", true, false, false, "rec.dat", "s1.x", "<top>/sub/s1.x/rec.dat", "s1x"},
      {"dirs sub /D", true, true, false, "rec.dat", "s1.x", "<top>/sub/s1.x/rec.dat", "<top>/sub/s1x"},
  };
  TempDir dir;
  const std::string top = fs::canonical(dir.path).string();
  fs::create_directories(dir.path / "s1.x");
  fs::create_directories(dir.path / "sub/s1.x");
  ScopedCwd cwd(top);
  for (const NameCase& c : cases) {
    host_testing::Host host;
    host->files.start_dir = top;
    host->files.search_dir = c.in_sub ? top + "/sub" : top;
    host->settings.full_output_path = c.full_output;
    host->settings.swap_names = c.swap;
    host->settings.dir_input_name = c.dir_input;
    host::form_file_names(*host, c.listed);
    EXPECT_EQ(host->batch.input_name, expand(c.input, top)) << c.what;
    EXPECT_EQ(host->batch.output_name, expand(c.output, top)) << c.what;
    EXPECT_EQ(fs::current_path(), fs::path(top)) << c.what;
  }
}

TEST(ChildWords, ADosProgramNamedHereStartsHereAndOtherWordsAsSettled) {
  struct Case {
    const char* program;
    bool direct;
    const char* started;
  } cases[] = {
      {"here.exe", true, "./here.exe"},         // found in the current directory, not on PATH
      {"here.com", true, "./here.com"},
      {"sub/f.exe", true, "sub/f.exe"},         // a path already
      {"/opt/bin/f.exe", true, "/opt/bin/f.exe"},
      {"filter", true, "filter"},               // a plain command, looked up on PATH
      {"F.EXE", true, "F.EXE"},                 // capitals: no program ending
      {"/bin/sh", false, "/bin/sh"},
  };
  for (const Case& c : cases) {
    host::RunSettings settings;
    settings.program = c.program;
    settings.program_direct = c.direct;
    settings.program_words = {"-v"};
    EXPECT_EQ(host::child_words(settings), (std::vector<std::string>{c.started, "-v"})) << c.program;
  }
}

}  // namespace
