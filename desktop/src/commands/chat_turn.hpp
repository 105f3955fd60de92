#pragma once
// One chat turn as send_message runs it on its worker: the configuration snapshot, the model and
// session id, the agent working directory, the turn itself, then the transcript.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Runs the turn on what send_message read once: the client, the model, the messages, the
// configuration and the working directory. Its answer is the agent core's, passed on as it is.
using TurnRunner = std::function<Result<AgentRunResult>(const OllamaClient& client, const std::string& model,
                                                        std::vector<ChatMessage> messages, const AppConfig& config,
                                                        const std::filesystem::path& cwd)>;

// The agent core's whole turn.
TurnRunner agent_turn_runner();

// The page's answer: {"message", "model", "messages", "session_id"}; the message is the last assistant
// message of the turn, else a new one holding its final text.
ordered_json send_message_answer(const AgentRunResult& turn, const std::string& model, const std::string& session_id);

// Runs the turn with `run` and stores the transcript, also of a turn whose model request failed (its
// answer then ends with the failure); a failed store does not fail the turn.
Result<ordered_json> send_message(SendMessageInput input, const TurnRunner& run);

// send_message's body over `run`; the command's row (chat_commands.cpp) checks its `input` record's
// shape, the messages are read once, here.
CommandBody send_message_body(TurnRunner run);

// The messages of a command's `input` record, each read as the agent core reads a chat message, or
// the "invalid args" refusal of that argument naming the first that is not one.
Result<std::vector<ChatMessage>> input_messages(std::string_view command, const CommandArgs& args);

}  // namespace tolm::desktop
