#pragma once
// Stands for the window's main loop where there is no window (tolm-invoke, tests, benchmarks): workers
// post here, the thread that owns the queue runs what was posted.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace tolm::desktop {

class MainQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

  // Runs posted tasks until `done` holds; false when the limit passed first (none: waits as long as it takes).
  bool run_until(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        auto ready = [&] { return !tasks_.empty(); };
        if (limit) {
          if (!ready_.wait_until(lock, deadline, ready)) return false;
        } else {
          ready_.wait(lock, ready);
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace tolm::desktop
