#include "tolm/base/child_handle.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include "tolm/base/os_error.hpp"
#include "tolm/base/owned_children.hpp"

namespace tolm {

ChildHandle::~ChildHandle() {
  if (pid_ <= 0) return;
  kill_group();
  wait();
}

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    ChildHandle old(std::exchange(pid_, other.release()));
  }
  return *this;
}

int ChildHandle::wait() {
  int status = 0;
  if (pid_ <= 0) return status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  release_child_group(std::exchange(pid_, -1));
  return status;
}

Result<std::optional<int>> ChildHandle::try_wait() {
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r < 0) return fail(os_error_text(errno));
  if (r == 0) return std::optional<int>();
  release_child_group(std::exchange(pid_, -1));
  return std::optional<int>(status);
}

void ChildHandle::kill_group() const {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

pid_t ChildHandle::release() { return std::exchange(pid_, -1); }

}  // namespace tolm
