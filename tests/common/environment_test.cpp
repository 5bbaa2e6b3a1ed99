/*
 * Checks the lookup of the command interpreter, the access to single environment strings and the
 * snapshot of the running process. Most tests build an Environment by hand from a list of entries
 * and an executable path, so they do not depend on the real environment; only the last one reads
 * the process itself.
 */
#include "common/environment.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using common::Environment;

TEST(ComspecPath, LastEntryWinsCutAtSemicolon) {
  struct Case {
    Environment environment;
    const char* expected;
  } cases[] = {
      {{{"PATH=/bin"}, ""}, "/bin/sh"},
      {{{"COMSPEC=/bin/bash;X"}, ""}, "/bin/bash"},
      {{{"COMSPEC=/bin/dash", "HOME=/root", "COMSPEC=/bin/bash"}, ""}, "/bin/bash"},
      {{{"COMSPEC=/bin/bash", "COMSPEC="}, ""}, "/bin/sh"},  // the last, empty, one wins
      {{{"COMSPEC=;/bin/bash"}, ""}, "/bin/sh"},
      {{{"comspec=/bin/bash"}, ""}, "/bin/sh"},              // case-sensitive
      {{{"COMSPECX=/bin/bash"}, ""}, "/bin/sh"},
  };
  for (const Case& c : cases) EXPECT_EQ(common::comspec_path(c.environment), c.expected);
}

// The path has 208 characters, well over the 127 that env_string keeps, so comspec_path must not
// take its value from a cut entry.
TEST(ComspecPath, IsAPathAndNeverCut) {
  const std::string interpreter = "/opt/" + std::string(200, 'd') + "/sh";
  Environment environment{{"COMSPEC=" + interpreter}, ""};
  EXPECT_EQ(common::comspec_path(environment), interpreter);
}

TEST(EnvString, CutsLongEntriesAndKeepsTheNextWhole) {
  Environment environment{{std::string(300, 'x'), "NEXT=1"}, ""};
  EXPECT_EQ(common::env_string(environment, 0), std::string(127, 'x'));
  EXPECT_EQ(common::env_string(environment, 1), "NEXT=1");
}

TEST(ProcessEnvironment, ReadsEnvironAndOwnExecutable) {
  ::setenv("TOOLSET_TEST_ENTRY", "a value", 1);
  // Taken after setenv, since the entry has to exist when the environment is read.
  Environment environment = common::process_environment();
  bool found = false;
  for (const std::string& entry : environment.entries) found |= entry == "TOOLSET_TEST_ENTRY=a value";
  EXPECT_TRUE(found);
  // This has to stop the test on failure, because front() on an empty string is undefined.
  ASSERT_FALSE(environment.executable_path.empty());
  EXPECT_EQ(environment.executable_path.front(), '/');
  // Ties the test to the name of its own binary or directory: renaming common_tests breaks it.
  EXPECT_NE(environment.executable_path.find("common_tests"), std::string::npos);
}

}  // namespace
