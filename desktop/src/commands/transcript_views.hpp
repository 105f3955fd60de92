#pragma once
// The conversation list and an opened conversation as the page shows them: rows with a title, a
// preview and a project label taken from the stored transcripts, and the payload of one transcript.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/answer.hpp"
#include "tolm/agent/transcripts.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/model/chat_message.hpp"

namespace tolm::desktop {

inline constexpr std::size_t kDefaultTranscriptLimit = 50;
inline constexpr std::size_t kTitleChars = 60;
inline constexpr std::size_t kPreviewChars = 120;

// The text itself when it has at most `max_chars` characters, else its first max_chars - 1
// characters and "…".
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// The first line of the text that is not blank, trimmed; empty when there is none.
std::string first_nonblank_line(std::string_view text);

// The project path's last component; the path itself when it has none; empty for no project.
std::string project_label(std::string_view project);

struct TranscriptSummary {
  std::string session_id;
  std::string timestamp;
  std::string model;
  std::string project;
  std::uint64_t messages = 0;
  std::string title;
  std::string preview;
  std::string project_label;
};
ordered_json to_json(const TranscriptSummary& summary);

// Newest first, at most `limit` rows.
Result<std::vector<TranscriptSummary>> list_transcript_summaries(std::size_t limit);

struct TranscriptPayload {
  std::string session_id;
  std::string model;
  std::string project;
  std::string timestamp;
  std::vector<ChatMessage> messages;
};
ordered_json to_json(const TranscriptPayload& payload);

// A session without a file gives the id, empty texts and no messages.
Result<TranscriptPayload> load_transcript_payload(const std::string& session_id);

// The same payload as JSON text (the value of to_json(payload)), built from the stored lines
// without a value of each message: the load_transcript command's answer. With a window, only its
// messages, followed by "from_end" (how many stored messages there are from the first of them to the
// end) and "more_before" (whether any comes before it).
Result<RawJson> load_transcript_answer(const std::string& session_id,
                                       const std::optional<MessageWindow>& window = std::nullopt);

}  // namespace tolm::desktop
