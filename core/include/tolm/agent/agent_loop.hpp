#pragma once
// One agent turn: compaction, the model's replies, their tool calls through the dispatcher, and the
// results fed back until the model answers without tool calls or a stop rule ends the turn.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/agent/context_window.hpp"
#include "tolm/agent/hooks.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"
#include "tolm/model/chat_message.hpp"
#include "tolm/model/ollama_client.hpp"
#include "tolm/tools/image_tools.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

// Rounds with tool calls in one turn (the configuration's "max_tool_rounds" is not read).
inline constexpr std::size_t kMaxToolRounds = 8;
// Failing results in a row that end the turn.
inline constexpr std::size_t kMaxConsecutiveFailures = 3;

// How a turn ended.
enum class TurnStop {
  answer,        // a reply without tool calls
  failures,      // the third failing tool result in a row
  screen_state,  // a round ended with a screen description
  round_cap,     // kMaxToolRounds rounds with tool calls
  model_error,   // a model request failed after its attempts
};

// The turn's answer, the one the chat command passes on to the page.
struct AgentRunResult {
  std::vector<ChatMessage> messages;  // the caller's (possibly compacted), then everything appended
  // The reply's content, the last tool result, or (model_error) the model client's error text.
  std::string final_text;
  std::optional<std::string> compaction_notice;  // "Compacted {} messages. {} tokens ({}%)"
  TurnStop stop = TurnStop::answer;
};

using ToolDispatch =
    std::function<ToolResult(std::string_view name, const json& args, const AppConfig&, const std::filesystem::path&)>;

// What a turn calls out to; every empty member means the real one.
struct AgentLoopOptions {
  HookLimits hook_limits;
  ToolDispatch dispatch;  // execute_tool_with_callbacks
  std::function<std::optional<LoopScreenshot>(const AppConfig&)> screenshot;  // capture_screenshot_for_loop
};

// Drops the payloads whose "function"."name" is one of DESKTOP_TOOL_NAMES; the rest keep their order.
std::vector<json> without_desktop_tools(std::vector<json> payloads);

// "Compacted {replaced} messages. {used} tokens ({percent}%)", the percent in its shortest form.
std::string compaction_notice_text(std::size_t replaced, const TokenUsage& usage);

// Runs one turn on the calling thread. A failed model request ends the turn as model_error with the
// messages of every step already taken kept.
AgentRunResult run_agent_turns(const OllamaClient& client, std::string_view model, std::vector<ChatMessage> messages,
                               const AppConfig& config, const std::filesystem::path& cwd,
                               const AgentLoopOptions& options = {});

}  // namespace tolm
