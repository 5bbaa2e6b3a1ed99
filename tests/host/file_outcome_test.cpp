/*
 * Checks how the runner's two result numbers are turned into a FileOutcome by record_child_end,
 * when ended_well accepts that outcome, and how error codes and failure reasons are recorded.
 */
#include "host/file_outcome.h"

#include <gtest/gtest.h>

namespace {

// The runner's result read back as facts, and which of them count as ending well.
TEST(FileOutcome, ChildEndsReadAsFacts) {
  struct Case {
    const char* what;
    int dos_error;
    std::uint16_t exit_code;
    bool started, exited;
    int status, signal;
    bool well;
  };
  // A high byte of 0 means a normal exit with the status in the low byte. A high byte of 1 or 2
  // means a signal: 0x020B gives signal 11. With a start error the child never ran, so exit code 0
  // is no success.
  const Case cases[] = {
      {"exit 0", 0, 0x0000, true, true, 0, 0, true},
      {"exit 1", 0, 0x0001, true, true, 1, 0, false},
      {"SIGINT", 0, 0x0102, true, false, 0, 2, false},
      {"SIGSEGV", 0, 0x020B, true, false, 0, 11, false},
      {"SIGKILL", 0, 0x0209, true, false, 0, 9, false},
      {"no such program", 2, 0x0000, false, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    host::FileOutcome outcome;
    host::record_child_end(outcome, c.dos_error, c.exit_code);
    EXPECT_EQ(outcome.started, c.started) << c.what;
    EXPECT_EQ(outcome.start_errno, c.dos_error) << c.what;
    EXPECT_EQ(outcome.exited, c.exited) << c.what;
    EXPECT_EQ(outcome.exit_status, c.status) << c.what;
    EXPECT_EQ(outcome.signal, c.signal) << c.what;
    EXPECT_EQ(host::ended_well(outcome), c.well) << c.what;
  }
  // Exit status 0 is not enough: a reported error or a break also spoils the outcome.
  host::FileOutcome reported;
  host::record_child_end(reported, 0, 0);
  reported.error_reported = true;
  EXPECT_FALSE(host::ended_well(reported));
  host::FileOutcome broken;
  host::record_child_end(broken, 0, 0);
  broken.break_arrived = true;
  EXPECT_FALSE(host::ended_well(broken));
}

// A missing or unreadable code gives 0. The first reason stays, since later failures may only
// follow from it.
TEST(FileOutcome, ReportedCodeAndFirstReason) {
  EXPECT_EQ(host::reported_error_code(" code = 101 addr = 0000:0000"), 101);
  EXPECT_EQ(host::reported_error_code("disk trouble"), 0);
  EXPECT_EQ(host::reported_error_code(" code = x"), 0);
  host::FileOutcome outcome;
  host::fail_file(outcome, "first");
  host::fail_file(outcome, "second");
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.reason, "first");
}

}  // namespace
