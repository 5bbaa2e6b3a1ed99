// The mode machine serving a real child through the runner.

#include "filterserver/interceptor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "temp_dir.h"

namespace {

using filterserver::InterceptMode;
using filterserver::InterceptorState;

// A minimal server that knows one query and one command. It notes each command it is handed, so a
// test can tell which writes of the child got through.
struct Recorder {
  std::vector<std::string> commands;
  static void command(void* context, InterceptorState& state, std::string_view text) {
    static_cast<Recorder*>(context)->commands.emplace_back(text);
    if (text == "NSAMP?") state.reply = "1000";
    // The hook changes the mode itself, through the state it is handed, and the interceptor goes
    // by that from the next call on.
    if (text == "terminate_batch_IO") state.mode = InterceptMode::Finished;
  }
};

struct ServedRun {
  testing_support::TempDir dir;
  Recorder recorder;
  InterceptorState state;
  std::string monitor;
  platform::Console console;

  platform::ChildResult run(std::vector<std::string> words) {
    console.captured = &monitor;
    state.monitor = true;
    state.console = &console;
    // The hooks and the binding live on this stack frame and are used through pointers, so they
    // must last until run_child returns with the child's result.
    filterserver::ServerHooks hooks;
    hooks.context = &recorder;
    hooks.command = Recorder::command;
    filterserver::InterceptorBinding binding{&state, &hooks};
    // The real channels for calls that are not served: an empty input, and a file in the temporary
    // directory.
    int channel_in = ::open("/dev/null", O_RDONLY);
    int channel_out = ::open(dir.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    platform::ChildProgram program;
    program.words = std::move(words);
    program.channel_in = channel_in;
    program.channel_out = channel_out;
    auto buffer = std::make_unique<platform::TransferBuffer>();
    platform::ChildResult result = platform::run_child(program, filterserver::channel_hooks(binding), *buffer);
    ::close(channel_in);
    ::close(channel_out);
    return result;
  }
};

TEST(ServedChild, PythonFilterQueries) {
  ServedRun r;
  platform::ChildResult result = r.run({"/usr/bin/python3", PYTHON_FILTER, "NSAMP?"});
  EXPECT_EQ(result.exit_code, 0);
  // The child sends back the reply it read, so "got=1000" proves that the bytes arrived in its own
  // memory.
  EXPECT_EQ(r.recorder.commands, (std::vector<std::string>{"NSAMP?", "got=1000"}));
  EXPECT_EQ(r.monitor, "filter command >NSAMP?\nfilter response=1000\nfilter command >got=1000\n");
}

TEST(ServedChild, FinishedAnswersNothingAndABreakFinishes) {
  ServedRun r;
  r.run({CHANNEL_FILTER, "w:terminate_batch_IO", "w:after", "r:128"});
  // "w:after" was written once the mode was Finished, so it never reached the command hook.
  EXPECT_EQ(r.recorder.commands, (std::vector<std::string>{"terminate_batch_IO"}));

  ServedRun b;
  // Set before the child starts, so already its first call finds the break.
  volatile std::sig_atomic_t flag = 1;
  b.state.break_flag = &flag;
  platform::ChildResult result = b.run({CHANNEL_FILTER, "w:NSAMP?", "r:128"});
  // The child still ends normally, as its calls are answered and not failed.
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(b.recorder.commands.empty());
  EXPECT_EQ(b.state.mode, InterceptMode::Finished);
}

}  // namespace
