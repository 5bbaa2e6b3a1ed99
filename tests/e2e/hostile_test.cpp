// lotrun against filters that misbehave on purpose (filters/hostile.c): for
// each act, lotrun's exit status, that it ends (every run is bounded), the
// files byte for byte, and that no temporary file and no process is left.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "spawn_program.h"
#include "temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::read_file;
using testing_support::write_file;

const std::string lotrun = LOTRUN_PATH;
const std::string hostile = HOSTILE_FILTER_PATH;

// 10000 samples, more than two of the filter's blocks.
std::string samples(int seed) {
  std::string bytes;
  for (int i = 0; i < 10000; ++i) {
    auto word = static_cast<std::uint16_t>(i * 37 + seed * 1000);
    bytes += static_cast<char>(word & 0xff);
    bytes += static_cast<char>(word >> 8);
  }
  return bytes;
}

// What the filter makes of `input`: every sample plus 1.
std::string plus_one(const std::string& input) {
  std::string out = input;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    unsigned word = (static_cast<unsigned char>(out[i]) | static_cast<unsigned char>(out[i + 1]) << 8) + 1u;
    out[i] = static_cast<char>(word & 0xff);
    out[i + 1] = static_cast<char>(word >> 8 & 0xff);
  }
  return out;
}

// The processes whose working directory is `dir`: the filters of a run there.
std::vector<pid_t> processes_in(const fs::path& dir) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
    if (!error && cwd == dir) found.push_back(std::stoi(name));
  }
  return found;
}

struct RunEnd {
  int status = -1;  // exit status, or -(signal)
  bool ended = false;
  double seconds = 0;
  std::string out, err;
};

// Files in `data`, lotrun's console beside it, its list file in `tmp`.
struct Batch {
  TempDir root;
  fs::path data = root.path / "data";
  fs::path tmp = root.path / "tmp";
  Batch() {
    fs::create_directory(data);
    fs::create_directory(tmp);
    write_file(root.path / "stdin", "typed answers that no filter may read\n");
  }

  // Words put before lotrun's: a program that starts it (as another user).
  std::vector<std::string> starter;

  RunEnd operator()(const std::vector<std::string>& args, int limit_seconds = 30) {
    std::vector<std::string> words = starter;
    words.insert(words.end(), {lotrun, "/H:0", "/s:1", "/R:16", "/nohdr", "*.dat"});
    words.insert(words.end(), args.begin(), args.end());
    std::string tmpdir = "TMPDIR=" + tmp.string();
    std::vector<char*> env{tmpdir.data()};
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string_view(*e).substr(0, 7) != "TMPDIR=") env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = testing_support::spawn_program(
        words, data, {root.path / "stdin", root.path / "stdout", root.path / "stderr"}, env.data(), true);
    EXPECT_GT(pid, 0);

    RunEnd run;
    auto start = std::chrono::steady_clock::now();
    auto limit = start + std::chrono::seconds(limit_seconds);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limit) {
        ::kill(-pid, SIGKILL);
        for (pid_t left : processes_in(data)) ::kill(left, SIGKILL);
        ::waitpid(pid, &status, 0);
        run.err = read_file(root.path / "stderr");
        return run;  // ended stays false
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.ended = true;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    run.out = read_file(root.path / "stdout");
    run.err = read_file(root.path / "stderr");
    return run;
  }

  // The names in the data directory and in TMPDIR, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : fs::directory_iterator(data)) all.push_back(entry.path().filename());
    for (const auto& entry : fs::directory_iterator(tmp)) all.push_back("tmp/" + entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }

  // No process is left; one killed with lotrun may take a moment to go.
  void expect_no_process_left() const {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!processes_in(data).empty() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<pid_t> left = processes_in(data);
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
    for (pid_t pid : left) ::kill(pid, SIGKILL);
  }
};

enum class Result { Converted, Copied, Intact };

struct HostileCase {
  std::string mode;
  int status;  // -N: lotrun killed by signal N
  Result result;
  int files = 1;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.mode; }

std::vector<HostileCase> hostile_cases() {
  std::vector<HostileCase> cases = {
      {"plain", 0, Result::Converted},
      {"spin", 0, Result::Converted},
      // A failure reported after the end still fails the file.
      {"reportlate", 1, Result::Intact},
      {"break", 143, Result::Intact},
      {"twobreaks", 143, Result::Intact},
      {"daemon", 0, Result::Converted, 2},
      {"killhost", -SIGKILL, Result::Intact},
      {"bypass", 0, Result::Converted},
      {"badbuf", 0, Result::Converted},
      // Under root lotrun may read any memory; under another user the file fails.
      {"undumpable", ::geteuid() == 0 ? 0 : 1, ::geteuid() == 0 ? Result::Converted : Result::Intact},
      {"threads", 0, Result::Converted},
      {"fork", 0, Result::Converted},
      {"cat", 0, Result::Copied},
      {"catfiles", 0, Result::Converted},
  };
  for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGKILL, SIGUSR1, SIGSEGV, SIGPIPE, SIGALRM,
                SIGTERM})
    cases.push_back({"signal:" + std::to_string(s), 1, Result::Intact});
  return cases;
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EndsWithItsStatusAndKeepsTheFiles) {
  const HostileCase& c = GetParam();
  Batch batch;
  std::vector<std::string> inputs, expected_names;
  for (int i = 0; i < c.files; ++i) {
    std::string name = std::string(1, static_cast<char>('a' + i)) + ".dat";
    inputs.push_back(samples(i));
    write_file(batch.data / name, inputs.back());
    expected_names.push_back(name);
  }
  const std::string console_in = read_file(batch.root.path / "stdin");
  RunEnd run = batch({hostile, c.mode});
  ASSERT_TRUE(run.ended) << "lotrun did not end: " << run.err;
  EXPECT_EQ(run.status, c.status) << run.err;
  for (int i = 0; i < c.files; ++i) {
    std::string name = std::string(1, static_cast<char>('a' + i)) + ".dat";
    const std::string got = read_file(batch.data / name);
    const std::string& input = inputs[static_cast<std::size_t>(i)];
    switch (c.result) {
      case Result::Converted: EXPECT_TRUE(got == plus_one(input)) << name << " is not the converted input"; break;
      case Result::Copied: EXPECT_TRUE(got == input) << name << " is not the input"; break;
      case Result::Intact: EXPECT_TRUE(got == input) << name << " was not kept"; break;
    }
  }
  EXPECT_EQ(batch.names(), expected_names) << "a temporary file is left";
  batch.expect_no_process_left();
  // Nothing went past the channel to lotrun's own input and output.
  EXPECT_EQ(read_file(batch.root.path / "stdin"), console_in);
  if (run.status != -SIGKILL) {
    EXPECT_TRUE(run.out.starts_with("--->")) << run.out;
  }
  if (c.mode == "spin" || c.mode == "bypass") {
    EXPECT_EQ(run.out.find("done"), std::string::npos) << run.out;
  }
  if (c.mode == "break" || c.mode == "daemon") {
    EXPECT_NE(run.err.find("lotrun: "), std::string::npos) << run.err;
  }
  if (c.mode == "undumpable" && c.status == 1) {
    EXPECT_NE(run.err.find("memory"), std::string::npos) << run.err;
  }
}

// A filter that makes itself undumpable can be read only by a lotrun with
// CAP_SYS_PTRACE: run as root, the test starts lotrun as nobody, whose filter
// then cannot be served; the file fails, with the reason, and stays intact.
TEST(HostileAsAnotherUser, UndumpableFilterFailsItsFile) {
  const char* setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || ::access(setpriv, X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  Batch batch;
  const std::string input = samples(0);
  write_file(batch.data / "a.dat", input);
  for (const fs::path& dir : {batch.root.path, batch.data, batch.tmp})
    fs::permissions(dir, fs::perms::all);
  fs::permissions(batch.data / "a.dat", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  batch.starter = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  if (::access(hostile.c_str(), X_OK) != 0) GTEST_SKIP() << "the filter is not executable";
  RunEnd run = batch({hostile, "undumpable"});
  ASSERT_TRUE(run.ended) << "lotrun did not end: " << run.err;
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("memory"), std::string::npos) << run.err;
  EXPECT_TRUE(read_file(batch.data / "a.dat") == input) << "a.dat was not kept";
  EXPECT_EQ(batch.names(), std::vector<std::string>{"a.dat"}) << "a temporary file is left";
  batch.expect_no_process_left();
  // The same lotrun as nobody serves a filter that keeps itself readable.
  RunEnd plain = batch({hostile, "plain"});
  ASSERT_TRUE(plain.ended) << plain.err;
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(read_file(batch.data / "a.dat") == plus_one(input)) << plain.err;
}

INSTANTIATE_TEST_SUITE_P(Acts, Hostile, ::testing::ValuesIn(hostile_cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& param) {
                           std::string name = param.param.mode;
                           for (char& ch : name)
                             if (ch == ':') ch = '_';
                           return name;
                         });

// 200 files, a hostile act on every seventh: the others are converted, the
// ones whose filter died are kept, and the batch ends with status 1.
TEST(HostileBatch, TwoHundredFilesWithAnActOnEverySeventh) {
  Batch batch;
  std::vector<std::string> names;
  for (int i = 1; i <= 200; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.dat", i);
    names.push_back(name);
    write_file(batch.data / name, samples(i));
  }
  RunEnd run = batch({hostile, "every7th"}, 55);
  ASSERT_TRUE(run.ended) << "lotrun did not end: " << run.err;
  EXPECT_EQ(run.status, 1) << run.err;
  for (int i = 1; i <= 200; ++i) {
    const std::string got = read_file(batch.data / names[static_cast<std::size_t>(i - 1)]);
    // The acts in turn, as the filter picks them: the seventh is a crash, the sixth a copy.
    int act = i % 7 == 0 ? (i / 7) % 7 : -1;
    const std::string input = samples(i);
    if (act == 6) {
      EXPECT_TRUE(got == input) << names[static_cast<std::size_t>(i - 1)] << " was not kept";
    } else if (act == 5) {
      EXPECT_TRUE(got == input) << names[static_cast<std::size_t>(i - 1)] << " is not the copy";
    } else {
      EXPECT_TRUE(got == plus_one(input)) << names[static_cast<std::size_t>(i - 1)] << " is not converted";
    }
  }
  EXPECT_EQ(batch.names(), names) << "a temporary file is left";
  batch.expect_no_process_left();
}

}  // namespace
