#pragma once
// lotrun's main sequence: the file list, then the filter once for every name,
// each run served through the interceptor, and the clean-up after each run
// and after the batch.

#include <string>
#include <string_view>
#include <vector>

#include "host/host_context.h"

namespace host {

// Runs the batch of context.settings (already parsed); the console lines go to
// context.console, a reason for every failed file to its stderr. Answers the
// program's exit status: 0 when every file ended well (or none matched), 1
// when any failed or this kernel cannot serve a filter's calls, 2 when stdin
// could not answer a question, 128 + the signal after a break. File errors
// are run-time errors (platform::RunTimeError).
int run_batch(HostContext& context);

// Why the filter's run on `file` failed, from how it ended: the start error
// with the system's words, the exit status, the signal by name or the error
// report. Empty when it ended well.
std::string run_end_reason(const RunSettings& settings, const FileOutcome& outcome, std::string_view file);

// The program's words as they are started: a program word of the current
// directory without a "/" becomes "./word", so that it is not looked up on PATH.
std::vector<std::string> child_words(const RunSettings& settings);

// The names of one file: input and output, from a listed name.
void form_file_names(HostContext& context, const std::string& listed_name);

}  // namespace host
