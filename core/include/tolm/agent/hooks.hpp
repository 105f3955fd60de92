#pragma once
// Hooks: shell commands from the configuration's "hooks" run at moments of a turn, one after another,
// each through "sh -lc" in its own process group with TOLM_EVENT and TOLM_CONTEXT in its environment.
// At the time limit the whole group is killed and reading stops, so no grandchild holds the turn.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/config/config.hpp"

namespace tolm {

// One command that ran to its end within the limit.
struct HookResult {
  std::string command;      // as configured
  std::string stdout_text;  // decoded (invalid UTF-8 replaced) and trimmed
  std::string stderr_text;
  std::optional<int> exit_code;  // none when a signal ended it
};

struct HookLimits {
  std::chrono::milliseconds timeout{30000};
  // Largest "TOLM_CONTEXT=..." environment entry. A bigger context is written whole to a private
  // temporary file named by TOLM_CONTEXT_FILE, and TOLM_CONTEXT holds it with its longest texts cut
  // so that it stays valid JSON and the command can still start (the kernel refuses a single
  // environment entry above 128 KiB).
  std::size_t max_context_env = 64 * 1024;
  std::size_t max_capture = 1024 * 1024;  // bytes kept of each output stream
};

// The event's commands: a string is one command, an array gives its string items in order; any
// other shape (or no "hooks" object) gives none.
std::vector<std::string> hook_commands(const json& hooks, std::string_view event);

std::vector<HookResult> run_hooks(const AppConfig& config, std::string_view event,
                                  const std::optional<json>& context = std::nullopt, const HookLimits& limits = {});

}  // namespace tolm
