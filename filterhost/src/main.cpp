// filterhost: runs a filter and answers it from a script, in place of the
// interactive analysis host (usage and script format: README.md).

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "common/key_value.h"
#include "filterhost/script_host.h"
#include "platform/child.h"
#include "platform/files.h"
#include "platform/run_time_error.h"

namespace {

constexpr const char* usage =
    "usage: filterhost [--script FILE] [--input RAW] [--channels N] [--output RAW] [--log FILE|-]\n"
    "                  [--] PROGRAM [ARGUMENTS...]\n"
    "       filterhost --help | --version\n";

// The file size only sets the first buffer. A read that fills the buffer does not show where the
// data ends, so the loop enlarges it and reads on until a read falls short. A 100-byte file costs
// one more read, which gets 0 bytes; a size of 0 starts with 65536 bytes and goes on with 131072.
std::string read_whole_file(const std::string& name) {
  platform::File file;
  platform::open_read(file, name);
  std::string text(platform::file_size(file), '\0');
  std::size_t done = platform::read_bytes(file, text.data(), text.size());
  // A fifo or a device ("--input <(sox ...)") gives no size: read on to its end.
  while (done == text.size()) {
    text.resize(std::max<std::size_t>(2 * text.size(), 65536));
    const std::size_t got = platform::read_bytes(file, text.data() + done, text.size() - done);
    done += got;
    if (got == 0) break;
  }
  // Cuts off the zero bytes at the end of the buffer that no read has filled.
  text.resize(done);
  platform::close_file(file);
  return text;
}

// The name "-" means standard error rather than standard output, because handle 1 carries what the
// filter writes for itself.
void write_whole_file(const std::string& name, const std::string& text) {
  if (name == "-") {
    [[maybe_unused]] ssize_t n = ::write(2, text.data(), text.size());
    return;
  }
  platform::File file;
  platform::create_file(file, name);
  platform::write_bytes(file, text.data(), text.size());
  platform::close_file(file);
}

// Returns 2, so that a caller can report and leave in one statement.
int fail(const std::string& message) {
  std::string line = "filterhost: " + message + "\n";
  [[maybe_unused]] ssize_t n = ::write(2, line.data(), line.size());
  return 2;
}

// Options end at "--" or at the first word without two leading dashes; from there on the words
// belong to the filter. The command line and the input are checked before the filter starts, and
// the log is written after it has ended.
int run(int argc, char** argv) {
  filterhost::ScriptHost host;
  std::string log_name;
  std::string log;
  std::string input_name;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view word = argv[i];
    // Takes the next word whatever it looks like, so "--log -" works. It moves the loop's own i,
    // so the value is not read again as an option.
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string text;
    if (word == "--help" || word == "--version") {
      std::string answer = word == "--help" ? usage : "filterhost " FILTERHOST_VERSION "\n";
      [[maybe_unused]] ssize_t n = ::write(1, answer.data(), answer.size());
      return 0;
    } else if (word == "--") {
      ++i;
      break;
    } else if (word == "--script") {
      if (!value(text)) return fail(std::string("--script needs a file\n") + usage);
      std::string error;
      // parse_script appends, so a second --script adds its lines after those of the first.
      if (!filterhost::parse_script(read_whole_file(text), host.settings.script, error))
        return fail(text + ": " + error);
    } else if (word == "--input") {
      if (!value(text)) return fail(std::string("--input needs a file\n") + usage);
      input_name = text;
      std::string bytes = read_whole_file(text);
      host.settings.input.resize(bytes.size());
      std::memcpy(host.settings.input.data(), bytes.data(), bytes.size());
    } else if (word == "--channels") {
      std::int32_t n = 0;
      // The lower limit also keeps frame_bytes below from being 0, which the remainder would
      // divide by.
      if (!value(text) || !common::parse_integer(text, n) || n < 1 || n > 16)
        return fail("--channels needs a count of 1 to 16");
      host.settings.input_channels = n;
    } else if (word == "--output") {
      if (!value(host.settings.output_name)) return fail(std::string("--output needs a file\n") + usage);
    } else if (word == "--log") {
      if (!value(log_name)) return fail(std::string("--log needs a file or -\n") + usage);
      // The host appends to this local string through the pointer, so it must live until the
      // filter has ended.
      host.settings.log = &log;
    } else if (word.starts_with("--")) {
      return fail("unknown option " + std::string(word) + "\n" + usage);
    } else {
      break;
    }
  }
  if (i >= argc) return fail(std::string("no program to run\n") + usage);
  // Only whole frames are served: the bytes of a cut last frame are said to be left out.
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(host.settings.input_channels);
  // Checked only after the options, since --channels may follow --input. With 2 channels a frame
  // is 4 bytes, so 10 bytes of input leave 2 over.
  if (const std::size_t rest = host.settings.input.size() % frame_bytes; rest != 0) {
    const std::string line = "filterhost: " + input_name + ": warning: the last " + std::to_string(rest) +
                             " bytes are no whole frame of " + std::to_string(host.settings.input_channels) +
                             " words, and are not served\n";
    [[maybe_unused]] ssize_t n = ::write(2, line.data(), line.size());
  }
  // The output is created as the transfer begins: over the input, a filter that
  // fails on the way would leave the recording cut to what it wrote.
  if (!input_name.empty() && !host.settings.output_name.empty() &&
      platform::same_file(input_name, host.settings.output_name))
    return fail("--output " + host.settings.output_name + " is the --input file; give the output another name");

  std::string reason;
  if (!platform::interception_available(reason)) return fail(reason);
  platform::open_missing_standard_fds();
  platform::give_stdout_an_open_file_of_its_own();

  platform::ChildProgram program;
  // The first word is the program's name and the rest are its arguments; filterhost's own options
  // are not passed on.
  program.words.assign(argv + i, argv + argc);
  platform::ChannelHooks hooks = filterhost::channel_hooks(host);
  // Static storage keeps the buffer off the stack.
  static platform::TransferBuffer buffer;
  platform::ChildResult result = platform::run_child(program, hooks, buffer);
  // A filter may end without the zero-length write that closes its output.
  filterhost::finish_host(host);

  int status;
  // The statuses 127 and 128 plus the signal follow the custom of the shells. A high byte other
  // than 0 marks a signal, whose number is in the low byte: 0x0109 gives "signal 9" and status
  // 137, while 0x0003 gives "exit 3" and status 3.
  if (result.dos_error != 0) {
    log += "start failed: " + platform::error_message(result.dos_error) + "\n";
    status = 127;
  } else if ((result.exit_code >> 8) == 0) {
    log += "exit " + std::to_string(result.exit_code & 0xFF) + "\n";
    status = result.exit_code & 0xFF;
  } else {
    log += "signal " + std::to_string(result.exit_code & 0xFF) + "\n";
    status = 128 + (result.exit_code & 0xFF);
  }
  // Comes before the returns below, so a run without its output file still leaves a log.
  if (!log_name.empty()) write_whole_file(log_name, log);
  // The 2 that fail returns is dropped here, as status is already 127.
  if (result.dos_error != 0) fail("cannot start " + program.words[0] + ": " + platform::error_message(result.dos_error));
  // The filter may end well with nothing stored: the run did not do its work.
  if (host.output_error != 0)
    return platform::report_run_time_error("filterhost",
                                           platform::RunTimeError("create", host.settings.output_name, host.output_error));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A RunTimeError thrown anywhere in run ends here, and the report's result becomes the exit
    // status.
    return run(argc, argv);
  } catch (const platform::RunTimeError& error) {
    return platform::report_run_time_error("filterhost", error);
  }
}
