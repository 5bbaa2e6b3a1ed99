/*
 * Builds, raises and reports the error that carries a failed operation, its path and a code.
 */
#include "platform/run_time_error.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform {

std::string error_message(int code) {
  // Tested before strerror, because this code is the program's own and has its own text.
  if (code == disk_full_code) return "disk full";
  return std::strerror(code);
}

RunTimeError::RunTimeError(std::string_view op, std::string_view file, int error_code)
    : operation(op), path(file), code(error_code) {
  text = operation + ": " + path + ": " + error_message(code);
}

void raise_run_time_error(std::string_view operation, std::string_view path, int error_code) {
  // Gives a full disk one code, whether it came from errno or was found by the caller.
  if (error_code == ENOSPC) error_code = disk_full_code;
  throw RunTimeError(operation, path, error_code);
}

int report_run_time_error(std::string_view program, const RunTimeError& error, int fd) {
  std::string line(program);
  line += ": ";
  line += error.text;
  line += '\n';
  // Best effort: there is nobody to tell if stderr itself fails.
  [[maybe_unused]] ssize_t written = ::write(fd, line.data(), line.size());
  // An exit status keeps 8 bits, so a code of 256 would look like success; codes outside 1 to 255
  // become 1.
  return error.code > 0 && error.code < 256 ? error.code : 1;
}

}  // namespace platform
