// How long get_config takes through the real dispatcher while list_mcp_servers waits on an MCP server
// that never answers `initialize` (for up to its 30 s limit): the quick command must not wait behind
// the peer. Measured from the call to its answer on the calling ("main") thread, beside the same
// figure with nothing hanging.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_topics.hpp"
#include "commands/dispatcher.hpp"
#include "bridge/main_queue.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/config/config.hpp"

using namespace tolm;
using namespace tolm::desktop;

namespace {

constexpr int kCalls = 50;
constexpr double kGoalMs = 100;

class QuietContext : public CommandContext {
 public:
  void emit(std::string_view, const ordered_json&) override {}
};

struct Figures {
  double median_ms = 0, max_ms = 0;
  int failures = 0;
};

Figures time_get_config(Dispatcher& dispatcher, tolm::desktop::MainQueue& queue) {
  std::vector<double> ms;
  Figures figures;
  for (int i = 0; i < kCalls; ++i) {
    std::optional<bool> ok;
    auto start = std::chrono::steady_clock::now();
    dispatcher.dispatch("get_config", "{}", [&](Result<desktop::Answer> answer) { ok = answer.has_value(); });
    if (!queue.run_until([&] { return ok.has_value(); }) || !*ok) ++figures.failures;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  figures.median_ms = ms[ms.size() / 2];
  figures.max_ms = ms.back();
  return figures;
}

void print(const char* what, const Figures& f) {
  std::printf("get_config %-36s median %7.2f ms, max %7.2f ms, failures %d (goal: under %.0f ms)\n", what,
              f.median_ms, f.max_ms, f.failures, kGoalMs);
}

}  // namespace

int main() {
  char home_template[] = "/tmp/tolm-bench-XXXXXX";
  const char* home = ::mkdtemp(home_template);
  if (home == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("HOME", home, 1);
  const std::string config = R"({"mcp_servers":{"silent":{"command":"sh","args":["-c","cat > /dev/null"],)"
                             R"("auto_connect":true}}})";
  if (!create_private_dirs(tolm_config_dir()) || !write_file_atomic(tolm_config_dir() / "config.json", config)) {
    std::fputs("cannot write the configuration\n", stderr);
    return 1;
  }

  auto registry = build_command_registry();
  if (!registry) {
    std::fprintf(stderr, "%s\n", registry.error().c_str());
    return 1;
  }
  auto queue = std::make_shared<tolm::desktop::MainQueue>();
  Dispatcher dispatcher(*registry, std::make_shared<QuietContext>(),
                        [queue](std::function<void()> task) { queue->post(std::move(task)); });

  print("with nothing hanging:", time_get_config(dispatcher, *queue));

  bool listed = false;
  dispatcher.dispatch("list_mcp_servers", "{}", [&](Result<desktop::Answer>) { listed = true; });
  Figures beside = time_get_config(dispatcher, *queue);
  print("beside a hung list_mcp_servers:", beside);
  if (listed) std::puts("note: list_mcp_servers ended before the calls did; the figure above is not beside a hang");

  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  std::fflush(nullptr);
  // The hung call is left on its thread, and its server to the program's end.
  std::_Exit(beside.failures == 0 ? 0 : 1);
}
