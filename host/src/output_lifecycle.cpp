#include "host/output_lifecycle.h"

#include <optional>

#include "host/streaming.h"
#include "platform/files.h"

namespace host {

namespace {

void note_written(BatchState& batch, const platform::FileStamp& stamp) {
  if (stamp.exists) batch.written_files.insert({stamp.device, stamp.inode});
}

// The moved-aside original goes only once the file under its name is as safe
// on disk as the original was: data, then the directory entries.
void replace_original(HostContext& context) {
  FileState& file = context.file;
  platform::copy_attributes(file.temp_name, file.moved_from);
  if (context.settings.sync_replacements) {
    platform::sync_file_data(file.moved_from);
    platform::sync_directory_of(file.moved_from);
  }
  platform::try_remove(file.temp_name);
}

}  // namespace

void settle_output(HostContext& context, bool succeeded) {
  FileState& file = context.file;
  BatchState& batch = context.batch;
  // An output that cannot be completed (a full disk) fails the file, and its
  // error waits until the original has its name back.
  std::optional<platform::RunTimeError> unfinished;
  try {
    // A failed stream keeps what it has, with a header that says so: no frame is invented.
    if (!succeeded && context.output.isOpen) waveout::FinishWrittenFrames(context.output);
    complete_files(context);
  } catch (const platform::RunTimeError& error) {
    unfinished = error;
    succeeded = false;
  }

  if (file.temp_in_use) {
    file.temp_in_use = false;
    if (succeeded && platform::is_regular_file(file.moved_from)) {
      replace_original(context);
    } else {
      // The original takes its name back, over whatever the run left there.
      platform::rename_file(file.temp_name, file.moved_from);
      if (unfinished) throw *unfinished;
      return;
    }
  }
  if (file.output_created) note_written(batch, platform::file_stamp(batch.output_name));
  for (const FileState::HandedName& handed : file.handed_names) {
    platform::FileStamp now = platform::file_stamp(handed.name);
    if (now != handed.before) note_written(batch, now);
  }
  // A half-written output is not left behind after a break, or when nobody
  // could answer a question. A file the filter was told to write but had not
  // touched yet is an earlier one, and stays; so does a device or a fifo.
  bool written = file.output_created ||
                 (file.output_started && platform::file_stamp(batch.output_name) != file.output_before);
  bool stopped = batch.break_flag != 0 || batch.unanswered;
  if (stopped && written && !platform::same_file(batch.output_name, batch.input_name) &&
      !platform::is_special_file(batch.output_name)) {
    platform::try_remove(batch.output_name);
  }
  if (unfinished) throw *unfinished;
}

namespace {

// The listed name of the input at `position`, where the table holds it.
std::string listed_name(const HostContext& context, std::int64_t position, std::string_view fallback) {
  if (position >= context.files.file_count || position >= table_names) return std::string(fallback);
  std::string name = context.files.name_table[position];
  if (!context.settings.dir_input_name.empty()) name += "/" + context.settings.dir_input_name;
  return name;
}

}  // namespace

bool refuse_rewrite(HostContext& context, std::string_view name) {
  platform::FileStamp stamp = platform::file_stamp(name);
  if (!stamp.exists) return false;
  const std::string& input = context.batch.input_name;
  if (context.batch.written_files.contains({stamp.device, stamp.inode})) {
    fail_file(context.file.outcome, std::string(name) + " was written by this run already; " + input + " skipped");
  } else {
    // An input whose turn has not come would be lost before it is read. The
    // file being read itself is converted in place: it is moved aside first.
    std::int64_t pending = listed_position(context.files, stamp, context.batch.file_number);
    if (pending < 0 || replaces_input(context, name)) return false;
    fail_file(context.file.outcome, input + ": output " + std::string(name) + " would replace " +
                                        listed_name(context, pending, name) + ", which this batch has yet to read");
  }
  finish_conversation(context);
  context.file.channel.reply.clear();
  return true;
}

void note_handed_name(HostContext& context, std::string_view name) {
  FileState& file = context.file;
  for (const FileState::HandedName& known : file.handed_names) {
    if (known.name == name) return;
  }
  file.handed_names.push_back({std::string(name), platform::file_stamp(name)});
}

bool replaces_input(const HostContext& context, std::string_view name) {
  const FileState& file = context.file;
  if (platform::is_open(context.input.file)) {
    if (platform::names_open_file(name, context.input.file)) return true;
  } else if (platform::same_file(name, reading_name(context))) {
    return true;
  }
  return file.temp_in_use && platform::same_file(name, file.temp_name);
}

}  // namespace host
