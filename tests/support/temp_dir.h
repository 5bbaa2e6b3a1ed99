#pragma once
// A temporary directory for one test, removed with everything in it when the
// test ends, also after a failed assertion.

#include <filesystem>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace testing_support {

struct TempDir {
  std::filesystem::path path;

  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "toolset-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string file(const std::string& name) const { return (path / name).string(); }
};

// Changes the current directory for the life of the object.
struct ScopedCwd {
  std::filesystem::path saved = std::filesystem::current_path();
  explicit ScopedCwd(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~ScopedCwd() {
    std::error_code ignored;
    std::filesystem::current_path(saved, ignored);
  }
};

}  // namespace testing_support
