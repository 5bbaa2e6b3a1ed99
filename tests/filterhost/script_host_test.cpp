// The stand-in host's side of each call, driven as the child runner would.

#include "filterhost/script_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using filterserver::InterceptMode;
using filterhost::ScriptHost;

// A parse error is reported with its message through a non-fatal check, and the test goes on with
// whatever lines were parsed.
std::vector<filterhost::ScriptLine> script_of(const std::string& text) {
  std::vector<filterhost::ScriptLine> script;
  std::string error;
  EXPECT_TRUE(filterhost::parse_script(text, script, error)) << error;
  return script;
}

// Passes the bytes exactly as given, with no terminator added, and returns the count that the
// filter would see as the result of its write.
std::size_t write_text(ScriptHost& host, const std::string& text) {
  return filterhost::serve_write(host, reinterpret_cast<const std::byte*>(text.data()), text.size());
}

// The capacity is the count the filter asks for; the string returned holds only the bytes served,
// so an empty reply and the end of the input both come back as "".
std::string read_reply(ScriptHost& host, std::size_t capacity = 128) {
  std::vector<std::byte> buffer(capacity);
  std::size_t n = filterhost::serve_read(host, buffer.data(), capacity);
  return std::string(reinterpret_cast<const char*>(buffer.data()), n);
}

// One command and the read of its reply, as a filter does it in command mode. The count reported
// for the write is dropped here.
std::string query(ScriptHost& host, const std::string& command) {
  write_text(host, command);
  return read_reply(host);
}

// Frames of `channels` words, word c of frame f holding 100 * f + c.
std::vector<std::byte> raw_frames(int frames, int channels) {
  std::vector<std::byte> bytes;
  for (int f = 0; f < frames; ++f)
    for (int c = 1; c <= channels; ++c) {
      // Words are stored low byte first. In frame 9, word 3 is 903, or 0x0387, and goes out as 87
      // 03.
      auto word = static_cast<std::uint16_t>(100 * f + c);
      bytes.push_back(std::byte(word & 0xFF));
      bytes.push_back(std::byte(word >> 8));
    }
  return bytes;
}

// Takes the first n bytes of a buffer that may be longer, since the tests reuse one buffer and
// older bytes stay behind the served ones. The condition i + 1 < n leaves out an odd last byte.
// Values come out unsigned, 0 to 65535.
std::vector<int> words_of(const std::vector<std::byte>& bytes, std::size_t n) {
  std::vector<int> words;
  for (std::size_t i = 0; i + 1 < n; i += 2)
    words.push_back(std::to_integer<int>(bytes[i]) | std::to_integer<int>(bytes[i + 1]) << 8);
  return words;
}

TEST(ParseScript, LinesCommentsAndEmptyReplies) {
  std::vector<filterhost::ScriptLine> script;
  std::string error;
  // Six lines give four entries, as the comment and the blank line are skipped. The "\r" before a
  // line end is dropped, and " =" at the end of a line means an empty reply. The first " = "
  // separates, so "legend= = a = b" splits into "legend=" and "a = b".
  ASSERT_TRUE(filterhost::parse_script("# replies\n\nNSAMP? = 1000\r\noverwrite=* = ok\ngname? =\n"
                                       "legend= = a = b\n",
                                       script, error));
  ASSERT_EQ(script.size(), 4u);
  EXPECT_EQ(script[0].pattern, "NSAMP?");
  EXPECT_EQ(script[0].reply, "1000");
  EXPECT_EQ(script[1].pattern, "overwrite=*");
  EXPECT_EQ(script[2].reply, "");
  EXPECT_EQ(script[3].pattern, "legend=");
  EXPECT_EQ(script[3].reply, "a = b");

  EXPECT_FALSE(filterhost::parse_script("NSAMP? 1000\n", script, error));
  EXPECT_EQ(error, "line 1: no \" = \" between command and reply: NSAMP? 1000");
}

TEST(ScriptHost, RepliesFromTheScriptInTurnAndEmptyForOthers) {
  ScriptHost host;
  // Lines for the same command are used up in order, one for each time the command is written, and
  // reading does not move on to the next. A pattern ending in "*" matches by its beginning:
  // "overwrite=x.wav" fits "overwrite=*", but "overwrite" lacks the "=" and gets the empty reply.
  host.settings.script = script_of("gname? = a.dat\ngname? =\ngname? = c.dat\noverwrite=* = ok\n");
  EXPECT_EQ(query(host, "gname?"), "a.dat");
  EXPECT_EQ(read_reply(host), "a.dat");  // read again: the same reply
  EXPECT_EQ(read_reply(host, 3), "a.d");  // a short read keeps only what it took, as under lotrun
  EXPECT_EQ(read_reply(host), "a.d");
  EXPECT_EQ(query(host, "gname?"), "");
  EXPECT_EQ(query(host, "gname?"), "c.dat");
  EXPECT_EQ(query(host, "gname?"), "c.dat");  // the last line repeats
  EXPECT_EQ(query(host, "overwrite=x.wav"), "ok");
  EXPECT_EQ(query(host, "overwrite"), "");
  EXPECT_EQ(query(host, "leader"), "");
  EXPECT_EQ(query(host, "sample_ms?\r\n"), "");
  EXPECT_EQ(host.channel.mode, InterceptMode::Command);
}

TEST(ScriptHost, CommandWritesTake128BytesAndEmptyWritesAreNotServed) {
  ScriptHost host;
  EXPECT_EQ(write_text(host, std::string(200, 'x')), 128u);
  EXPECT_EQ(host.commands.back(), std::string(128, 'x'));
  // The second argument is true for a read and false for a write. In command mode a write of 0
  // bytes is no command and is left unserved.
  EXPECT_FALSE(filterhost::serves_call(host, false, 0));
  EXPECT_TRUE(filterhost::serves_call(host, false, 1));
  EXPECT_TRUE(filterhost::serves_call(host, true, 128));
}

TEST(ScriptHost, DefaultsComeFromTheRawInput) {
  ScriptHost host;
  host.settings.input = raw_frames(10, 3);
  host.settings.input_channels = 3;
  // The count is derived from the size of the input: 60 bytes / (3 channels * 2 bytes) = 10
  // frames.
  EXPECT_EQ(query(host, "NSAMP?"), "10");
  EXPECT_EQ(query(host, "NCHAN?"), "3");
  EXPECT_EQ(query(host, "ICHAN?"), "1");
  write_text(host, "ICHAN=2");
  EXPECT_EQ(query(host, "ICHAN?"), "2");
  EXPECT_EQ(query(host, "in_NCHAN=5"), "3");  // no more than the file has
  // A count of 0 is refused with an empty reply and leaves the 3 channels set by the command
  // before it.
  EXPECT_EQ(query(host, "in_NCHAN=0"), "");
  EXPECT_EQ(host.delivered_channels, 3);
}

TEST(ScriptHost, BinaryReadsDeliverWholeFramesFromTheSelectedChannel) {
  ScriptHost host;
  host.settings.input = raw_frames(3, 3);
  host.settings.input_channels = 3;
  write_text(host, "input");
  EXPECT_EQ(query(host, "in_NCHAN=2"), "2");
  // Channel numbers start at 1. With 2 channels delivered from channel 2 on, each frame of 3 words
  // gives its second and third: 2 and 3, then 102 and 103.
  write_text(host, "ICHAN=2");
  write_text(host, "initiate_binary_IO");
  EXPECT_EQ(host.channel.mode, InterceptMode::Binary);
  std::vector<std::byte> buffer(64);
  EXPECT_EQ(filterhost::serve_read(host, buffer.data(), 10), 8u);  // two frames of 4 bytes fit in 10
  EXPECT_EQ(words_of(buffer, 8), (std::vector<int>{2, 3, 102, 103}));
  EXPECT_EQ(filterhost::serve_read(host, buffer.data(), 64), 4u);
  EXPECT_EQ(words_of(buffer, 4), (std::vector<int>{202, 203}));
  // Serving the last frame does not end the conversation; that takes the next read, which finds
  // nothing left and answers 0.
  EXPECT_EQ(host.channel.mode, InterceptMode::Binary);
  EXPECT_EQ(filterhost::serve_read(host, buffer.data(), 64), 0u);
  EXPECT_EQ(host.channel.mode, InterceptMode::Finished);  // "input" without "output" ends at the end of the input
  EXPECT_EQ(filterhost::serve_read(host, buffer.data(), 64), 0u);
  EXPECT_EQ(write_text(host, "NSAMP?"), 6u);  // reported whole and discarded
}

TEST(ScriptHost, EndOfInputAfterInputResetGoesBackToCommands) {
  ScriptHost host;
  host.settings.input = raw_frames(2, 1);
  write_text(host, "input_reset");
  write_text(host, "initiate_binary_IO");
  std::vector<std::byte> buffer(8);
  // One channel makes a frame of 2 bytes, so a buffer of 1 byte has no room for any frame and gets
  // 0, although input is left. After "input_reset" that end leads back to command mode, where
  // NSAMP? is answered again.
  EXPECT_EQ(filterhost::serve_read(host, buffer.data(), 1), 0u);  // less than one frame ends the input
  EXPECT_EQ(host.channel.mode, InterceptMode::Command);
  EXPECT_EQ(query(host, "NSAMP?"), "2");
}

TEST(ScriptHost, OutputIsCollectedUntilTheZeroLengthWrite) {
  ScriptHost host;
  std::string log;
  host.settings.log = &log;
  write_text(host, "output");
  write_text(host, "initiate_binary_IO");
  EXPECT_FALSE(filterhost::serves_call(host, true, 128));  // no input: the real standard input
  EXPECT_TRUE(filterhost::serves_call(host, false, 0));
  std::byte bytes[5] = {};
  EXPECT_EQ(filterhost::serve_write(host, bytes, 5), 5u);
  // All 5 bytes are reported as written, so that the filter does not send the last one again, but
  // only 4 are counted: the fifth makes no whole word of 2 bytes.
  EXPECT_EQ(host.output_bytes, 4u);
  EXPECT_EQ(filterhost::serve_write(host, bytes, 0), 0u);
  EXPECT_EQ(host.channel.mode, InterceptMode::Finished);
  EXPECT_EQ(log, "> output\n> initiate_binary_IO\nmode Binary\nwrite 5\nwrite 0\nmode Finished\n");
}

TEST(ScriptHost, TheLogShowsStrayBytes) {
  ScriptHost host;
  std::string log;
  host.settings.log = &log;
  host.settings.script = script_of("NSAMP? = 7\n");
  query(host, "NSAMP?");
  // Control bytes are logged as \x and two hex digits, so a line end sent along with a command can
  // be seen and cannot break the log line. The empty reply is logged too, as "< " with nothing
  // behind it.
  query(host, "extension=wav\r\n");
  EXPECT_EQ(log, "> NSAMP?\n< 7\n> extension=wav\\x0D\\x0A\n< \n");
}

}  // namespace
