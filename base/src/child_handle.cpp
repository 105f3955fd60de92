/*
 * Reaps an owned child and keeps its process group killable until then. When a keeper's program is
 * watched, both waits first see the child's end without reaping it, kill the group if that program
 * still lives, and only then reap. Reaping sets pid_ to -1, so a second wait never reaches the
 * system.
 */
#include "tolm/base/child_handle.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The child held so far is killed and reaped when old leaves this block, after the new one is
    // in place.
    ChildHandle old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    program_ = std::move(other.program_);
  }
  return *this;
}

void ChildHandle::watch_program(pid_t program) {
  if (pid_ <= 0 || program <= 0) return;
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, program, 0)));
  // A program that ended at once may have left its pid to another process, which is not in our group.
  if (fd && ::getpgid(program) == pid_) program_ = std::move(fd);
}

// Called once the child has ended and before it is reaped: its pid still names its group alone.
void ChildHandle::end_group_if_keeper_died() {
  if (!program_) return;
  pollfd program_end{program_.get(), POLLIN, 0};
  // A pidfd turns readable when its process ends, so 0 from this poll means the program still
  // runs.
  if (::poll(&program_end, 1, 0) == 0) kill_group();
  program_.reset();
}

int ChildHandle::wait() {
  int status = 0;
  if (pid_ <= 0) return status;
  if (program_) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, so its pid cannot be reused before the group is killed.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    end_group_if_keeper_died();
  }
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  release_child_group(std::exchange(pid_, -1));
  return status;
}

Result<std::optional<int>> ChildHandle::try_wait() {
  if (pid_ <= 0) return fail(os_error_text(ECHILD));
  int status = 0;
  pid_t r;
  if (program_) {
    siginfo_t info{};
    int seen;
    while ((seen = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT)) < 0 && errno == EINTR) {
    }
    if (seen < 0) return fail(os_error_text(errno));
    // With WNOHANG a running child also counts as success, with si_pid left at 0.
    if (info.si_pid != pid_) return std::optional<int>();
    end_group_if_keeper_died();
  }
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

pid_t ChildHandle::release() {
  // Only the watch ends here; the group is not released from the owned ones.
  program_.reset();
  return std::exchange(pid_, -1);
}

}  // namespace tolm
