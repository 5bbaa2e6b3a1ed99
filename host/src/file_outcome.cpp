/*
 * Keeps the record of how one child run for a file went: the child's end is unpacked into status
 * or signal, an error number is read out of report text, and the first failure reason is held.
 */
#include "host/file_outcome.h"

#include <charconv>
#include <string_view>

namespace host {

bool ended_well(const FileOutcome& outcome) {
  return outcome.started && outcome.exited && outcome.exit_status == 0 && outcome.signal == 0 &&
         !outcome.error_reported && !outcome.break_arrived;
}

void record_child_end(FileOutcome& outcome, int dos_error, std::uint16_t exit_code) {
  outcome.started = dos_error == 0;
  outcome.start_errno = dos_error;
  if (!outcome.started) return;
  // High byte 0: a normal end with its status; 1 or 2: death by that signal.
  outcome.exited = (exit_code >> 8) == 0;
  // 0x0003 gives exit status 3 and signal 0; 0x0102 gives signal 2 and exit status 0.
  outcome.exit_status = outcome.exited ? (exit_code & 0xFF) : 0;
  outcome.signal = outcome.exited ? 0 : (exit_code & 0xFF);
}

int reported_error_code(std::string_view report) {
  constexpr std::string_view key = "code = ";
  std::size_t at = report.find(key);
  if (at == std::string_view::npos) return 0;
  std::string_view digits = report.substr(at + key.size());
  int code = 0;
  // from_chars skips no blanks and stops at the first non-digit, so "code = 5 at" gives 5; a
  // missing or overflowing number gives 0.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
  (void)end;
  return error == std::errc{} ? code : 0;
}

void fail_file(FileOutcome& outcome, std::string reason) {
  // Later failures leave the first reason in place.
  if (!outcome.failed) outcome.reason = std::move(reason);
  outcome.failed = true;
}

}  // namespace host
