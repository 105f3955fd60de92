#include "commands/chat_turn.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/active_project.hpp"
#include "commands/progress_lines.hpp"
#include "tolm/agent/transcripts.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm::desktop {

namespace {

// The assistant message that closes a turn the model did not close itself: "[error] {text}" (as the
// page shows a failed command) after a failed model request; the last tool result and a line naming
// the cap at the round cap; none otherwise.
std::optional<ChatMessage> closing_message(TurnStop stop, const std::string& final_text) {
  switch (stop) {
    case TurnStop::model_error:
      return ChatMessage{.role = "assistant", .content = std::string(kFailedLinePrefix) + final_text};
    case TurnStop::round_cap:
      return ChatMessage{.role = "assistant",
                         .content = fmt::format("{}\n\n[stopped after {} tool rounds]", final_text, kMaxToolRounds)};
    default: return std::nullopt;
  }
}

}  // namespace

ordered_json send_message_answer(const AgentRunResult& turn, const std::string& model, const std::string& session_id) {
  auto last_assistant = std::find_if(turn.messages.rbegin(), turn.messages.rend(),
                                     [](const ChatMessage& m) { return m.role == "assistant"; });
  ordered_json out = ordered_json::object();
  out["message"] = last_assistant != turn.messages.rend()
                       ? to_ordered_json(*last_assistant)
                       : to_ordered_json(ChatMessage{.role = "assistant", .content = turn.final_text});
  out["model"] = model;
  out["messages"] = ordered_json::array();
  for (const auto& message : turn.messages) out["messages"].push_back(to_ordered_json(message));
  out["session_id"] = session_id;
  return out;
}

Result<ordered_json> send_message(SendMessageInput input, const TurnRunner& run) {
  // The id names a file inside the transcripts folder: refused before anything else happens.
  if (input.session_id) {
    TOLM_TRY(check_session_id(*input.session_id));
  }
  // Read once: the turn, its working directory and the transcript all follow this one snapshot.
  const AppConfig config = TOLM_TRY(load_config());
  const std::string model = input.model ? std::move(*input.model) : config.default_model;
  const std::string session_id = input.session_id ? std::move(*input.session_id) : new_session_id();
  OllamaClient client(kChatTimeout);
  const std::filesystem::path cwd = agent_cwd(config);

  AgentRunResult turn = TOLM_TRY(run(client, model, std::move(input.messages), config, cwd));
  // Kept in the record too, so the conversation reads the same when it is opened again.
  if (auto closing = closing_message(turn.stop, turn.final_text)) turn.messages.push_back(std::move(*closing));

  json metadata = json::object();
  metadata["model"] = model;
  metadata["mode"] = "agent";
  metadata["project"] = lossy_utf8(cwd.native());
  // The answer does not depend on the transcript: a failed store leaves the conversation unlisted.
  (void)save_transcript(session_id, turn.messages, metadata);

  return send_message_answer(turn, model, session_id);
}

namespace {

Result<std::vector<ChatMessage>> read_chat_messages(const ordered_json& list) {
  std::vector<ChatMessage> out;
  out.reserve(list.size());
  for (const auto& element : list) {
    out.push_back(TOLM_TRY(chat_message_from_json(json(element))));
  }
  return out;
}

}  // namespace

Result<std::vector<ChatMessage>> input_messages(std::string_view command, const CommandArgs& args) {
  auto messages = read_chat_messages(args.record("input")["messages"]);
  if (!messages) return fail(invalid_args_text(command, "input", messages.error()));
  return messages;
}

CommandBody send_message_body(TurnRunner run) {
  return [run = std::move(run)](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    SendMessageInput request{.messages = TOLM_TRY(input_messages("send_message", args))};
    const ordered_json& input = args.record("input");
    if (input["model"].is_string()) request.model = input["model"].get<std::string>();
    if (input["session_id"].is_string()) request.session_id = input["session_id"].get<std::string>();
    return send_message(std::move(request), run);
  };
}

TurnRunner agent_turn_runner() {
  // The compaction notice stays with the core: the page is not told about it.
  return [](const OllamaClient& client, const std::string& model, std::vector<ChatMessage> messages,
            const AppConfig& config, const std::filesystem::path& cwd) -> Result<AgentRunResult> {
    return run_agent_turns(client, model, std::move(messages), config, cwd);
  };
}

}  // namespace tolm::desktop
