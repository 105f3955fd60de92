#pragma once
// A started child process owned until it is reaped. It is waited for exactly once: by wait(), by a
// try_wait() that finds it ended, or, when the owner goes away first, by the destructor after killing
// the child's process group. Reaping also releases the group from the owned ones (owned_children.hpp).
#include <sys/types.h>

#include <optional>
#include <utility>

#include "tolm/base/result.hpp"
#include "tolm/base/unique_fd.hpp"

namespace tolm {

class ChildHandle {
 public:
  ChildHandle() = default;
  // Takes a child that leads its own process group, as the child runner starts them.
  explicit ChildHandle(pid_t pid) : pid_(pid) {}
  ~ChildHandle();
  ChildHandle(const ChildHandle&) = delete;
  ChildHandle& operator=(const ChildHandle&) = delete;
  ChildHandle(ChildHandle&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), program_(std::move(other.program_)) {}
  ChildHandle& operator=(ChildHandle&& other) noexcept;

  // The child's pid while it is owned and not reaped; -1 otherwise.
  pid_t pid() const { return pid_; }
  explicit operator bool() const { return pid_ > 0; }

  // Waits for the child to end and reaps it; its wait status.
  int wait();
  // Reaps the child if it has ended: its wait status, or nullopt while it runs. Fails with the
  // system's text when the child cannot be looked at (then it stays owned).
  Result<std::optional<int>> try_wait();
  // Kills the child's whole process group with SIGKILL. Until the child is reaped its pid names only
  // its own group.
  void kill_group() const;
  // Hands the child over unreaped; the caller reaps it.
  pid_t release();
  // For a keeper: watches the program it runs (its child). A keeper found ended while that program
  // still lives was killed on its own (SIGKILL, the out-of-memory killer): its whole group is killed
  // before the keeper is reaped, so nothing it led runs on unowned.
  void watch_program(pid_t program);

 private:
  void end_group_if_keeper_died();

  pid_t pid_ = -1;
  UniqueFd program_;  // a pidfd of the keeper's program, while watched
};

}  // namespace tolm
