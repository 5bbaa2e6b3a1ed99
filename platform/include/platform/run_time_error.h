#pragma once
// Run-time errors of unguarded file and directory operations.
//
// An operation that is not guarded and fails throws RunTimeError. A program's
// main catches it, writes "program: operation: path: message" on stderr and
// ends with `code` as its exit status (the errno, or 101 for a full disk).
// Tests catch the exception instead of watching the process die.

#include <exception>
#include <string>
#include <string_view>

namespace platform {

// Exit code of a write that stored fewer bytes than asked, or failed with ENOSPC.
inline constexpr int disk_full_code = 101;

struct RunTimeError : std::exception {
  std::string operation;  // "open", "write", "chdir", ...
  std::string path;       // the file or directory concerned
  int code = 0;           // errno, or disk_full_code
  std::string text;       // "operation: path: message", kept for what()

  RunTimeError(std::string_view op, std::string_view file, int error_code);
  const char* what() const noexcept override { return text.c_str(); }
};

// Throws RunTimeError for `operation` on `path`; an ENOSPC code becomes 101.
[[noreturn]] void raise_run_time_error(std::string_view operation, std::string_view path, int error_code);

// The system's message for a code; 101 reads "disk full".
std::string error_message(int code);

// Writes "program: operation: path: message" on `fd` and answers the exit code.
int report_run_time_error(std::string_view program, const RunTimeError& error, int fd = 2);

}  // namespace platform
