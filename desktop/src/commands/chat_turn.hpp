#pragma once
// One chat turn as send_message runs it on its worker: the configuration snapshot, the model and
// session id, the agent working directory, the turn itself, then the transcript.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_registry.hpp"
#include "tolm/agent/agent_loop.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"
#include "tolm/model/chat_message.hpp"
#include "tolm/model/ollama_client.hpp"

namespace tolm::desktop {

struct SendMessageInput {
  std::vector<ChatMessage> messages;
  std::optional<std::string> model;       // none: the configuration's default_model
  std::optional<std::string> session_id;  // none: a new id
};

// What a turn hands back: the whole conversation after it, its final text and how it ended.
struct TurnOutcome {
  std::vector<ChatMessage> messages;
  std::string final_text;
  TurnStop stop = TurnStop::answer;
};

using TurnRunner = std::function<Result<TurnOutcome>(const OllamaClient& client, const std::string& model,
                                                     std::vector<ChatMessage> messages, const AppConfig& config,
                                                     const std::filesystem::path& cwd)>;

struct SendMessageOutput {
  ChatMessage message;
  std::string model;
  std::vector<ChatMessage> messages;
  std::string session_id;
};
ordered_json to_json(const SendMessageOutput& output);

// The agent core's whole turn.
TurnRunner agent_turn_runner();

// Runs the turn with `run` and stores the transcript, also of a turn whose model request failed (its
// answer then ends with the failure); a failed store does not fail the turn.
Result<SendMessageOutput> send_message(SendMessageInput input, const TurnRunner& run);

// A reader of a flat record whose "messages" field is a list of chat messages, each read and
// checked as the agent core reads one; and the messages of a record it read.
RecordReader messages_record_reader(std::vector<FieldSpec> fields);
std::vector<ChatMessage> messages_from_record(const ordered_json& list);

// The reader of send_message's `input` (messages checked one by one) and its body over `run`.
RecordReader send_message_reader();
CommandBody send_message_body(TurnRunner run);

}  // namespace tolm::desktop
