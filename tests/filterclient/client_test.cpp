// The client's calls against a host end of a SOCK_SEQPACKET socket pair: one
// message per read or write, as the real host sees them. A reply is queued on
// the host end before the query, so the filter's single read finds it.

#include "filterclient/filterclient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"
#include "socket_host.h"
#include "temp_dir.h"

namespace {

using testing_support::SocketHost;

// The whole list is compared, so count, order and exact text all matter. The empty command in
// second place must arrive as "initiate_binary_IO", not as an empty message.
TEST(SendCommand, EachCallIsOneMessageWithoutTerminator) {
  SocketHost host;
  filterclient::SendCommand("input");
  filterclient::SendCommand("");
  filterclient::SendKeyInt("ICHAN=", 3);
  filterclient::SendKeyInt("in_NCHAN=", -32768);
  filterclient::SendCommand("extension=");
  EXPECT_EQ(host.messages(),
            (std::vector<std::string>{"input", "initiate_binary_IO", "ICHAN=3", "in_NCHAN=-32768", "extension="}));
}

// Leading blanks are skipped, but anything left after the number makes the result 0: "12,5" gives
// 0, not 12. "1e999" overflows a double and also gives 0, never infinity.
TEST(QueryReal, ConvertsOnlyAWholeDecimalNumber) {
  struct Case {
    const char* reply;
    double value;
  } cases[] = {
      {"0.100000000", 0.1}, {"  12.5", 12.5}, {"12.5 ", 0.0}, {"", 0.0},     {"abc", 0.0},
      {"-3e2", -300.0},     {"+4", 4.0},      {".5", 0.5},    {"1e", 0.0},   {"1e999", 0.0},
      {"0x10", 0.0},        {"inf", 0.0},     {"12,5", 0.0},  {"-", 0.0},    {"7.", 7.0},
  };
  SocketHost host;
  for (const Case& c : cases) {
    host.reply(c.reply);
    EXPECT_EQ(filterclient::QueryReal("sample_ms?"), c.value) << '"' << c.reply << '"';
    // Each pass expects just its own query, which holds only if messages() hands over what came
    // since the last call.
    EXPECT_EQ(host.messages(), std::vector<std::string>{"sample_ms?"});
  }
}

// A half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Larger values wrap: 40000 -
// 65536 = -25536. 1e20 is a multiple of 65536, so its low 16 bits are 0.
TEST(QueryInt, RoundsHalvesToEvenAndKeepsTheLow16Bits) {
  struct Case {
    const char* reply;
    std::int16_t value;
  } cases[] = {
      {"2.5", 2},   {"3.5", 4},        {"-2.5", -2},  {"2.4999", 2}, {"1000", 1000}, {"not", 0},
      {"", 0},      {"40000", -25536}, {"65536", 0},  {"-1", -1},    {"1e20", 0},    {"-32768.4", -32768},
  };
  SocketHost host;
  for (const Case& c : cases) {
    host.reply(c.reply);
    EXPECT_EQ(filterclient::QueryInt("NSAMP?"), c.value) << '"' << c.reply << '"';
  }
}

TEST(ReadReply, AsksFor128BytesAndTakesWhatTheReadReturns) {
  SocketHost host;
  host.reply(std::string(200, 'x'));
  EXPECT_EQ(filterclient::ReadReply(), std::string(128, 'x'));
  host.reply("ok");
  // A SOCK_SEQPACKET read drops the part of a message that does not fit, so the other 72 x's are
  // gone and this query gets "ok".
  EXPECT_EQ(filterclient::QueryText("overwrite=a.dat"), "ok");
  EXPECT_EQ(host.messages(), std::vector<std::string>{"overwrite=a.dat"});
}

TEST(ReadInput, AFailedReadReturnsZero) {
  filterclient::Channel saved = filterclient::channel;
  // Reads and writes on descriptor -1 fail at once. The channel is shared by the whole program,
  // hence the copy put back at the end.
  filterclient::channel = {-1, -1, true};
  char buffer[16];
  EXPECT_EQ(filterclient::ReadInput(buffer, sizeof buffer), 0u);
  EXPECT_EQ(filterclient::ReadReply(), "");
  // The failed read leaves an empty reply, which converts to 0 like the "" case of QueryInt above.
  EXPECT_EQ(filterclient::QueryInt("NSAMP?"), 0);
  filterclient::channel = saved;
}

TEST(WriteOutput, SamplesAndTheEndAreSingleMessages) {
  SocketHost host;
  const std::int16_t words[3] = {1, -2, 0x1234};
  filterclient::WriteOutput(words, sizeof words);
  // On this socket type a write of zero bytes still arrives, as an empty message, and that marks
  // the end.
  filterclient::WriteOutput(words, 0);
  std::vector<std::string> sent = host.messages();
  ASSERT_EQ(sent.size(), 2u);
  // Low byte first: -2 is FE FF and 0x1234 is 34 12. The length is given because the text holds a
  // zero byte.
  EXPECT_EQ(sent[0], std::string("\x01\x00\xfe\xff\x34\x12", 6));
  EXPECT_EQ(sent[1], "");
}

TEST(Texts, IntTextAndHexWord) {
  EXPECT_EQ(filterclient::IntText(0), "0");
  EXPECT_EQ(filterclient::IntText(-5), "-5");
  EXPECT_EQ(filterclient::IntText(32767), "32767");
  EXPECT_EQ(filterclient::IntText(-32768), "-32768");
  EXPECT_EQ(filterclient::HexWord(0), "0000");
  // 64206 = 15*4096 + 10*256 + 12*16 + 14, the digits F, A, C, E.
  EXPECT_EQ(filterclient::HexWord(64206), "FACE");
  EXPECT_EQ(filterclient::HexWord(0x0012), "0012");
  EXPECT_EQ(filterclient::HexWord(0xFFFF), "FFFF");
}

TEST(RunByAHost, PipesOrSocketsForBothEndsAreAHost) {
  SocketHost host;
  EXPECT_TRUE(filterclient::RunByAHost());
  int pipe_in[2], pipe_out[2];
  ASSERT_EQ(::pipe(pipe_in), 0);
  ASSERT_EQ(::pipe(pipe_out), 0);
  filterclient::channel = {pipe_in[0], pipe_out[1]};
  EXPECT_TRUE(filterclient::RunByAHost());
  for (int fd : {pipe_in[0], pipe_in[1], pipe_out[0], pipe_out[1]}) ::close(fd);
}

// Started by hand with input from /dev/null, which gives empty replies: the
// filter would ask its questions into the file and end as though it had
// done its work.
TEST(RunByAHost, StartedByHandTheFirstMessageEndsTheFilterWithStatus2) {
  // The newlines on both sides pin the whole line, so only mode 0 lets the test go on.
  if (testing_support::read_file("/proc/self/status").find("\nSeccomp:\t0\n") == std::string::npos)
    GTEST_SKIP() << "this test runs under a seccomp filter already";
  testing_support::TempDir dir;
  const std::string out = dir.file("out");
  const int in_fd = ::open("/dev/null", O_RDONLY);
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT, 0644);
  const filterclient::Channel saved = filterclient::channel;
  filterclient::channel = {in_fd, out_fd};
  EXPECT_FALSE(filterclient::RunByAHost());
  const char* said = "no host runs this filter; run it through one, as in\n +lotrun '\\*\\.dat' ";
  // EXPECT_EXIT runs the call in a child process and matches its stderr, so the exit leaves this
  // process running for the checks below.
  EXPECT_EXIT(filterclient::SendCommand("input"), testing::ExitedWithCode(2), said);
  EXPECT_EXIT(filterclient::ReadReply(), testing::ExitedWithCode(2), said);
  // Nobody to tell of an error: the status alone says it.
  EXPECT_EQ(filterclient::FilterExitProc(101, 0), 101);
  // The children inherit the open file, so anything they wrote before exiting would show here.
  EXPECT_EQ(testing_support::read_file(out), "");
  filterclient::channel = saved;
  ::close(in_fd);
  ::close(out_fd);
}

}  // namespace
