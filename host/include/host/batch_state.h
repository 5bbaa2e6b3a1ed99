#pragma once
// Run-wide state of the batch loop, kept from file to file.

#include <csignal>
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "platform/signals.h"

namespace host {

inline constexpr int max_answers = 16;

struct BatchState {
  std::int16_t file_index = 0;     // names taken from the list; file_count + 1 ends the batch
  std::int64_t file_number = 0;    // files started so far, for the progress prefix
  volatile std::sig_atomic_t break_flag = 0;  // the signal of the first break (SIGINT, SIGTERM, SIGHUP); 0: none
  platform::BreakSignals* break_signals = nullptr;  // while the batch runs: where breaks are taken from
  std::string input_name;          // input of the current file
  std::string output_name;         // output of the current file
  std::int16_t answer_count = 0;   // remembered "DOUBLE:" answers, kept for the whole batch
  std::string answers[max_answers + 1];  // indexed 1 to 16
  int dos_error = 0;               // errno of the last failed start; 0 when it started
  std::uint16_t exit_code = 0;     // termination type in the high byte, status or signal in the low
  bool hint_given = false;         // the quoting hint is written once per run
  std::int64_t failed_files = 0;   // files whose run failed; any makes the exit status 1
  // Files this run wrote, by device and inode: its own outputs and those of the
  // names it handed a filter. None is written twice in one batch.
  std::set<std::pair<std::uint64_t, std::uint64_t>> written_files;
  bool unanswered = false;         // stdin ended at a question: the batch stops after this file, status 2
};

}  // namespace host
