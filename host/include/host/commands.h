#pragma once
// lotrun's answers to the filter's commands: queries about the current
// waveform, settings, file names, messages and questions to the user, batch
// control. The sample-transfer commands go on to streaming.h.

#include <string>
#include <string_view>

#include "filterserver/interceptor.h"
#include "host/host_context.h"

namespace host {

// One command text (1 to max_command bytes); the pending reply in
// context.file.channel is already empty. Unknown commands change nothing.
void dispatch_command(host::HostContext& context, std::string_view command);

// The interceptor's hooks bound to `context` (commands, input delivery, output storing).
filterserver::ServerHooks server_hooks(host::HostContext& context);

// The stem of lotrun's temporary names (platform::temporary_name): an input
// kept while the output takes its name is "$lotrun$.<pid>.$$$" beside it.
inline constexpr std::string_view temporary_stem = "lotrun";

}  // namespace host
