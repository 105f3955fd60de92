#include "commands/chat_turn.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "commands/active_project.hpp"
#include "tolm/agent/transcripts.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm::desktop {

ordered_json to_json(const SendMessageOutput& output) {
  ordered_json out = ordered_json::object();
  out["message"] = to_ordered_json(output.message);
  out["model"] = output.model;
  out["messages"] = ordered_json::array();
  for (const auto& message : output.messages) out["messages"].push_back(to_ordered_json(message));
  out["session_id"] = output.session_id;
  return out;
}

namespace {

// The assistant message that closes a turn the model did not close itself: "[error] {text}" (as the
// page shows a failed command) after a failed model request; the last tool result and a line naming
// the cap at the round cap; none otherwise.
std::optional<ChatMessage> closing_message(TurnStop stop, const std::string& final_text) {
  switch (stop) {
    case TurnStop::model_error: return ChatMessage{.role = "assistant", .content = "[error] " + final_text};
    case TurnStop::round_cap:
      return ChatMessage{.role = "assistant",
                         .content = fmt::format("{}\n\n[stopped after {} tool rounds]", final_text, kMaxToolRounds)};
    default: return std::nullopt;
  }
}

}  // namespace

Result<SendMessageOutput> send_message(SendMessageInput input, const TurnRunner& run) {
  // The id names a file inside the transcripts folder: refused before anything else happens.
  if (input.session_id) {
    if (auto ok = check_session_id(*input.session_id); !ok) return fail(ok.error());
  }
  auto config = load_config();
  if (!config) return fail(config.error());
  std::string model = input.model ? std::move(*input.model) : config->default_model;
  std::string session_id = input.session_id ? std::move(*input.session_id) : new_session_id();
  OllamaClient client(kChatTimeout);
  std::filesystem::path cwd = agent_cwd();

  auto turn = run(client, model, std::move(input.messages), *config, cwd);
  if (!turn) return fail(turn.error());
  // Kept in the record too, so the conversation reads the same when it is opened again.
  if (auto closing = closing_message(turn->stop, turn->final_text)) turn->messages.push_back(std::move(*closing));

  json metadata = json::object();
  metadata["model"] = model;
  metadata["mode"] = "agent";
  metadata["project"] = lossy_utf8(cwd.native());
  // The answer does not depend on the transcript: a failed store leaves the conversation unlisted.
  (void)save_transcript(session_id, turn->messages, metadata);

  SendMessageOutput out{.model = std::move(model), .session_id = std::move(session_id)};
  auto last_assistant = std::find_if(turn->messages.rbegin(), turn->messages.rend(),
                                     [](const ChatMessage& m) { return m.role == "assistant"; });
  out.message = last_assistant != turn->messages.rend()
                    ? *last_assistant
                    : ChatMessage{.role = "assistant", .content = std::move(turn->final_text)};
  out.messages = std::move(turn->messages);
  return out;
}

namespace {

// Reads every element of a list as a chat message; answers their canonical forms.
Result<ordered_json> read_messages(const ordered_json& list) {
  ordered_json out = ordered_json::array();
  for (const auto& element : list) {
    auto message = chat_message_from_json(json(element));
    if (!message) return fail(message.error());
    out.push_back(to_ordered_json(*message));
  }
  return out;
}

}  // namespace

std::vector<ChatMessage> messages_from_record(const ordered_json& list) {
  std::vector<ChatMessage> out;
  for (const auto& element : list) {
    if (auto message = chat_message_from_json(json(element))) out.push_back(std::move(*message));
  }
  return out;
}

RecordReader messages_record_reader(std::vector<FieldSpec> fields) {
  return [flat = record_reader(std::move(fields))](const json& value) -> Result<ordered_json> {
    auto record = flat(value);
    if (!record) return record;
    auto messages = read_messages((*record)["messages"]);
    if (!messages) return fail(messages.error());
    (*record)["messages"] = std::move(*messages);
    return record;
  };
}

RecordReader send_message_reader() {
  using enum FieldKind;
  using enum Presence;
  return messages_record_reader({{"messages", list}, {"model", text, nullable}, {"session_id", text, nullable}});
}

CommandBody send_message_body(TurnRunner run) {
  return [run = std::move(run)](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    const ordered_json& input = args.record("input");
    SendMessageInput request{.messages = messages_from_record(input["messages"])};
    if (input["model"].is_string()) request.model = input["model"].get<std::string>();
    if (input["session_id"].is_string()) request.session_id = input["session_id"].get<std::string>();
    auto output = send_message(std::move(request), run);
    if (!output) return fail(output.error());
    return to_json(*output);
  };
}

TurnRunner agent_turn_runner() {
  return [](const OllamaClient& client, const std::string& model, std::vector<ChatMessage> messages,
            const AppConfig& config, const std::filesystem::path& cwd) -> Result<TurnOutcome> {
    auto turn = run_agent_turns(client, model, std::move(messages), config, cwd);
    // The compaction notice stays with the core: the page is not told about it.
    return TurnOutcome{std::move(turn.messages), std::move(turn.final_text), turn.stop};
  };
}

}  // namespace tolm::desktop
