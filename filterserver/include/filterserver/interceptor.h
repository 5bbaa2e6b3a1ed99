#pragma once
// The decisions of the DosCallInterceptor: for each read of the filter on
// handle 0 and write on handle 1, whether the server takes the call and what it
// answers, by the conversation's mode.
//
// The machine knows nothing of processes: it takes the call's kind, handle and
// buffer and answers a byte count or "chain" (the call goes on to the system
// unchanged). The child runner (platform/child.h) reaches it through
// channel_hooks(); tests call intercept_call with a memory buffer.
//
// What a command means, where binary input comes from and where binary output
// goes is the server's business, reached through ServerHooks:
//
//   Command mode  read   the pending reply, at most the count asked for
//                 write  count 0 chains; else the first max_command bytes are the
//                        command: the reply is emptied, then hooks.command runs;
//                        the write is reported as that many bytes
//   Binary mode   read   chains unless input_open; else hooks.deliver_input
//                 write  chains unless output_open; else hooks.store_output and
//                        the whole count is reported (count 0 ends the output)
//   Finished      read 0 bytes; a write is reported whole and discarded (an
//                 answer of 0 bytes makes stdio and shells retry for ever)
//   HostConsole   chains everything
//
// The hooks make every change of mode that the conversation's commands and
// sample streams cause (initiate_binary_IO, end of input, the zero-length write
// that ends the output ...); the machine itself changes the mode only on a
// break: a set break_flag turns the mode to Finished at the next call.
//
// A hook that cannot go on (a file error inside a served call) sets the mode to
// Finished; the filter then sees the end of its input and should end.
//
// Samples are taken from the input only once they reach the filter: when a
// runner could copy only part of a binary read into the caller's buffer
// (finish_read), the whole frames copied are answered and the rest is held
// for the next read.

#include <csignal>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filterserver/protocol.h"
#include "platform/child.h"
#include "platform/console.h"

namespace filterserver {

// The conversation as the interceptor sees it. The host keeps one per run of
// the filter (in its per-file record) and resets it before each start.
struct InterceptorState {
  InterceptMode mode = InterceptMode::Command;
  bool input_open = false;   // binary reads deliver input samples (set by "input", "input_reset")
  bool output_open = false;  // binary writes carry output samples (set by "output")
  std::string reply;         // pending reply, 0 to max_reply characters
  // Binary mode: a write of 3 zero bytes is held back, since it may open the
  // client library's error report; the next write decides what it was.
  bool preamble_held = false;
  bool monitor = false;      // echo every command and reply on `console`
  volatile std::sig_atomic_t* break_flag = nullptr;  // set on a break; may be null
  std::size_t input_frame_bytes = 2;  // bytes of one delivered frame, kept by the server's deliver_input
  std::vector<std::byte> held_input;  // whole frames delivered but not yet copied to the caller
  platform::Console* console = nullptr;              // for the monitor lines; may be null
};

// The server side. `context` is handed back to every hook unchanged. A missing
// hook behaves as a server that knows nothing: commands are ignored, input is
// at its end, output is dropped.
struct ServerHooks {
  void* context = nullptr;
  // One command of 1 to max_command bytes; the pending reply is already empty.
  void (*command)(void* context, InterceptorState& state, std::string_view text) = nullptr;
  // A binary read: fills at most `capacity` bytes of `destination` with whole
  // frames and answers the bytes delivered; 0 ends the input samples.
  std::size_t (*deliver_input)(void* context, InterceptorState& state, std::byte* destination,
                               std::size_t capacity) = nullptr;
  // A binary write: `count` bytes of sample words. A long write may arrive in
  // several pieces of even length; count 0 ends the output.
  void (*store_output)(void* context, InterceptorState& state, const std::byte* source,
                       std::size_t count) = nullptr;
  // Bytes of a Binary-mode write without an output that the machine took to
  // look at and that go on to the filter's real standard output.
  void (*pass_through)(void* context, const std::byte* source, std::size_t count) = nullptr;
};

// Whether a write is the client library's error report: it begins "error_cmd=".
bool is_error_report(std::span<const std::byte> source);

enum class CallKind : std::uint8_t { Read, Write };

struct CallAnswer {
  bool chain = false;     // the call goes on to the system unchanged
  std::size_t bytes = 0;  // otherwise: bytes read or reported written
};

// Whether the call is served at all; applies a pending break first. A runner
// asks this before it copies any of the caller's buffer.
bool serves_call(InterceptorState& state, CallKind kind, int handle, std::size_t count);

// When a served write of `count` bytes is answered against when its bytes
// are used. Samples, commands and what comes after the end are answered
// whole first and used after, before the next call is served: the answer
// reaches only a caller that still waits. A command longer than max_command
// is used first, as only its answer can say it was cut.
platform::WriteOrder write_order(const InterceptorState& state, std::size_t count);

// Serve a call that serves_call accepted. `destination` is the caller's buffer
// (its size the count asked for); `source` the bytes written, or one piece of
// them. Answers the bytes read or taken; a write piece of which fewer bytes are
// taken than given ends the call.
std::size_t serve_read(InterceptorState& state, const ServerHooks& hooks, std::span<std::byte> destination);
std::size_t serve_write(InterceptorState& state, const ServerHooks& hooks, std::span<const std::byte> source);

// After a served read whose answer `delivered` could be copied to the caller
// only as far as `copied` bytes: answers the bytes to report (0: none, the
// call fails) and, in Binary mode, holds the frames not copied for the next read.
std::size_t finish_read(InterceptorState& state, std::span<const std::byte> delivered, std::size_t copied);

// Both steps for a call whose buffer is at hand.
CallAnswer intercept_call(InterceptorState& state, const ServerHooks& hooks, CallKind kind, int handle,
                          std::span<std::byte> buffer);

// The machine bound to one conversation, for the child runner: read calls are
// handle 0, write calls handle 1. The binding must outlive the run.
struct InterceptorBinding {
  InterceptorState* state = nullptr;
  const ServerHooks* hooks = nullptr;
};
platform::ChannelHooks channel_hooks(InterceptorBinding& binding);

}  // namespace filterserver
