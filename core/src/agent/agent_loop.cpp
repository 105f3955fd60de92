#include "tolm/agent/agent_loop.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tolm/agent/compaction.hpp"
#include "tolm/agent/file_state_cache.hpp"
#include "tolm/agent/tool_call_recovery.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/dispatch/tool_catalogue.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"

namespace tolm {

namespace fs = std::filesystem;

namespace {

// Desktop actions after which the model is shown the screen.
constexpr std::string_view kScreenChangingTools[] = {"scroll", "send_keys", "mouse_drag", "mouse_click",
                                                     "focus_window"};

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool changes_screen(std::string_view name) {
  return std::find(std::begin(kScreenChangingTools), std::end(kScreenChangingTools), name) !=
         std::end(kScreenChangingTools);
}

// What the model reads: a failed call's text marked as blocked.
std::string shown_text(const ToolResult& answer) {
  return answer.ok ? answer.text : fmt::format("[blocked: {}]", answer.text);
}

std::string string_or_empty(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

fs::path resolve_path_argument(const json& args, const fs::path& cwd) {
  fs::path p = expand_home(fs::path(string_or_empty(args, "path")));
  return p.is_absolute() ? p : cwd / p;
}

bool has_key(const json& args, const char* key) { return args.is_object() && args.contains(key); }

// One turn's moving parts, so each step of a round reads as the rule it follows.
class Turn {
 public:
  Turn(const AppConfig& config, const fs::path& cwd, const AgentLoopOptions& options, bool desktop)
      : config_(config), cwd_(cwd), options_(options), desktop_(desktop) {}

  // Runs one tool call and appends its messages. True when the failure rule ends the turn.
  bool handle_call(const ToolCall& call, std::vector<ChatMessage>& messages, std::string& latest) {
    const std::string& name = call.function.name;
    const json& args = call.function.arguments;

    std::string result;
    std::optional<ToolResult> answer;  // none: answered from the read cache, which holds successes only
    if (name == "read_file" && !has_key(args, "offset") && !has_key(args, "limit")) {
      fs::path path = resolve_path_argument(args, cwd_);
      if (auto cached = cache_.get(path)) {
        result = std::move(*cached);
      } else {
        answer = dispatch(name, args);
        result = shown_text(*answer);
        if (!answer->failed()) cache_.put(path, result);
      }
    } else {
      if (is_one_of(name, {"write_file", "edit_file", "patch_file"})) cache_.remove(resolve_path_argument(args, cwd_));
      answer = dispatch(name, args);
      result = shown_text(*answer);
    }
    const bool failed = answer && answer->failed();

    if (is_one_of(name, {"write_file", "edit_file", "patch_file"}))
      run_hooks(config_, "post_edit", json{{"tool", name}, {"path", string_or_empty(args, "path")}},
                options_.hook_limits);
    else if (name == "run_command")
      run_hooks(config_, "post_command", json{{"command", string_or_empty(args, "command")}}, options_.hook_limits);

    latest = result;
    messages.push_back(ChatMessage{.role = "tool", .content = std::move(result), .name = name});

    // A desktop action that failed outright, or that desktop control switched off refused, must never
    // put the screen in front of a model; nor may any action of a turn without desktop control.
    if (desktop_ && changes_screen(name) && answer && answer->kind != ToolFailure::error &&
        answer->kind != ToolFailure::desktop_off) {
      auto shot = options_.screenshot ? options_.screenshot(config_) : capture_screenshot_for_loop(config_);
      if (shot) {
        messages.push_back(ChatMessage{
            .role = "user",
            .content = fmt::format("Screen state after {}:\n{}\n\nUse this to decide the next action.", name,
                                   shot->description),
            .images = {std::move(shot->image_b64)}});
      }
    }

    ++calls_run_;
    if (failed) {
      if (failures_ + 1 >= kMaxConsecutiveFailures) return true;
      ++failures_;
    } else {
      failures_ = 0;
    }
    return false;
  }

  std::size_t calls_run() const { return calls_run_; }

 private:
  ToolResult dispatch(const std::string& name, const json& args) {
    return options_.dispatch ? options_.dispatch(name, args, config_, cwd_)
                             : execute_tool_with_callbacks(name, args, config_, cwd_);
  }

  const AppConfig& config_;
  const fs::path& cwd_;
  const AgentLoopOptions& options_;
  const bool desktop_;
  FileStateCache cache_;
  std::size_t calls_run_ = 0;
  std::size_t failures_ = 0;
};

}  // namespace

std::vector<json> without_desktop_tools(std::vector<json> payloads) {
  std::erase_if(payloads, [](const json& payload) {
    if (!payload.is_object()) return false;
    auto function = payload.find("function");
    if (function == payload.end() || !function->is_object()) return false;
    auto name = function->find("name");
    if (name == function->end() || !name->is_string()) return false;
    const auto& text = name->get_ref<const std::string&>();
    return std::find(DESKTOP_TOOL_NAMES.begin(), DESKTOP_TOOL_NAMES.end(), text) != DESKTOP_TOOL_NAMES.end();
  });
  return payloads;
}

std::string compaction_notice_text(std::size_t replaced, const TokenUsage& usage) {
  return fmt::format("Compacted {} messages. {} tokens ({}%)", replaced, usage.used, usage.percent);
}

AgentRunResult run_agent_turns(const OllamaClient& client, std::string_view model, std::vector<ChatMessage> messages,
                               const AppConfig& config, const fs::path& cwd, const AgentLoopOptions& options) {
  AgentRunResult run;
  CompactionOutcome compacted =
      maybe_auto_compact_messages(client, model, std::move(messages), config, options.hook_limits);
  run.messages = std::move(compacted.messages);
  if (compacted.replaced)
    run.compaction_notice = compaction_notice_text(*compacted.replaced, token_usage(model, run.messages));

  for (auto it = run.messages.rbegin(); it != run.messages.rend(); ++it) {
    if (it->role == "user") {
      run_hooks(config, "pre_chat", json{{"message", it->content}}, options.hook_limits);
      break;
    }
  }

  const bool desktop = desktop_tools_enabled(config);
  std::vector<json> offer = all_tool_payloads();
  if (!desktop) offer = without_desktop_tools(std::move(offer));
  const std::optional<std::vector<json>> tools(std::move(offer));

  Turn turn(config, cwd, options, desktop);
  auto end = [&](TurnStop stop, std::string final_text) {
    run.stop = stop;
    run.final_text = std::move(final_text);
    return std::move(run);
  };
  auto end_with_post_chat = [&](TurnStop stop, std::string final_text) {
    run_hooks(config, "post_chat", json{{"rounds", turn.calls_run()}}, options.hook_limits);
    return end(stop, std::move(final_text));
  };

  for (std::size_t rounds = 0;;) {
    auto response = client.chat_message(model, run.messages, tools);
    // Everything the turn did so far stays in the list; the caller decides how to show the failure.
    if (!response) return end(TurnStop::model_error, std::move(response.error().text));

    ChatMessage reply = std::move(response->message);
    if (reply.tool_calls.empty() && !is_blank(reply.content))
      reply.tool_calls = parse_tool_calls_from_text(reply.content);
    std::string latest = reply.content;
    std::vector<ToolCall> calls = reply.tool_calls;
    run.messages.push_back(std::move(reply));

    if (calls.empty()) return end_with_post_chat(TurnStop::answer, std::move(latest));

    for (const auto& call : calls) {
      if (turn.handle_call(call, run.messages, latest))
        return end_with_post_chat(TurnStop::failures, std::move(latest));
    }

    if (run.messages.back().role != "tool") return end(TurnStop::screen_state, std::move(latest));
    if (++rounds >= kMaxToolRounds) return end(TurnStop::round_cap, run.messages.back().content);
  }
}

}  // namespace tolm
