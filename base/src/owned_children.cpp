#include "tolm/base/owned_children.hpp"

#include <signal.h>

#include <cerrno>

#include <mutex>
#include <set>

namespace tolm {

namespace {

struct Registry {
  std::mutex mutex;
  std::set<pid_t> groups;
  bool ended = false;
};

// Never destroyed: children may still be reaped by other threads while the process exits.
Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

// A group is gone when no process is left in it (its reaped leader's background jobs keep it alive).
bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

}  // namespace

void own_child_group(pid_t group) {
  if (group <= 0) return;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.groups, group_gone);
  r.groups.insert(group);
  if (r.ended) ::kill(-group, SIGKILL);
}

void release_child_group(pid_t group) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (group_gone(group)) r.groups.erase(group);
}

std::vector<pid_t> owned_child_groups() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.groups, group_gone);
  return {r.groups.begin(), r.groups.end()};
}

void end_owned_children() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.ended = true;
  // Groups stay recorded: their leaders are reaped by whoever waits for them.
  for (pid_t group : r.groups) ::kill(-group, SIGKILL);
}

}  // namespace tolm
