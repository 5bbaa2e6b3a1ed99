#pragma once
// A lotrun context for tests: console lines captured, console answers
// scripted, no process anywhere.

#include <memory>
#include <string>
#include <string_view>

#include "host/commands.h"
#include "host/host_context.h"

namespace host_testing {

struct Host {
  std::unique_ptr<host::HostContext> context = std::make_unique<host::HostContext>();
  std::string console_output;
  std::string console_input;
  std::string console_errors;

  Host() {
    context->console.captured = &console_output;
    context->console.captured_errors = &console_errors;
    context->console.scripted_input = &console_input;
    context->file.channel.console = &context->console;
  }
  host::HostContext& operator*() { return *context; }
  host::HostContext* operator->() { return context.get(); }

  // Sends one command and answers the reply the filter would read.
  std::string ask(std::string_view command) {
    context->file.channel.reply.clear();
    host::dispatch_command(*context, command);
    return context->file.channel.reply;
  }
  filterserver::InterceptMode mode() const { return context->file.channel.mode; }
};

}  // namespace host_testing
