/*
 * Sorts each call of the filter by the conversation's mode and either serves it or leaves it to
 * the system. A caller asks serves_call first and then serve_read or serve_write; finish_read
 * follows when a read could not be copied in full, and write_order tells when a write may be
 * answered. All of them share one InterceptorState, which the hooks may change in the middle of a
 * call, so the mode has to be looked at again after a hook has run. An error report ends the
 * conversation from any mode in which writes are served.
 */
#include "filterserver/interceptor.h"

#include <algorithm>
#include <cstring>

namespace filterserver {

namespace {

constexpr std::size_t report_preamble_bytes = 3;
constexpr std::string_view report_key = "error_cmd=";

// True for an empty span as well, so the caller tests the size first.
bool all_zero(std::span<const std::byte> source) {
  return std::all_of(source.begin(), source.end(), [](std::byte b) { return b == std::byte{0}; });
}

// A missing hook drops the bytes, yet serve_write still reports them as written.
void pass_or_store(InterceptorState& state, const ServerHooks& hooks, std::span<const std::byte> source) {
  if (state.output_open) {
    if (hooks.store_output != nullptr) hooks.store_output(hooks.context, state, source.data(), source.size());
  } else if (hooks.pass_through != nullptr) {
    hooks.pass_through(hooks.context, source.data(), source.size());
  }
}

// The mode becomes Finished before the hook runs, so the conversation ends even without a command
// hook. The hook gets at most max_command bytes, as a view into the caller's buffer that is valid
// only during the call.
void take_report(InterceptorState& state, const ServerHooks& hooks, std::span<const std::byte> source) {
  std::size_t count = std::min(source.size(), max_command);
  std::string_view text(reinterpret_cast<const char*>(source.data()), count);
  state.mode = InterceptMode::Finished;
  state.reply.clear();
  if (hooks.command != nullptr) hooks.command(hooks.context, state, text);
}

// A monitor line. The mode is HostConsole while the line is written, so that
// the host's own console call is never taken for the filter's.
void monitor_line(InterceptorState& state, std::string_view prefix, std::string_view text) {
  if (!state.monitor || state.console == nullptr) return;
  InterceptMode mode = state.mode;
  state.mode = InterceptMode::HostConsole;
  std::string line(prefix);
  line += text;
  platform::console_line(*state.console, line);
  state.mode = mode;
}

bool channel_serves(void* context, platform::ChannelCall call, std::size_t count) {
  auto& binding = *static_cast<InterceptorBinding*>(context);
  CallKind kind = call == platform::ChannelCall::Read ? CallKind::Read : CallKind::Write;
  // The runner names only the kind of call, so the handle is filled in to suit the check in
  // serves_call.
  return serves_call(*binding.state, kind, kind == CallKind::Read ? 0 : 1, count);
}

std::size_t channel_read(void* context, std::byte* destination, std::size_t capacity) {
  auto& binding = *static_cast<InterceptorBinding*>(context);
  return serve_read(*binding.state, *binding.hooks, {destination, capacity});
}

std::size_t channel_write(void* context, const std::byte* source, std::size_t count) {
  auto& binding = *static_cast<InterceptorBinding*>(context);
  return serve_write(*binding.state, *binding.hooks, {source, count});
}

platform::WriteOrder channel_write_order(void* context, std::size_t count) {
  return write_order(*static_cast<InterceptorBinding*>(context)->state, count);
}

std::size_t channel_read_copied(void* context, const std::byte* delivered, std::size_t count, std::size_t copied) {
  auto& binding = *static_cast<InterceptorBinding*>(context);
  return finish_read(*binding.state, {delivered, count}, copied);
}

}  // namespace

platform::WriteOrder write_order(const InterceptorState& state, std::size_t count) {
  switch (state.mode) {
    case InterceptMode::Binary:
      // Without an output the bytes may belong to the real standard output, so the answer waits
      // until they have been used.
      if (state.output_open) return platform::WriteOrder::Whole;
      break;
    case InterceptMode::Command:
      // 128 bytes are answered at once, while 129 are deferred because the answer has to be 128.
      if (count <= max_command) return platform::WriteOrder::Whole;
      break;
    case InterceptMode::Finished:
      // Reported whole either way; only an error report among them counts.
      return platform::WriteOrder::Whole;
    case InterceptMode::HostConsole:
      break;
  }
  return platform::WriteOrder::Deferred;
}

bool serves_call(InterceptorState& state, CallKind kind, int handle, std::size_t count) {
  // Comes before the handle test, so a call on another handle also ends the conversation. The flag
  // is not cleared here, and each later call sets Finished again.
  if (state.break_flag != nullptr && *state.break_flag != 0) state.mode = InterceptMode::Finished;
  if (kind == CallKind::Read ? handle != 0 : handle != 1) return false;
  switch (state.mode) {
    case InterceptMode::Finished:
      return true;
    case InterceptMode::Command:
      // A zero-length write is no command; the system writes nothing.
      return kind == CallKind::Read || count > 0;
    case InterceptMode::Binary:
      // Without an open input the filter reads its real standard input.
      if (kind == CallKind::Read) return state.input_open;
      // Without an output, writes are the filter's own, except what may be an error report.
      return state.output_open || count == report_preamble_bytes || state.preamble_held;
    case InterceptMode::HostConsole:
      return false;
  }
  return false;
}

std::size_t serve_read(InterceptorState& state, const ServerHooks& hooks, std::span<std::byte> destination) {
  switch (state.mode) {
    case InterceptMode::Command: {
      // A short read gets the reply's first bytes and the rest is dropped, so
      // that a read again without a new command gets those same bytes.
      std::size_t count = std::min(destination.size(), state.reply.size());
      // A reply "12.50" read with room for 2 bytes becomes "12", and the next read gives "12"
      // again.
      state.reply.resize(count);
      if (count > 0) std::memcpy(destination.data(), state.reply.data(), count);
      monitor_line(state, "filter response=", state.reply);
      return count;
    }
    case InterceptMode::Binary: {
      if (!state.input_open) return 0;
      // Frames held back by finish_read go out before new ones are fetched, which keeps the
      // samples in order.
      if (!state.held_input.empty()) {
        std::size_t frame = std::max<std::size_t>(state.input_frame_bytes, 1);
        // Room for 10 bytes, 12 held and frames of 4 give 8 bytes now and leave 4 for the next
        // read. The 1 in the line above prevents a division by 0.
        std::size_t count = std::min(destination.size(), state.held_input.size()) / frame * frame;
        std::memcpy(destination.data(), state.held_input.data(), count);
        state.held_input.erase(state.held_input.begin(), state.held_input.begin() + static_cast<std::ptrdiff_t>(count));
        return count;
      }
      if (hooks.deliver_input == nullptr) return 0;
      // The min keeps the answer within the buffer even if a hook reports more than the room it
      // was given.
      return std::min(destination.size(),
                      hooks.deliver_input(hooks.context, state, destination.data(), destination.size()));
    }
    case InterceptMode::Finished:
    case InterceptMode::HostConsole:
      break;
  }
  return 0;
}

std::size_t serve_write(InterceptorState& state, const ServerHooks& hooks, std::span<const std::byte> source) {
  switch (state.mode) {
    case InterceptMode::Command: {
      if (source.empty()) return 0;
      std::size_t count = std::min(source.size(), max_command);
      std::string_view text(reinterpret_cast<const char*>(source.data()), count);
      // A command that sets no reply must not leave the previous command's answer to be read.
      state.reply.clear();
      monitor_line(state, "filter command >", text);
      // Tests the whole source, but take_report cuts it to the same length as any other command.
      if (is_error_report(source)) {
        take_report(state, hooks, source);
      } else if (hooks.command != nullptr) {
        hooks.command(hooks.context, state, text);
      }
      // Of a 200-byte write 128 are reported, which tells the filter that its command was cut.
      return count;
    }
    case InterceptMode::Binary: {
      // The write before this one was 3 zero bytes and has already been reported as written, so
      // their fate is settled here, before the new bytes are looked at. That is why serves_call
      // accepts a write of any length while they are held.
      if (state.preamble_held) {
        state.preamble_held = false;
        // The zeros were the report's preamble and are dropped; they never reach the output.
        if (is_error_report(source)) {
          take_report(state, hooks, source);
          return source.size();
        }
        const std::byte zeros[report_preamble_bytes] = {};
        // They were ordinary data after all and must go out ahead of the new bytes to keep the
        // order. This also holds when the new write is the empty one that ends the output.
        pass_or_store(state, hooks, zeros);
        // The hook may have ended the conversation, for example on a file error. The new bytes are
        // then discarded but still reported whole.
        if (state.mode != InterceptMode::Binary) return source.size();
      }
      if (source.size() == report_preamble_bytes && all_zero(source)) {
        // Another 3 zeros right after a held group are held in their turn, once the first group
        // has been passed on.
        state.preamble_held = true;
        return source.size();
      }
      pass_or_store(state, hooks, source);
      return source.size();
    }
    case InterceptMode::Finished:
      // The conversation is over, but a failure the filter reports still counts.
      if (is_error_report(source)) take_report(state, hooks, source);
      // Reported whole: a write answered with 0 bytes is retried for ever.
      return source.size();
    case InterceptMode::HostConsole:
      break;
  }
  return 0;
}

// The size test comes first, so the comparison never reads past a short write. The key has to
// stand complete at the start of one write.
bool is_error_report(std::span<const std::byte> source) {
  return source.size() >= report_key.size() &&
         std::memcmp(source.data(), report_key.data(), report_key.size()) == 0;
}

std::size_t finish_read(InterceptorState& state, std::span<const std::byte> delivered, std::size_t copied) {
  // Everything arrived, so nothing needs holding; an empty delivery also ends here.
  if (copied >= delivered.size()) return delivered.size();
  // A command reply has no frames and stays in state.reply, so the bytes copied are reported as
  // they are.
  if (state.mode != InterceptMode::Binary) return copied;
  std::size_t frame = std::max<std::size_t>(state.input_frame_bytes, 1);
  // With 12 bytes delivered, 7 copied and frames of 4, 4 bytes are reported and the other 8 are
  // held. The 3 bytes copied beyond the whole frame are delivered again at the next read.
  std::size_t reported = copied / frame * frame;
  // The frames not copied come first at the next read, before anything still held.
  state.held_input.insert(state.held_input.begin(), delivered.begin() + static_cast<std::ptrdiff_t>(reported),
                          delivered.end());
  return reported;
}

CallAnswer intercept_call(InterceptorState& state, const ServerHooks& hooks, CallKind kind, int handle,
                          std::span<std::byte> buffer) {
  CallAnswer answer;
  // The size of the buffer serves as the count, so an empty buffer in a write stands for the
  // zero-length write.
  if (!serves_call(state, kind, handle, buffer.size())) {
    answer.chain = true;
    return answer;
  }
  answer.bytes = kind == CallKind::Read ? serve_read(state, hooks, buffer) : serve_write(state, hooks, buffer);
  return answer;
}

// The hooks keep a bare pointer to the binding, which in turn points to the state and the server's
// hooks, so all three must stay in place during the run.
platform::ChannelHooks channel_hooks(InterceptorBinding& binding) {
  platform::ChannelHooks hooks;
  hooks.context = &binding;
  hooks.serves = channel_serves;
  hooks.read = channel_read;
  hooks.write = channel_write;
  hooks.read_copied = channel_read_copied;
  hooks.write_order = channel_write_order;
  return hooks;
}

}  // namespace filterserver
