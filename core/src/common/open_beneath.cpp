#include "tolm/common/open_beneath.hpp"

#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tolm/base/os_error.hpp"

namespace tolm {

namespace {

// glibc has no wrapper for openat2 yet.
Result<UniqueFd> open_with(int dir_fd, const std::filesystem::path& path, int flags, mode_t mode,
                          std::uint64_t resolve) {
  if (path.native().find('\0') != std::string::npos) return fail("path contains a NUL byte");
  struct open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
  how.resolve = resolve;
  const char* name = path.empty() ? "." : path.c_str();
  // EAGAIN: a rename elsewhere raced the lookup and the kernel asks for another try; a bounded number,
  // so that a process renaming without pause cannot hold the caller.
  int err = EAGAIN;
  for (int attempt = 0; attempt < 64 && (err == EAGAIN || err == EINTR); ++attempt) {
    long fd = ::syscall(SYS_openat2, dir_fd, name, &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    err = errno;
  }
  return fail(os_error_text(err));
}

}  // namespace

Result<UniqueFd> open_beneath(int dir_fd, const std::filesystem::path& relative, int flags, mode_t mode) {
  return open_with(dir_fd, relative, flags, mode, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
}

Result<UniqueFd> open_without_links(const std::filesystem::path& absolute, int flags) {
  return open_with(AT_FDCWD, absolute, flags, 0, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
}

Result<UniqueFd> reopen(int path_fd, int flags) {
  std::string self = "/proc/self/fd/" + std::to_string(path_fd);
  int fd = ::open(self.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  return UniqueFd(fd);
}

}  // namespace tolm
