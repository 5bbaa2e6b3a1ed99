#include "host/batch.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/paths.h"
#include "filterserver/interceptor.h"
#include "host/commands.h"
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

// The word that names the program as the user typed it.
std::string program_word(const RunSettings& settings) {
  if (settings.program_direct) return settings.program;
  if (settings.program_words.size() < 2) return {};
  const std::string& command = settings.program_words[1];
  return command.substr(0, command.find(' '));
}

// An unquoted pattern makes the shell hand lotrun the matching names, and the
// second of them becomes the program: say so when the program cannot run.
void quoting_hint(HostContext& context, bool start_failed) {
  BatchState& batch = context.batch;
  if (batch.hint_given || !context.settings.verbose) return;
  std::string word = program_word(context.settings);
  bool not_executable = !word.empty() && platform::is_regular_file(word) && ::access(word.c_str(), X_OK) != 0;
  if (!start_failed && !not_executable) return;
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

std::vector<std::string> child_words(const RunSettings& settings) {
  std::vector<std::string> words{settings.program};
  if (settings.program_direct && dos_program_word(settings.program) &&
      settings.program.find('/') == std::string::npos) {
    words.front() = "./" + settings.program;
  }
  words.insert(words.end(), settings.program_words.begin(), settings.program_words.end());
  return words;
}

void clean_up_after_run(HostContext& context, bool run_succeeded) {
  FileState& file = context.file;
  BatchState& batch = context.batch;
  complete_files(context);
  if (file.temp_in_use) {
    // The moved-aside original goes only when an output stands under its name
    // after a run that succeeded; otherwise it takes its name back.
    if (run_succeeded && platform::is_regular_file(file.moved_from)) {
      platform::try_remove(file.temp_name);
    } else {
      platform::try_remove(file.moved_from);
      platform::rename_file(file.temp_name, file.moved_from);
    }
    file.temp_in_use = false;
    return;
  }
  // A half-written output is not left behind after a break, or when nobody
  // could answer a question. A file the filter
  // was told to write but had not touched yet is an earlier one, and stays.
  bool written = file.output_created ||
                 (file.output_started && platform::file_stamp(batch.output_name) != file.output_before);
  bool stopped = batch.break_flag != 0 || batch.unanswered;
  if (stopped && written && batch.output_name != batch.input_name) platform::try_remove(batch.output_name);
}

namespace {

// Runs the filter once for every listed name until the names are used up or
// a break comes; a run-time error inside a served call ends it after the
// file's clean-up.
void run_files(HostContext& context, const platform::ChildProgram& program, const filterserver::ServerHooks& hooks,
               platform::TransferBuffer& transfer) {
  BatchState& batch = context.batch;
  FileList& files = context.files;
  while (batch.break_flag == 0 && batch.file_index < files.file_count) {
    std::string listed = next_file_name(files, batch.file_index);
    if (batch.file_index > files.file_count) break;
    form_file_names(context, listed);
    reset_file_state(context.file);
    ++batch.file_number;

    filterserver::InterceptorBinding binding{&context.file.channel, &hooks};
    platform::ChildResult result = platform::run_child(program, filterserver::channel_hooks(binding), transfer);
    batch.dos_error = result.dos_error;
    batch.exit_code = result.exit_code;
    if (batch.dos_error != 0) {
      verbose_line(context, "------------DOS error     = " + right_aligned(batch.dos_error, 2));
    } else if (batch.exit_code != 0) {
      verbose_line(context, "------------DOS exit code = " + right_aligned(batch.exit_code, 6));
    }
    quoting_hint(context, batch.dos_error != 0);

    FileOutcome& outcome = context.file.outcome;
    record_child_end(outcome, batch.dos_error, batch.exit_code);
    outcome.error_reported = context.file.error_reported;
    outcome.break_arrived = batch.break_flag != 0;
    outcome.input_ended = context.file.input_ended;
    bool succeeded = ended_well(outcome) && !batch.unanswered && !context.pending_error;
    try {
      clean_up_after_run(context, succeeded);
    } catch (const platform::RunTimeError& error) {
      if (!context.pending_error) context.pending_error = error;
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

  platform::ChildProgram program;
  program.words = child_words(settings);
  program.channel_in = context.console.in_fd;
  program.channel_out = context.console.out_fd;
  auto transfer = std::make_unique<platform::TransferBuffer>();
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
  } catch (const platform::RunTimeError&) {
    // The run ends with its error; its list file and its signal handlers go first.
    try {
      close_file_list(files);
    } catch (const platform::RunTimeError&) {
    }
    platform::restore_break_handler(signals);
    throw;
  }
  close_file_list(files);
  platform::restore_break_handler(signals);
  if (batch.break_flag != 0) verbose_line(context, "Terminated by ctrl-Break/ctrl-C");
  if (batch.unanswered) return 2;
  return 0;
}

}  // namespace host
