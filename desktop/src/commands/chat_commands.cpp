// The chat turn and the stored conversations.
#include "commands/chat_turn.hpp"
#include "commands/register_commands.hpp"
#include "commands/transcript_views.hpp"
#include "tolm/agent/context_window.hpp"
#include "tolm/agent/transcripts.hpp"

namespace tolm::desktop {

namespace {

ordered_json usage_json(const TokenUsage& usage) {
  ordered_json out = ordered_json::object();
  out["used"] = usage.used;
  out["limit"] = usage.limit;
  out["percent"] = usage.percent;
  out["remaining"] = usage.remaining;
  out["context_window"] = usage.context_window;
  return out;
}

}  // namespace

void register_chat_commands(CommandRegistry& registry) {
  registry.add("send_message", send_message_body(agent_turn_runner()), send_message_reader());

  using enum FieldKind;
  registry.add(
      "token_usage",
      [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
        const ordered_json& input = args.record("input");
        return usage_json(token_usage(input["model"].get<std::string>(), messages_from_record(input["messages"])));
      },
      messages_record_reader({{"model", text}, {"messages", list}}));

  registry.add("new_session_id", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    return new_session_id();
  });

  registry.add("list_transcripts", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    auto limit = args.optional_count("limit").value_or(kDefaultTranscriptLimit);
    auto rows = list_transcript_summaries(static_cast<std::size_t>(limit));
    if (!rows) return fail(rows.error());
    ordered_json out = ordered_json::array();
    for (const auto& row : *rows) out.push_back(to_json(row));
    return out;
  });

  // Answered as text built from the stored lines: a long conversation reaches the page without a
  // JSON value of each message being built and dumped again.
  registry.add("load_transcript", [](const CommandArgs& args, CommandContext&) -> Result<Answer> {
    const std::string& id = args.text("session_id");
    if (auto ok = check_session_id(id); !ok) return fail(ok.error());
    auto answer = load_transcript_answer(id);
    if (!answer) return fail(answer.error());
    return std::move(*answer);
  });

  registry.add("delete_transcript", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    // Only a plain file name inside the transcripts folder; a directory there is not removed.
    auto deleted = delete_transcript(args.text("session_id"));
    if (!deleted) return fail(deleted.error());
    return nullptr;
  });
}

}  // namespace tolm::desktop
