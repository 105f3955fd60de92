#pragma once
// A command's worker waiting for something only the main thread may do (a dialog, the clipboard).
#include <fmt/format.h>

#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "shell/shell.hpp"

namespace tolm::desktop {

// Runs `start` on the main thread and waits on the calling worker until it hands over its answer.
// The main thread itself would wait for ever for its own loop: refused there.
template <class T>
Result<T> wait_on_main(const Shell& shell, std::string_view what,
                       std::function<void(std::function<void(Result<T>)> answer)> start) {
  if (std::this_thread::get_id() == shell.main_thread) {
    return fail(fmt::format("{} waits on the window's main thread and cannot be asked for from it", what));
  }
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  post_to_main([start = std::move(start), promise] {
    start([promise](Result<T> r) { promise->set_value(std::move(r)); });
  });
  try {
    return future.get();
  } catch (const std::future_error&) {  // the answer was dropped unsent
    return fail(fmt::format("{} ended without an answer", what));
  }
}

}  // namespace tolm::desktop
