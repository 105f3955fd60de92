#include "tolm/common/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "tolm/base/os_error.hpp"

namespace tolm {

namespace {

Result<UniqueFd> open_lock_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error_text(errno));
  return fd;
}

int flock_retrying(int fd, int operation) {
  int rc;
  while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {
  }
  return rc;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  UniqueFd fd = TOLM_TRY(open_lock_file(path));
  if (flock_retrying(fd.get(), LOCK_EX) != 0) return fail(os_error_text(errno));
  return FileLock(std::move(fd));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  UniqueFd fd = TOLM_TRY(open_lock_file(path));
  if (flock_retrying(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(os_error_text(errno));
  }
  return std::optional<FileLock>(FileLock(std::move(fd)));
}

}  // namespace tolm
