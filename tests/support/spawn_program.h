#pragma once
// Starting a program of the toolset as a user's shell would, with its
// console in files, for the end-to-end tests.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct Console {
  std::filesystem::path in, out, err;  // standard input is read from `in`; out and err are made anew
};

// Starts `words` (the first is the program's path) in `dir` with `console`,
// in a process group of its own when `own_group` (so that the test can signal
// it and whatever it started). Answers the pid, or -1.
inline pid_t spawn_program(const std::vector<std::string>& words, const std::filesystem::path& dir,
                           const Console& console, char* const* env, bool own_group) {
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (auto& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, console.in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, console.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, console.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group) {
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

}  // namespace testing_support
