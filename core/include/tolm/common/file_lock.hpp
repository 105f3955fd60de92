#pragma once
// An exclusive flock(2) on a file, held until the value goes away. Each lock opens the file anew, so
// it keeps out other threads of this program as well as other programs. The file is created (0600)
// when missing and left in place: removing it would let two holders lock two different files.
#include <filesystem>
#include <optional>

#include "tolm/base/result.hpp"
#include "tolm/base/unique_fd.hpp"

namespace tolm {

class FileLock {
 public:
  // Waits until the lock is free. Errors are the system's texts.
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // None when someone else holds it now.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace tolm
