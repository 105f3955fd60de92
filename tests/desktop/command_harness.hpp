#pragma once
// Runs named commands through the real dispatcher, as the window does: bodies on the dispatcher's
// workers, answers on the test thread. By default every body this build installs answers, and the
// events are recorded in order; a test may bring its own registry and a context standing for the
// window (a save dialog, a clipboard) or for none (as tolm-invoke has).
#include <gtest/gtest.h>

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/main_queue.hpp"
#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "commands/image_clipboard.hpp"
#include "tolm/base/json.hpp"

namespace tolm::test {

using desktop::MainQueue;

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

// The window's side: a save dialog answering a prepared choice, and a clipboard that records.
class FakeWindowContext : public desktop::CommandContext, public desktop::ImageClipboard {
 public:
  void emit(std::string_view, const ordered_json&) override {}
  Result<std::optional<std::string>> choose_save_path(std::string_view default_name) override {
    std::lock_guard lock(mutex);
    proposed_names.emplace_back(default_name);
    return save_choice;
  }
  Status copy_image(std::string_view bytes) override {
    std::lock_guard lock(mutex);
    clipboard = std::string(bytes);
    return clipboard_answer;
  }

  std::mutex mutex;
  Result<std::optional<std::string>> save_choice = std::optional<std::string>();
  std::vector<std::string> proposed_names;
  Status clipboard_answer;
  std::optional<std::string> clipboard;
};

// A context without a window (as tolm-invoke has).
class BareContext : public desktop::CommandContext {
 public:
  void emit(std::string_view, const ordered_json&) override {}
};

struct CommandHarness {
  std::shared_ptr<desktop::CommandRegistry> registry = std::make_shared<desktop::CommandRegistry>();
  std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  desktop::Dispatcher dispatcher;

  CommandHarness() : CommandHarness(nullptr) { desktop::register_all_commands(*registry); }
  // With no bodies installed, for tests that install their own.
  explicit CommandHarness(std::nullptr_t) : dispatcher(registry, context, post_to(queue)) {}
  // The given bodies, answering through the given context (whose events are not recorded here).
  CommandHarness(std::shared_ptr<desktop::CommandRegistry> bodies, std::shared_ptr<desktop::CommandContext> window)
      : registry(std::move(bodies)), dispatcher(registry, std::move(window), post_to(queue)) {}

  // The answer of one call; the argument object as JSON text.
  Result<ordered_json> call(std::string_view name, std::string_view args = "{}") {
    std::optional<Result<ordered_json>> answer;
    bool handled = dispatcher.dispatch(name, args, [&](Result<ordered_json> a) { answer = std::move(a); });
    EXPECT_TRUE(handled) << name;
    if (!handled) return fail("unhandled");
    if (!queue->run_until([&] { return answer.has_value(); }, std::chrono::seconds(60))) return fail("no answer");
    return std::move(*answer);
  }
  template <class J>
    requires std::same_as<J, ordered_json>
  Result<ordered_json> call(std::string_view name, const J& args) {
    return call(name, std::string_view(dump_compact(args)));
  }
  Result<ordered_json> call(std::string_view name, ordered_json::initializer_list_t args) {
    return call(name, ordered_json(args));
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

 private:
  static desktop::PostToMain post_to(const std::shared_ptr<MainQueue>& q) {
    return [q](std::function<void()> task) { q->post(std::move(task)); };
  }
};

}  // namespace tolm::test
