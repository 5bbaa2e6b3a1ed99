// wavsave's whole conversation in this process: the host end of a
// SOCK_SEQPACKET pair holds the replies queued in the order wavsave asks, so
// every read finds exactly the message meant for it, and a read at the wrong
// place shifts them visibly.

#include "filterclient/filterclient.h"
#include "wavsave/wavsave.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "socket_host.h"
#include "temp_dir.h"

namespace {

using QueuedHost = testing_support::SocketHost;

// One channel of `frames` words 0, 1, 2 ...
std::string ramp(int frames) {
  std::string bytes;
  for (int i = 0; i < frames; ++i) {
    bytes += static_cast<char>(i & 0xFF);
    bytes += static_cast<char>(i >> 8);
  }
  return bytes;
}

int run(std::vector<std::string_view> arguments) { return wavsave::WavsaveMain(arguments); }

TEST(WavsaveInProcess, NoArgumentsSavesAMorvaneFileNamedByTheHost) {
  testing_support::TempDir dir;
  const std::string name = dir.file("out.mv");
  QueuedHost host;
  for (const std::string& reply :
       {name, std::string("1000"), std::string("0.100000000"), std::string("0.000000"), std::string("12"),
        std::string("1"), std::string("10.000000000"), std::string("0.000000000"), std::string("Volts")})
    host.reply(reply);
  host.reply(ramp(1000));
  host.reply("");  // the end of the samples
  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(host.messages(),
            (std::vector<std::string>{"extension=", "input", "ename?", "leader", "NSAMP?", "ename=" + name,
                                      "sample_ms?", "start_ms?", "RES?", "ICHAN?", "ICHAN=1", "range?", "offset?",
                                      "units_name?", "initiate_binary_IO"}));
  std::ifstream file(name, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(written.size(), 28u + 2000u);
  EXPECT_EQ(written.substr(28, 2000), ramp(1000));
}

TEST(WavsaveInProcess, ADiskFullWriteIsReportedToTheHostWithCode101) {
  QueuedHost host;
  for (const char* reply : {"/dev/full", "1000", "0.1", "0", "16", "1", "10", "0", "V"}) host.reply(reply);
  host.reply(ramp(1000));
  host.reply("xyz");  // taken by the report's read of at most 3 bytes
  EXPECT_EQ(run({"/nohdr"}), 101);
  std::vector<std::string> sent = host.messages();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 3], "initiate_binary_IO");
  EXPECT_EQ(sent[sent.size() - 2], std::string(3, '\0'));
  EXPECT_EQ(sent.back(), "error_cmd= code = 101 addr = 0000:0000");
}

// A mistyped option: the host hears of it, and nothing is asked or written.
TEST(WavsaveInProcess, AnUnknownOptionIsAnAlertAndNothingElse) {
  testing_support::TempDir dir;
  testing_support::ScopedCwd cwd(dir.path);
  QueuedHost host;
  EXPECT_EQ(run({"/riff", ".wav"}), 2);
  EXPECT_EQ(host.messages(),
            std::vector<std::string>{"alert_msg=wavsave: unknown option /riff (did you mean /RIFF? options are "
                                     "case-sensitive)"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

}  // namespace
