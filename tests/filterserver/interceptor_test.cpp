// The interceptor's mode machine, driven with memory buffers and a test
// dispatch that records what reaches the server side.

#include "filterserver/interceptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using filterserver::CallAnswer;
using filterserver::CallKind;
using filterserver::InterceptMode;
using filterserver::InterceptorState;

// Answers "q" with "reply"; delivers bytes 'a', 'b', 'c' ... up to `available`.
struct TestServer {
  std::vector<std::string> commands;
  std::vector<std::size_t> stored;  // sizes of the output pieces
  // The total the server has to give. It must not be set below delivered, because the unsigned
  // difference in deliver would wrap to a huge count.
  std::size_t available = 1000;
  std::size_t delivered = 0;

  // The hooks are plain function pointers, so the object comes in through context. The text is
  // copied because the view refers to the caller's buffer. A reply is set for "q" only; for other
  // texts state.reply is left as the interceptor hands it over.
  static void command(void* context, InterceptorState& state, std::string_view text) {
    auto& server = *static_cast<TestServer*>(context);
    server.commands.emplace_back(text);
    if (text == "q") state.reply = "reply";
  }
  static std::size_t deliver(void* context, InterceptorState&, std::byte* destination, std::size_t capacity) {
    auto& server = *static_cast<TestServer*>(context);
    std::size_t count = std::min(capacity, server.available - server.delivered);
    // The letter depends on the position in the whole stream and not in this call, so bytes lost,
    // repeated or swapped between reads show in the text collected by a test.
    for (std::size_t i = 0; i < count; ++i) destination[i] = static_cast<std::byte>('a' + (server.delivered + i) % 26);
    server.delivered += count;
    return count;
  }
  // Keeps one entry for each call, even for 0 bytes, so a test can tell a zero-length write that
  // was stored from one that never arrived.
  static void store(void* context, InterceptorState&, const std::byte*, std::size_t count) {
    static_cast<TestServer*>(context)->stored.push_back(count);
  }
  std::string passed;  // bytes handed on to the real standard output
  static void pass(void* context, const std::byte* source, std::size_t count) {
    static_cast<TestServer*>(context)->passed.append(reinterpret_cast<const char*>(source), count);
  }
  // The hooks hold the address of this object, so it must stay where it is for as long as they are
  // used.
  filterserver::ServerHooks hooks() {
    filterserver::ServerHooks h;
    h.context = this;
    h.command = command;
    h.deliver_input = deliver;
    h.store_output = store;
    h.pass_through = pass;
    return h;
  }
};

// The order of the members matters: hooks is initialised from server, which must exist by then. A
// copied Machine would still have hooks that point to the first one's server, so each test builds
// its own in place.
struct Machine {
  InterceptorState state;
  TestServer server;
  filterserver::ServerHooks hooks = server.hooks();

  // One buffer serves both directions: a read fills it and a write is taken from it.
  CallAnswer call(CallKind kind, int handle, std::string& buffer) {
    return filterserver::intercept_call(state, hooks, kind, handle,
                                        {reinterpret_cast<std::byte*>(buffer.data()), buffer.size()});
  }
  CallAnswer read(std::size_t count, std::string& into, int handle = 0) {
    into.assign(count, '\0');
    CallAnswer answer = call(CallKind::Read, handle, into);
    // Cut to the served bytes so that tests can compare the text directly. A chained call served
    // nothing, and the buffer keeps its full length.
    if (!answer.chain) into.resize(answer.bytes);
    return answer;
  }
  // Takes the text by value because call needs a string it may write to.
  CallAnswer write(std::string text, int handle = 1) { return call(CallKind::Write, handle, text); }
};

// Converts to the largest size_t, which no row uses as a byte count, so one column can hold either
// a count or "handed on to the kernel".
constexpr std::size_t chain = static_cast<std::size_t>(-1);

struct ModeCase {
  InterceptMode mode;
  bool input_open;
  bool output_open;
  CallKind kind;
  int handle;
  std::size_t count;
  std::size_t answer;  // bytes, or chain
  std::size_t commands;
  std::size_t delivered;
  std::size_t stores;
};

TEST(Interceptor, EveryModeAgainstEveryCall) {
  using enum InterceptMode;
  const CallKind R = CallKind::Read, W = CallKind::Write;
  // A row is the state, one call and what must follow from it. The row {Binary, true, false, R, 0,
  // 64, 64, 0, 64, 0} reads 64 bytes from handle 0 with the input open: 64 are answered, no
  // command is seen, 64 bytes are delivered and nothing is stored.
  const ModeCase cases[] = {
      // Command: reads get the pending reply ("pending", 7 bytes), writes are commands.
      {Command, false, false, R, 0, 128, 7, 0, 0, 0},
      {Command, false, false, R, 1, 128, chain, 0, 0, 0},
      {Command, false, false, R, 2, 128, chain, 0, 0, 0},
      {Command, false, false, W, 1, 5, 5, 1, 0, 0},
      {Command, false, false, W, 0, 5, chain, 0, 0, 0},
      {Command, false, false, W, 2, 5, chain, 0, 0, 0},
      {Command, false, false, W, 1, 0, chain, 0, 0, 0},
      {Command, true, true, R, 0, 128, 7, 0, 0, 0},
      // Binary: samples when the side is open, the real stdin/stdout otherwise.
      {Binary, true, false, R, 0, 64, 64, 0, 64, 0},
      {Binary, false, true, R, 0, 64, chain, 0, 0, 0},
      {Binary, true, true, R, 1, 64, chain, 0, 0, 0},
      {Binary, true, true, R, 2, 64, chain, 0, 0, 0},
      {Binary, false, true, W, 1, 6, 6, 0, 0, 1},
      {Binary, false, true, W, 1, 0, 0, 0, 0, 1},
      {Binary, true, false, W, 1, 6, chain, 0, 0, 0},
      {Binary, true, false, W, 1, 0, chain, 0, 0, 0},
      {Binary, true, true, W, 0, 6, chain, 0, 0, 0},
      {Binary, true, true, W, 2, 6, chain, 0, 0, 0},
      // Finished: reads see the end, writes are reported whole and discarded
      // (0 bytes would be retried for ever); other handles chain.
      {Finished, true, true, R, 0, 128, 0, 0, 0, 0},
      {Finished, true, true, W, 1, 5, 5, 0, 0, 0},
      {Finished, true, true, W, 1, 0, 0, 0, 0, 0},
      {Finished, false, false, R, 0, 128, 0, 0, 0, 0},
      {Finished, true, true, R, 2, 128, chain, 0, 0, 0},
      {Finished, true, true, W, 2, 5, chain, 0, 0, 0},
      // HostConsole: the host's own console calls pass straight through.
      {HostConsole, true, true, R, 0, 128, chain, 0, 0, 0},
      {HostConsole, true, true, W, 1, 5, chain, 0, 0, 0},
      {HostConsole, true, true, R, 2, 128, chain, 0, 0, 0},
  };
  int row = 0;
  for (const ModeCase& c : cases) {
    // A fresh machine for each row starts the server's counters at 0, so the last three columns
    // are the effect of this one call.
    Machine m;
    m.state.mode = c.mode;
    m.state.input_open = c.input_open;
    m.state.output_open = c.output_open;
    m.state.reply = "pending";
    std::string buffer(c.count, 'x');
    CallAnswer answer = m.call(c.kind, c.handle, buffer);
    SCOPED_TRACE("row " + std::to_string(row++));
    EXPECT_EQ(answer.chain ? chain : answer.bytes, c.answer);
    EXPECT_EQ(m.server.commands.size(), c.commands);
    EXPECT_EQ(m.server.delivered, c.delivered);
    EXPECT_EQ(m.server.stored.size(), c.stores);
    // None of these calls may change the mode, not even the zero-length write to an open output:
    // in the interceptor that is just a stored piece of 0 bytes, and ending the output is left to
    // the server's hook.
    EXPECT_EQ(m.state.mode, c.mode);
  }
}

// The client library's error report, 3 zero bytes and "error_cmd=...", is a
// report in every mode: never stored as samples, never passed to the console,
// and it ends the conversation. Three zero bytes that open no report are
// stored or passed on as before.
TEST(Interceptor, TheErrorReportIsRecognisedInEveryMode) {
  using enum InterceptMode;
  // Built from a count, because a string made from a literal of zero bytes would end at the first
  // of them and be empty.
  const std::string zeros(3, '\0');
  const std::string report = "error_cmd= code = 139 addr = 0000:0000";
  struct Case {
    const char* what;
    InterceptMode mode;
    bool output_open;
    std::vector<std::string> writes;
    std::vector<std::size_t> stored;
    std::string passed;
    bool reported;
  };
  // The three zero bytes cannot be judged when they arrive, so they are held until the next write.
  // If that opens a report they are dropped; otherwise they go out first, as a piece of their own:
  // zeros and "abcd" with an output give the sizes 3 and 4, not 7.
  const Case cases[] = {
      {"command mode", Command, false, {zeros, report}, {}, "", true},
      {"binary with an output", Binary, true, {"ab", zeros, report}, {2}, "", true},
      {"binary without an output", Binary, false, {zeros, report}, {}, "", true},
      {"finished", Finished, true, {zeros, report}, {}, "", true},
      {"zeros then samples", Binary, true, {zeros, "abcd"}, {3, 4}, "", false},
      {"zeros then the zero-length write", Binary, true, {zeros, ""}, {3, 0}, "", false},
      {"zeros then text, no output", Binary, false, {zeros, "hello"}, {}, std::string(3, '\0') + "hello", false},
      {"three other bytes, no output", Binary, false, {"abc"}, {}, "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    m.state.mode = c.mode;
    m.state.input_open = true;
    m.state.output_open = c.output_open;
    for (const std::string& text : c.writes) {
      // Bytes reach the console in two ways, through the pass_through hook and through a chained
      // write. Both are gathered in passed, in the order they happen.
      CallAnswer answer = m.write(text);
      if (answer.chain) m.server.passed += text;  // the kernel would write it
    }
    EXPECT_EQ(m.server.stored, c.stored);
    EXPECT_EQ(m.server.passed, c.passed);
    // The report goes to the command hook without the zeros before it, even in the modes where
    // writes are otherwise samples or discarded.
    bool reported = !m.server.commands.empty() && m.server.commands.back() == report;
    EXPECT_EQ(reported, c.reported);
    if (c.reported) {
      // The report ends the conversation whatever mode it came in.
      EXPECT_EQ(m.state.mode, Finished);
    }
  }
}

TEST(Interceptor, CommandTakesAtMost128Bytes) {
  struct Case {
    std::size_t length;
    std::size_t reported;
  } cases[] = {{1, 1}, {127, 127}, {128, 128}, {129, 128}, {200, 128}};
  for (const Case& c : cases) {
    Machine m;
    std::string text(c.length, 'k');
    // A different first letter makes the start recognisable: were the last 128 bytes taken instead
    // of the first, the comparison would fail.
    text[0] = 'A';
    CallAnswer answer = m.write(text);
    EXPECT_FALSE(answer.chain);
    EXPECT_EQ(answer.bytes, c.reported) << c.length;
    ASSERT_EQ(m.server.commands.size(), 1u);
    EXPECT_EQ(m.server.commands[0], text.substr(0, c.reported));
  }
}

TEST(Interceptor, ReplyIsReadAgainUntilTheNextCommand) {
  Machine m;
  std::string got;
  m.write("q");
  EXPECT_EQ(m.read(128, got).bytes, 5u);
  EXPECT_EQ(got, "reply");
  m.read(128, got);
  EXPECT_EQ(got, "reply");
  // A short read gets the first bytes and drops the rest: a longer read
  // without a new command gets the same first bytes again.
  m.read(3, got);
  EXPECT_EQ(got, "rep");
  m.read(3, got);
  EXPECT_EQ(got, "rep");
  EXPECT_EQ(m.read(128, got).bytes, 3u);
  EXPECT_EQ(got, "rep");
  m.read(0, got);
  EXPECT_EQ(got, "");
  // A command without reply empties it.
  m.write("extension=wav");
  // The test server sets no reply for this text, so the interceptor itself must clear the old one.
  // It has to do so before calling the hook, or the reply to "q" would be lost as well.
  EXPECT_EQ(m.read(128, got).bytes, 0u);
  EXPECT_EQ(m.server.commands, (std::vector<std::string>{"q", "extension=wav"}));
}

TEST(Interceptor, BinaryReadHandsOverWhatTheServerDelivers) {
  Machine m;
  m.state.mode = InterceptMode::Binary;
  m.state.input_open = true;
  m.server.available = 10;
  std::string got;
  // The 10 bytes come as 6, then the 4 that are left, then 0, which the filter sees as the end of
  // its input.
  EXPECT_EQ(m.read(6, got).bytes, 6u);
  EXPECT_EQ(got, "abcdef");
  EXPECT_EQ(m.read(6, got).bytes, 4u);
  EXPECT_EQ(got, "ghij");
  EXPECT_EQ(m.read(6, got).bytes, 0u);
}

// A read whose buffer takes only part of what was delivered answers the whole
// frames copied; the rest comes first at the next read, none is lost.
TEST(Interceptor, FramesThatDidNotReachTheCallerComeAtTheNextRead) {
  struct Case {
    // The reported count is copied rounded down to whole frames: 5 bytes with frames of 2 give 4,
    // and 3 bytes with frames of 4 give 0, which leaves all 8 delivered bytes for the next read.
    std::size_t frame, asked, copied, reported;
  } cases[] = {{2, 8, 8, 8}, {2, 8, 5, 4}, {4, 8, 3, 0}, {4, 12, 0, 0}, {6, 12, 11, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame) + " copied " + std::to_string(c.copied));
    Machine m;
    m.state.mode = InterceptMode::Binary;
    m.state.input_open = true;
    m.state.input_frame_bytes = c.frame;
    // 24 bytes are a whole number of frames for each size used (2, 4 and 6), so the last read ends
    // evenly.
    m.server.available = 24;
    std::string first;
    ASSERT_EQ(m.read(c.asked, first).bytes, c.asked);
    auto delivered = std::span<const std::byte>(reinterpret_cast<const std::byte*>(first.data()), first.size());
    // Stands for the moment after the copy into the filter's memory, when it is known how much
    // arrived. What is not reported must be kept here, since the server has already moved past it.
    EXPECT_EQ(filterserver::finish_read(m.state, delivered, c.copied), c.reported);
    // Only the reported bytes count as received. With those and the later reads the text must be
    // the letters a to x, each once and in order.
    std::string all = first.substr(0, c.reported), got;
    while (m.read(c.frame * 2, got).bytes > 0) all += got;
    EXPECT_EQ(all, "abcdefghijklmnopqrstuvwx");
  }
  // A command reply is not held: the bytes copied are the answer.
  Machine m;
  m.state.reply = "pending";
  std::string got;
  m.read(128, got);
  // 3 of 7 bytes is reported as 3: outside binary mode there are no frames to round to, and
  // nothing is kept for later.
  EXPECT_EQ(filterserver::finish_read(m.state, std::as_bytes(std::span(got.data(), got.size())), 3), 3u);
  EXPECT_TRUE(m.state.held_input.empty());
}

TEST(Interceptor, PiecesOfALongWriteAreStoredAsTheyCome) {
  Machine m;
  m.state.mode = InterceptMode::Binary;
  m.state.output_open = true;
  // The question is asked once, with the length of the whole write; the data then comes in pieces
  // through serve_write, here 65536 + 34464 = 100000 bytes. Each piece is stored when it comes,
  // without being joined to the next.
  ASSERT_TRUE(filterserver::serves_call(m.state, CallKind::Write, 1, 100000));
  std::string piece(65536, 'w');
  auto bytes = [](std::string& s) { return std::span<const std::byte>(reinterpret_cast<std::byte*>(s.data()), s.size()); };
  EXPECT_EQ(filterserver::serve_write(m.state, m.hooks, bytes(piece)), 65536u);
  piece.resize(34464);
  EXPECT_EQ(filterserver::serve_write(m.state, m.hooks, bytes(piece)), 34464u);
  EXPECT_EQ(m.server.stored, (std::vector<std::size_t>{65536, 34464}));
}

TEST(Interceptor, BreakFinishesTheConversationAtTheNextCall) {
  for (InterceptMode mode : {InterceptMode::Command, InterceptMode::Binary, InterceptMode::HostConsole}) {
    // The state keeps only a pointer to the flag, so a change made between two calls is seen.
    // Declared before the machine, the flag outlives it.
    volatile std::sig_atomic_t flag = 0;
    Machine m;
    m.state.break_flag = &flag;
    m.state.mode = mode;
    m.state.input_open = true;
    m.state.reply = "pending";
    flag = 1;
    std::string got;
    CallAnswer answer = m.read(128, got);
    // The flag is looked at before the mode: even HostConsole, which otherwise chains its calls,
    // answers 0 bytes here, and neither the pending reply nor any input is handed out.
    EXPECT_FALSE(answer.chain);
    EXPECT_EQ(answer.bytes, 0u);
    EXPECT_EQ(m.state.mode, InterceptMode::Finished);
    EXPECT_EQ(m.server.delivered, 0u);
    // Reported as written although it is dropped, since a filter told 0 might try the same write
    // for ever.
    EXPECT_EQ(m.write("q").bytes, 1u);
    EXPECT_TRUE(m.server.commands.empty());
  }
}

TEST(Interceptor, MonitorEchoesCommandsAndReplies) {
  std::string lines;
  platform::Console console;
  // Collects the monitor's lines in a string, so they can be compared.
  console.captured = &lines;
  Machine m;
  m.state.monitor = true;
  m.state.console = &console;
  std::string got;
  m.write("q");
  m.read(128, got);
  m.read(128, got);
  m.write("input");
  m.read(128, got);
  // A reply is echoed at each read, so reading it twice gives two lines, and an empty reply gives
  // a line too.
  EXPECT_EQ(lines,
            "filter command >q\n"
            "filter response=reply\n"
            "filter response=reply\n"
            "filter command >input\n"
            "filter response=\n");
  // To the interceptor "input" is ordinary text. Changing the mode is up to the server's command
  // hook, and this one does not.
  EXPECT_EQ(m.state.mode, InterceptMode::Command);
}

TEST(Interceptor, ServerWithoutHooksKnowsNothing) {
  InterceptorState state;
  filterserver::ServerHooks none;
  std::string buffer = "command";
  // Makes a new span at each call over the same 7 bytes, which gives the counts below.
  auto span = [&] { return std::span<std::byte>(reinterpret_cast<std::byte*>(buffer.data()), buffer.size()); };
  // Without hooks, writes are still reported whole and reads answer 0 in both modes, so a filter
  // sees empty replies and an empty input instead of errors.
  EXPECT_EQ(filterserver::intercept_call(state, none, CallKind::Write, 1, span()).bytes, 7u);
  EXPECT_EQ(filterserver::intercept_call(state, none, CallKind::Read, 0, span()).bytes, 0u);
  state.mode = InterceptMode::Binary;
  state.input_open = state.output_open = true;
  EXPECT_EQ(filterserver::intercept_call(state, none, CallKind::Read, 0, span()).bytes, 0u);
  EXPECT_EQ(filterserver::intercept_call(state, none, CallKind::Write, 1, span()).bytes, 7u);
}

}  // namespace
