#pragma once
// Threads for the commands that wait on a peer. At most `max_threads` run at once, started as tasks
// need them, so a flood of such calls cannot flood the process with threads; the rest wait in order,
// each for at most `queue_limit`, after which its `expired` runs in its place (on the pool's timer
// thread). The threads are never joined: a body that hangs on its peer outlives the pool, whose end
// drops the tasks not yet started (neither run nor expired). A zero `queue_limit` lets tasks wait
// without limit.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "tolm/base/result.hpp"

namespace tolm::desktop {

class PeerPool {
 public:
  PeerPool(std::size_t max_threads, std::chrono::milliseconds queue_limit);
  ~PeerPool();
  PeerPool(const PeerPool&) = delete;
  PeerPool& operator=(const PeerPool&) = delete;

  // Queues a task. Fails when no thread runs and none could be started.
  Status post(std::function<void()> task, std::function<void()> expired);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tolm::desktop
