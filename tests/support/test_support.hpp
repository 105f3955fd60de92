#pragma once
// Small helpers shared by the suites: temporary folders, file contents, source paths.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

// Asserts that a Status or Result holds a value and prints its error text when it does not; more text
// may follow with <<.
#define ASSERT_OK(expr)                          \
  switch (0)                                     \
  case 0:                                        \
  default:                                       \
    if (auto&& tolm_ok_ = (expr); tolm_ok_) {    \
    } else                                       \
      FAIL() << tolm_ok_.error() << ' '

namespace tolm::test {

// A temporary folder removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or, given null, removes) an environment variable until the object goes away.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes the folder the process's current directory until the object goes away.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(before_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path before_;
};

// Polls `condition` until it holds or `limit` passes (a guard for a busy machine, not a timing); the
// last answer counts.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

std::string read_all(const std::filesystem::path& p);
// The parent of a process, or -1 when it is gone.
pid_t parent_of(pid_t pid);
void write_all(const std::filesystem::path& p, const std::string& text);
// The names of the entries of a folder.
std::set<std::string> names_in(const std::filesystem::path& dir);

// The current test's HOME (set fresh for every test by the test main).
std::filesystem::path home();
// The source tree's root (for fixtures and node_modules of real peers).
std::filesystem::path source_dir();
// The build tree's root (for helper programs built beside the suites).
std::filesystem::path binary_dir();

}  // namespace tolm::test
