#pragma once
// A fixed number of threads taking tasks in the order they were posted. The pool owns its threads:
// destroying it drops the tasks not yet started and waits for the ones running.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tolm/base/result.hpp"

namespace tolm::desktop {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one). Threads the system refuses are left out; a pool
  // without any refuses every task.
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a task; it runs on one of the pool's threads. Fails when the pool has no thread.
  Status post(std::function<void()> task);

  std::size_t size() const { return threads_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tolm::desktop
