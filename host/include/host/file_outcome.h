#pragma once
// How one file's run of the filter ended, as plain facts: the batch loop fills
// it after every run, and what becomes of the output, lotrun's exit status and
// its messages on stderr are all decided from this one record.

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct FileOutcome {
  bool started = false;          // the filter program started
  int start_errno = 0;           // errno of a failed start (2: no such program); 0 when it started
  bool exited = false;           // it ended by exit(); exit_status holds the status
  int exit_status = 0;           // 0 to 255, meaningful when exited
  int signal = 0;                // the signal that killed it; 0 when none
  bool error_reported = false;   // it sent "error_cmd="
  int reported_code = 0;         // the code of that report (101: disk full); 0 when it gave none
  bool break_arrived = false;    // a break (SIGINT, SIGTERM, SIGHUP) came during the run
  bool output_finished = false;  // the filter's zero-length write finished its output
  bool input_ended = false;      // the input was read to its end
  bool failed = false;           // the file failed or was skipped; `reason` says why
  std::string reason;            // one line for stderr, without "lotrun: "
};

// The filter ended well: it started and exited with status 0, no signal, no
// error report and no break.
bool ended_well(const FileOutcome& outcome);

// Fills started, start_errno, exited, exit_status and signal from the
// runner's result (platform::ChildResult's dos_error and exit_code layout).
void record_child_end(FileOutcome& outcome, int dos_error, std::uint16_t exit_code);

// The code of an "error_cmd=" report's text (" code = 101 addr = 0000:0000"); 0 when it has none.
int reported_error_code(std::string_view report);

// Marks the file failed with its reason; the first reason stays.
void fail_file(FileOutcome& outcome, std::string reason);

}  // namespace host
