#include "host/batch.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/paths.h"
#include "filterserver/interceptor.h"
#include "host/commands.h"
#include "host/output_lifecycle.h"
#include "host/streaming.h"
#include "platform/child.h"
#include "platform/signals.h"

namespace host {

void form_file_names(HostContext& context, const std::string& listed_name) {
  BatchState& batch = context.batch;
  const RunSettings& settings = context.settings;
  const FileList& files = context.files;
  bool directory_mode = !settings.dir_input_name.empty();
  batch.input_name = listed_name;
  batch.output_name = listed_name;
  if (directory_mode) std::erase(batch.output_name, '.');  // the listed directory s1.dir gives s1dir

  bool elsewhere = files.search_dir != files.start_dir;
  if (elsewhere) platform::change_dir(files.search_dir);
  if (directory_mode) {
    // The input is the named file inside the listed directory, also when the
    // search was made in the starting directory.
    platform::change_dir(listed_name);
    batch.input_name = common::full_path(settings.dir_input_name);
    platform::change_dir(files.search_dir);
  } else if (elsewhere) {
    batch.input_name = common::full_path(batch.input_name);
  }
  // Searched here, the output lies in the search directory already; a full
  // path beside a bare input name would hide that the output takes its name.
  if (elsewhere && settings.full_output_path) batch.output_name = common::full_path(batch.output_name);
  if (elsewhere || directory_mode) platform::change_dir(files.start_dir);
  if (settings.swap_names) std::swap(batch.input_name, batch.output_name);
}

namespace {

std::string right_aligned(long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%*ld", width, value);
  return text;
}

std::string extension_of(std::string_view name) {
  std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(name.substr(dot));
}

// An unquoted pattern makes the shell hand lotrun the matching names, and the
// second of them becomes the program. Said when the program word looks like
// one of them: a directory, an existing file that is not executable, or one
// with the pattern's own extension.
void quoting_hint(HostContext& context) {
  BatchState& batch = context.batch;
  const RunSettings& settings = context.settings;
  if (batch.hint_given || !settings.verbose) return;
  const std::string& word = settings.program_typed;
  if (word.empty()) return;
  bool directory = platform::is_directory(word);  // a pattern that matched directories ("/F:")
  if (!directory && !platform::is_regular_file(word)) return;
  bool not_executable = directory || ::access(word.c_str(), X_OK) != 0;
  std::string extension = extension_of(settings.file_spec);
  bool like_the_pattern = !extension.empty() && extension.find_first_of("*?[") == std::string::npos &&
                          extension_of(word) == extension;
  if (!not_executable && !like_the_pattern) return;
  batch.hint_given = true;
  platform::console_line(context.console,
                         "----Quote the file pattern, as in '*.dat': unquoted, the shell expands it and the "
                         "second file name becomes the program to run");
}

// The filter's hooks, catching a run-time error inside a served call: the
// conversation ends and the error waits for the batch loop's clean-up.
struct GuardedServer {
  HostContext* context = nullptr;
  filterserver::ServerHooks inner;
};

void guarded_command(void* data, filterserver::InterceptorState& state, std::string_view text) {
  auto& server = *static_cast<GuardedServer*>(data);
  try {
    server.inner.command(server.inner.context, state, text);
  } catch (const platform::RunTimeError& error) {
    server.context->pending_error = error;
    state.mode = filterserver::InterceptMode::Finished;
  }
}

std::size_t guarded_input(void* data, filterserver::InterceptorState& state, std::byte* destination,
                          std::size_t capacity) {
  auto& server = *static_cast<GuardedServer*>(data);
  try {
    return server.inner.deliver_input(server.inner.context, state, destination, capacity);
  } catch (const platform::RunTimeError& error) {
    server.context->pending_error = error;
    state.mode = filterserver::InterceptMode::Finished;
    return 0;
  }
}

void guarded_output(void* data, filterserver::InterceptorState& state, const std::byte* source, std::size_t count) {
  auto& server = *static_cast<GuardedServer*>(data);
  try {
    server.inner.store_output(server.inner.context, state, source, count);
  } catch (const platform::RunTimeError& error) {
    server.context->pending_error = error;
    state.mode = filterserver::InterceptMode::Finished;
  }
}

}  // namespace

std::string run_end_reason(const RunSettings& settings, const FileOutcome& outcome, std::string_view file) {
  const std::string& word = settings.program_typed;
  const std::string on = " on " + std::string(file);
  if (!outcome.started) {
    std::string head = std::string(file) + ": ";
    if (outcome.start_errno != ENOENT) {
      return head + "cannot start " + word + ": " + std::strerror(outcome.start_errno);
    }
    if (dos_program_word(word)) {
      return head + "program not found: " + word + " (looked here and in the toolset's directory)";
    }
    if (word.find('/') == std::string::npos) {
      return head + "program not found: " + word + " (searched PATH and the toolset's directory)";
    }
    if (platform::is_regular_file(word)) {
      return head + "cannot start " + word + ": the interpreter that its first line names is missing";
    }
    return head + "program not found: " + word;
  }
  if (outcome.signal != 0) {
    const char* name = ::sigabbrev_np(outcome.signal);
    return word + " killed by " + (name != nullptr ? "SIG" + std::string(name) : std::to_string(outcome.signal)) +
           on;
  }
  if (outcome.exit_status != 0) {
    std::string reason = word + " ended with status " + std::to_string(outcome.exit_status);
    if (!settings.program_direct && outcome.exit_status == 127) reason += " (the shell found no such command)";
    if (!settings.program_direct && outcome.exit_status == 126) reason += " (the shell could not run it)";
    return reason + on;
  }
  if (outcome.error_reported) {
    if (outcome.reported_code != 0) return word + " reported error " + std::to_string(outcome.reported_code) + on;
    return word + " reported an error" + on;
  }
  return {};
}

std::vector<std::string> child_words(const RunSettings& settings) {
  std::vector<std::string> words{settings.program};
  if (settings.program_direct && dos_program_word(settings.program) &&
      settings.program.find('/') == std::string::npos) {
    words.front() = "./" + settings.program;
  }
  words.insert(words.end(), settings.program_words.begin(), settings.program_words.end());
  return words;
}

namespace {

// Runs the filter once for every listed name until the names are used up or
// a break comes; a run-time error inside a served call ends it after the
// file's clean-up.
void run_files(HostContext& context, const platform::ChildProgram& program, const filterserver::ServerHooks& hooks,
               platform::TransferBuffer& transfer) {
  BatchState& batch = context.batch;
  FileList& files = context.files;
  for (;;) {
    // A break that came between two files stops the batch before the next.
    if (batch.break_signals != nullptr) platform::take_breaks(*batch.break_signals);
    if (batch.break_flag != 0 || batch.file_index >= files.file_count) break;
    std::string listed = next_file_name(files, batch.file_index);
    if (batch.file_index > files.file_count) break;
    form_file_names(context, listed);
    reset_file_state(context.file);
    ++batch.file_number;

    filterserver::InterceptorBinding binding{&context.file.channel, &hooks};
    platform::ChildResult result;
    try {
      result = platform::run_child(program, filterserver::channel_hooks(binding), transfer);
    } catch (...) {
      // The runner itself failed (it has ended the filter): the file is still
      // cleaned up, its original back under its name, before the error goes on.
      try {
        settle_output(context, false);
      } catch (...) {
      }
      throw;
    }
    batch.dos_error = result.dos_error;
    batch.exit_code = result.exit_code;
    if (batch.dos_error != 0) {
      verbose_line(context, "------------DOS error     = " + right_aligned(batch.dos_error, 2));
    } else if (batch.exit_code != 0) {
      verbose_line(context, "------------DOS exit code = " + right_aligned(batch.exit_code, 6));
    }

    FileOutcome& outcome = context.file.outcome;
    record_child_end(outcome, batch.dos_error, batch.exit_code);
    outcome.error_reported = outcome.error_reported || context.file.error_reported;
    outcome.break_arrived = batch.break_flag != 0;
    outcome.input_ended = context.file.input_ended;
    if (result.denied_error != 0) {
      fail_file(outcome, batch.input_name + ": the filter's memory cannot be read (" +
                             platform::error_message(result.denied_error) + "), so its calls could not be served");
    }
    // Processes the filter left running that were killed amid the transfer of
    // samples had not done the work, whatever the filter's own status.
    if (result.killed && !outcome.break_arrived &&
        context.file.channel.mode == filterserver::InterceptMode::Binary) {
      fail_file(outcome, batch.input_name + ": the transfer of samples had not ended when the processes the filter "
                                            "left running were ended");
    }
    bool succeeded = ended_well(outcome) && !outcome.failed && !batch.unanswered && !context.pending_error &&
                     result.denied_error == 0;
    if (result.killed) {
      char grace[32];
      std::snprintf(grace, sizeof grace, "%g s", program.grace_ms / 1000.0);
      platform::console_error(context.console, "lotrun",
                              batch.input_name + ": " +
                                  (outcome.break_arrived
                                       ? "the filter had not ended " + std::string(grace) + " after the break and was killed"
                                       : "processes the filter left running were ended after " + std::string(grace)));
    }
    // A break or an unanswerable question is the batch's end, not this file's fault.
    if (!outcome.break_arrived && !batch.unanswered) {
      std::string reason = run_end_reason(context.settings, outcome, batch.input_name);
      if (!reason.empty()) fail_file(outcome, reason);
    }
    if (outcome.failed) {
      ++batch.failed_files;
      platform::console_error(context.console, "lotrun", outcome.reason);
      if (!outcome.started || !outcome.exited || outcome.exit_status != 0) quoting_hint(context);
    }
    try {
      settle_output(context, succeeded);
    } catch (const platform::RunTimeError& error) {
      if (!context.pending_error) context.pending_error = error;
    }
    // A full disk that the filter reported ends the batch as lotrun's own does:
    // every later file would meet it too.
    if (!context.pending_error && outcome.reported_code == platform::disk_full_code) {
      context.pending_error = platform::RunTimeError("filter's write", batch.input_name, platform::disk_full_code);
    }
    if (context.pending_error) throw *context.pending_error;
  }
}

}  // namespace

int run_batch(HostContext& context) {
  RunSettings& settings = context.settings;
  BatchState& batch = context.batch;
  FileList& files = context.files;
  if (settings.program.empty()) return 0;
  std::string reason;
  if (!platform::interception_available(reason)) {
    std::string line = "lotrun: " + reason + "\n";
    (void)!::write(2, line.data(), line.size());
    return 1;
  }
  const std::string typed_pattern = settings.file_spec;
  build_file_list(files, settings);
  if (files.file_count == 0) {
    std::string dir = files.search_dir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    verbose_line(context, "----" + dir + settings.file_spec + " matches no files");
    // An empty directory is no failure of the batch.
    const char* what = settings.dir_input_name.empty() ? "no file" : "no directory";
    platform::console_error(context.console, "lotrun", std::string(what) + " matches '" + typed_pattern + "'");
    return 0;
  }
  verbose_line(context, "--->" + settings.program + " " + settings.program_args);
  if (settings.default_resolution > 0) {
    verbose_line(context, "----Default resolution " + std::to_string(settings.default_resolution) + " bits");
  }
  verbose_line(context, "----Press ctrl-Break key to terminate");

  batch.answer_count = 0;
  batch.file_index = 0;
  batch.break_flag = 0;
  platform::BreakSignals signals;
  platform::install_break_handler(signals, &batch.break_flag);
  batch.break_signals = &signals;

  platform::ChildProgram program;
  program.words = child_words(settings);
  program.channel_in = context.console.in_fd;
  program.channel_out = context.console.out_fd;
  program.breaks = &signals;
  auto transfer = std::make_unique_for_overwrite<platform::TransferBuffer>();  // written before it is read
  GuardedServer server;
  server.context = &context;
  server.inner = server_hooks(context);
  filterserver::ServerHooks hooks;
  hooks.context = &server;
  hooks.command = guarded_command;
  hooks.deliver_input = guarded_input;
  hooks.store_output = guarded_output;

  context.file.channel.monitor = settings.monitor;
  context.file.channel.console = &context.console;
  context.file.channel.break_flag = &batch.break_flag;
  try {
    run_files(context, program, hooks, *transfer);
  } catch (...) {
    // The run ends with its error; its list file and its signal handlers go first.
    try {
      close_file_list(files);
    } catch (...) {
    }
    platform::restore_break_handler(signals);
    batch.break_signals = nullptr;
    throw;
  }
  close_file_list(files);
  platform::restore_break_handler(signals);
  batch.break_signals = nullptr;
  if (batch.break_flag != 0) verbose_line(context, "Terminated by ctrl-Break/ctrl-C");
  if (batch.unanswered) return 2;
  if (batch.break_flag != 0) return 128 + batch.break_flag;
  return batch.failed_files > 0 ? 1 : 0;
}

}  // namespace host
