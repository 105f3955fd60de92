// The chat turn and the stored conversations.
#include "commands/chat_turn.hpp"
#include "commands/command_topics.hpp"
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

CommandTable chat_commands() {
  using enum CommandMode;
  using enum FieldKind;
  using enum Presence;
  return {
      // The messages themselves are read once, by the bodies; the rows check the records' shape.
      {"send_message", peer,
       {record_arg("input", {{"messages", list}, {"model", text, nullable}, {"session_id", text, nullable}})},
       send_message_body(agent_turn_runner())},

      {"token_usage", quick, {record_arg("input", {{"model", text}, {"messages", list}})},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         auto messages = TOLM_TRY(input_messages("token_usage", args));
         return usage_json(token_usage(args.record("input")["model"].get<std::string>(), messages));
       }},

      {"new_session_id", quick, {},
       [](const CommandArgs&, CommandContext&) -> Result<ordered_json> { return new_session_id(); }},

      {"list_transcripts", quick, {optional_count_arg("limit")},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         auto limit = args.optional_count("limit").value_or(kDefaultTranscriptLimit);
         auto rows = TOLM_TRY(list_transcript_summaries(static_cast<std::size_t>(limit)));
         ordered_json out = ordered_json::array();
         for (const auto& row : rows) out.push_back(to_json(row));
         return out;
       }},

      // Answered as text built from the stored lines: a long conversation reaches the page without a
      // JSON value of each message being built and dumped again. The page opens it by its `last`
      // messages and reads earlier ones by pages (those before the last `before_last`, counted from the
      // end, so their cost does not grow with the conversation); no window is the whole list.
      {"load_transcript", quick, {text_arg("session_id"), optional_count_arg("last"), optional_count_arg("before_last")},
       [](const CommandArgs& args, CommandContext&) -> Result<Answer> {
         const std::string& id = args.text("session_id");
         TOLM_TRY(check_session_id(id));
         auto last = args.optional_count("last");
         auto before_last = args.optional_count("before_last");
         if (!last && !before_last) return TOLM_TRY(load_transcript_answer(id));
         return TOLM_TRY(load_transcript_answer(id, MessageWindow{.before_last = before_last, .last = last}));
       }},

      {"delete_transcript", quick, {text_arg("session_id")},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         // Only a plain file name inside the transcripts folder; a directory there is not removed.
         TOLM_TRY(delete_transcript(args.text("session_id")));
         return nullptr;
       }},
  };
}

}  // namespace tolm::desktop
