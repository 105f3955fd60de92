#pragma once
// Runs named commands through the real dispatcher, as the window does: bodies on the dispatcher's
// workers, answers on the test thread. By default every command of every topic answers, and the
// events are recorded in order; a test may bring its own rows (one topic's table, or real commands
// with bodies of its own) and a context standing for the window (a save dialog, a clipboard) or for
// none (as tolm-invoke has).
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
#include "commands/command_topics.hpp"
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

// The registry of `rows`; rows that do not build one fail the test.
inline std::shared_ptr<const desktop::CommandRegistry> registry_of(desktop::CommandTable rows) {
  auto built = desktop::CommandRegistry::build(std::move(rows));
  EXPECT_TRUE(built.has_value()) << built.error();
  return std::make_shared<const desktop::CommandRegistry>(built ? std::move(*built) : desktop::CommandRegistry());
}

// The real rows of the named commands, each with the given body in place of its own.
inline desktop::CommandTable rows_with(std::vector<std::pair<std::string, desktop::CommandBody>> bodies) {
  auto rows = desktop::with_bodies(desktop::all_commands(), std::move(bodies));
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows ? std::move(*rows) : desktop::CommandTable();
}

// Tables joined, in the order given.
inline desktop::CommandTable joined(std::initializer_list<desktop::CommandTable> tables) {
  desktop::CommandTable all;
  for (const auto& table : tables) all.insert(all.end(), table.begin(), table.end());
  return all;
}

struct CommandHarness {
  std::shared_ptr<const desktop::CommandRegistry> registry;
  std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  desktop::Dispatcher dispatcher;

  CommandHarness() : CommandHarness(desktop::all_commands()) {}
  // Only these rows, events recorded.
  explicit CommandHarness(desktop::CommandTable rows)
      : registry(registry_of(std::move(rows))), dispatcher(registry, context, post_to(queue)) {}
  // Only these rows, answering through the given context (whose events are not recorded here).
  CommandHarness(desktop::CommandTable rows, std::shared_ptr<desktop::CommandContext> window)
      : registry(registry_of(std::move(rows))), dispatcher(registry, std::move(window), post_to(queue)) {}

  // The answer of one call; the argument object as JSON text.
  Result<ordered_json> call(std::string_view name, std::string_view args = "{}") {
    std::optional<Result<ordered_json>> answer;
    auto take = [&](Result<ordered_json> a) { answer = std::move(a); };
    bool handled = dispatcher.dispatch(name, args, desktop::value_reply(take));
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

// One topic's commands answering through a stand-in window, or through `context` when one is given.
struct WindowCaller {
  std::shared_ptr<FakeWindowContext> window = std::make_shared<FakeWindowContext>();
  CommandHarness harness;
  explicit WindowCaller(desktop::CommandTable rows, std::shared_ptr<desktop::CommandContext> context = nullptr)
      : harness(std::move(rows), context ? std::move(context) : window) {}
  Result<ordered_json> call(std::string_view name, const ordered_json& args = ordered_json::object()) {
    return harness.call(name, args);
  }
};

}  // namespace tolm::test
