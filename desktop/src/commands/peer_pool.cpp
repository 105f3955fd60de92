#include "commands/peer_pool.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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
  std::condition_variable left_changed;   // for the pool's end
  std::deque<Queued> queue;               // in order of their deadlines: one limit for all
  std::vector<std::thread> threads;       // the workers, then (when started) the timer
  std::set<std::thread::id> left;         // threads whose loop has ended
  std::size_t idle = 0;
  std::size_t busy = 0;  // workers running a task (or the timer an expiry)
  bool timer_started = false;
  bool stopping = false;

  State(std::size_t max, std::chrono::milliseconds limit) : max_threads(max), queue_limit(limit) {}

  void leave() {
    left.insert(std::this_thread::get_id());
    left_changed.notify_all();
  }

  void work() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      work_ready.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      if (stopping) return leave();
      auto task = std::move(queue.front().task);
      queue.pop_front();
      ++busy;
      lock.unlock();
      task();
      task = nullptr;  // whatever it held goes before the thread waits again
      lock.lock();
      --busy;
    }
  }

  // Answers the tasks that waited past their limit, in order.
  void expire() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (queue.empty()) {
        queue_changed.wait(lock);
        continue;
      }
      const auto deadline = queue.front().deadline;
      if (Clock::now() < deadline) {
        queue_changed.wait_until(lock, deadline);
        continue;
      }
      auto expired = std::move(queue.front().expired);
      queue.pop_front();
      ++busy;
      lock.unlock();
      if (expired) expired();
      expired = nullptr;
      lock.lock();
      --busy;
    }
    leave();
  }

  // Starts a thread running `body` (mutex held); false when the system refuses one.
  bool start(const std::shared_ptr<State>& self, void (State::*body)()) {
    try {
      threads.emplace_back([self, body] { ((*self).*body)(); });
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
  std::vector<std::thread> ended, running;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->work_ready.notify_all();
    state_->queue_changed.notify_all();
    // The idle threads leave at once; the busy ones (a body hanging on its peer) are not waited for.
    state_->left_changed.wait(lock, [&] { return state_->left.size() + state_->busy >= state_->threads.size(); });
    for (auto& thread : state_->threads)
      (state_->left.contains(thread.get_id()) ? ended : running).push_back(std::move(thread));
    state_->threads.clear();
  }
  // Joined, so that what they held per thread is let go before the program may end; the rest go on alone.
  for (auto& thread : ended) thread.join();
  for (auto& thread : running) thread.detach();
  // The dropped tasks are destroyed here, on the thread that ends the pool.
}

Status PeerPool::post(std::function<void()> task, std::function<void()> expired) {
  {
    std::lock_guard lock(state_->mutex);
    const std::size_t workers = state_->threads.size() - (state_->timer_started ? 1 : 0);
    // One more thread while the tasks waiting (this one too) outnumber the idle threads.
    bool added = state_->queue.size() + 1 > state_->idle && workers < state_->max_threads &&
                 state_->start(state_, &State::work);
    if (workers == 0 && !added) return fail("no worker thread could be started");
    if (!state_->timer_started && state_->queue_limit.count() > 0)
      state_->timer_started = state_->start(state_, &State::expire);
    state_->queue.push_back({std::move(task), std::move(expired), Clock::now() + state_->queue_limit});
  }
  state_->work_ready.notify_one();
  state_->queue_changed.notify_one();
  return {};
}

}  // namespace tolm::desktop
