#pragma once
// Runs named commands through the real dispatcher with every body this build installs, as the
// window does: bodies on the dispatcher's workers, answers on the test thread, events recorded in
// order.
#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "tolm/common/json.hpp"
#include "../main_queue.hpp"

namespace tolm::test {

class RecordingContext : public desktop::CommandContext {
 public:
  void emit(std::string_view event, const ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, ordered_json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, ordered_json>> events_;
};

struct CommandHarness {
  std::shared_ptr<desktop::CommandRegistry> registry = std::make_shared<desktop::CommandRegistry>();
  std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  desktop::Dispatcher dispatcher{registry, context, [q = queue](std::function<void()> t) { q->post(std::move(t)); }};

  CommandHarness() { desktop::register_all_commands(*registry); }
  // With no bodies installed, for tests that install their own.
  explicit CommandHarness(std::nullptr_t) {}

  // The answer of one call; the argument object as JSON text.
  Result<ordered_json> call(std::string_view name, std::string_view args = "{}") {
    std::optional<Result<ordered_json>> answer;
    bool handled = dispatcher.dispatch(name, args, [&](Result<ordered_json> a) { answer = std::move(a); });
    if (!handled) return fail("unhandled");
    if (!queue->run_until([&] { return answer.has_value(); }, std::chrono::seconds(60))) return fail("no answer");
    return std::move(*answer);
  }
  template <class J>
    requires std::same_as<J, ordered_json>
  Result<ordered_json> call(std::string_view name, const J& args) {
    return call(name, std::string_view(dump_compact(args)));
  }

  // "ok:<compact JSON>" or "err:<text>", for tables of exact answers.
  std::string text(std::string_view name, std::string_view args = "{}") {
    auto answer = call(name, args);
    return answer ? "ok:" + dump_compact(*answer) : "err:" + answer.error();
  }
  template <class J>
    requires std::same_as<J, ordered_json>
  std::string text(std::string_view name, const J& args) {
    return text(name, std::string_view(dump_compact(args)));
  }

  std::vector<std::string> progress_lines() {
    std::vector<std::string> lines;
    for (const auto& [event, payload] : context->events()) {
      if (event == desktop::kInstallProgressEvent) lines.push_back(payload.get<std::string>());
    }
    return lines;
  }
};

}  // namespace tolm::test
