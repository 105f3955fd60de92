#include "commands/peer_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tolm::desktop {

namespace {

using Clock = std::chrono::steady_clock;

struct Queued {
  std::function<void()> task;
  std::function<void()> expired;
  Clock::time_point deadline;
};

}  // namespace

struct PeerPool::State {
  const std::size_t max_threads;
  const std::chrono::milliseconds queue_limit;
  std::mutex mutex;  // guards the members below
  std::condition_variable work_ready;
  std::condition_variable queue_changed;  // for the timer
  std::deque<Queued> queue;               // in order of their deadlines: one limit for all
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool timer_started = false;
  bool stopping = false;

  State(std::size_t max, std::chrono::milliseconds limit) : max_threads(max), queue_limit(limit) {}

  static void work(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    for (;;) {
      ++self->idle;
      self->work_ready.wait(lock, [&] { return self->stopping || !self->queue.empty(); });
      --self->idle;
      if (self->stopping) return;
      auto task = std::move(self->queue.front().task);
      self->queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // whatever it held goes before the thread waits again
      lock.lock();
    }
  }

  // Answers the tasks that waited past their limit, in order.
  static void expire(const std::shared_ptr<State>& self) {
    std::unique_lock lock(self->mutex);
    while (!self->stopping) {
      if (self->queue.empty()) {
        self->queue_changed.wait(lock);
        continue;
      }
      const auto deadline = self->queue.front().deadline;
      if (Clock::now() < deadline) {
        self->queue_changed.wait_until(lock, deadline);
        continue;
      }
      auto expired = std::move(self->queue.front().expired);
      self->queue.pop_front();
      lock.unlock();
      if (expired) expired();
      expired = nullptr;
      lock.lock();
    }
  }

  // Starts a detached thread running `body` (mutex held); false when the system refuses one.
  static bool start(const std::shared_ptr<State>& self, void (*body)(const std::shared_ptr<State>&)) {
    try {
      std::thread([self, body] { body(self); }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }
};

PeerPool::PeerPool(std::size_t max_threads, std::chrono::milliseconds queue_limit)
    : state_(std::make_shared<State>(std::max<std::size_t>(max_threads, 1), queue_limit)) {}

PeerPool::~PeerPool() {
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->work_ready.notify_all();
  state_->queue_changed.notify_all();
  // The dropped tasks are destroyed here, on the thread that ends the pool.
}

Status PeerPool::post(std::function<void()> task, std::function<void()> expired) {
  {
    std::lock_guard lock(state_->mutex);
    // One more thread while the tasks waiting (this one too) outnumber the idle threads.
    if (state_->queue.size() + 1 > state_->idle && state_->threads < state_->max_threads &&
        State::start(state_, &State::work))
      ++state_->threads;
    if (state_->threads == 0) return fail("no worker thread could be started");
    if (!state_->timer_started && state_->queue_limit.count() > 0)
      state_->timer_started = State::start(state_, &State::expire);
    state_->queue.push_back({std::move(task), std::move(expired), Clock::now() + state_->queue_limit});
  }
  state_->work_ready.notify_one();
  state_->queue_changed.notify_one();
  return {};
}

std::size_t PeerPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace tolm::desktop
