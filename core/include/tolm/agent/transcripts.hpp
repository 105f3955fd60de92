#pragma once
// Conversations stored as JSON-lines files in ~/.tolm/transcripts, one per session id:
// a metadata line, then one chat message per line. Every save rewrites the file whole (atomically);
// nothing is cached between calls.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/common/time.hpp"
#include "tolm/model/chat_message.hpp"

namespace tolm {

// The first line of a transcript: {"type":"metadata","session_id":...,"timestamp":...,<extra keys>}.
struct TranscriptMetadata {
  std::string session_id;
  std::string timestamp;         // RFC 3339 local time of the latest save
  json extra = json::object();   // every other key of the line ("mode", "model", "project", ...)
  bool operator==(const TranscriptMetadata&) const = default;
};

struct LoadedTranscript {
  std::optional<TranscriptMetadata> metadata;
  std::vector<ChatMessage> messages;
};

// One row of a listing, read from the file's name and first line.
struct TranscriptEntry {
  std::string session_id;  // file name without ".jsonl"; empty when that is not UTF-8
  std::string timestamp;   // the first line's texts, empty when absent or not texts
  std::string model;
  std::string project;
  std::uint64_t message_count = 0;  // lines after the first
  bool operator==(const TranscriptEntry&) const = default;
};

// "%Y%m%d_%H%M%S" local time, "_", six lower-case hex digits of a random UUID: 22 characters.
std::string new_session_id();
std::string new_session_id(TimePoint now);

// A session id names a file inside the transcripts folder, so it must be a plain name: an empty id,
// or one holding "/" or a NUL byte, is refused ("invalid session id: ...").
Status check_session_id(std::string_view session_id);

// ~/.tolm/transcripts/{id}.jsonl, after the id is checked.
Result<std::filesystem::path> transcript_path(std::string_view session_id);

// The file's whole text for a save at `now`. Extra keys named like the three fixed keys are left out.
std::string transcript_text(std::string_view session_id, const std::vector<ChatMessage>& messages,
                            const json& extra, TimePoint now);

// Answered by save_transcript for a session deleted within the last day (by any program).
inline constexpr std::string_view kDeletedTranscript = "the conversation was deleted";

// Creates the folder when missing and replaces the session's file whole. `extra` is an object (or
// null for none) whose keys are written after the fixed ones, in key order. A session that
// delete_transcript removed (in any program) stays removed for a day, longer than any turn: its save
// is refused with kDeletedTranscript and writes nothing (a turn that was running when it was deleted
// ends later).
Status save_transcript(std::string_view session_id, const std::vector<ChatMessage>& messages,
                       const json& extra = json::object());
Status save_transcript(std::string_view session_id, const std::vector<ChatMessage>& messages, const json& extra,
                       TimePoint now);

// A missing file loads as no metadata and no messages. Blank lines, lines that are not JSON and
// lines of neither form are skipped; a later metadata line replaces an earlier one, and one that
// lacks a required key leaves none. A file that cannot be read, or is not UTF-8, is an error.
Result<LoadedTranscript> load_transcript(std::string_view session_id);

// Parses the text of a transcript file as load_transcript does.
Result<LoadedTranscript> parse_transcript_text(std::string_view text);

// A transcript read for passing on as JSON text, without building a value of each message: the
// metadata, and the messages as the text of one JSON array whose elements have the value of
// to_ordered_json(message) for the messages load_transcript gives, in the same order. A line as
// save_transcript writes it goes in as it stands; any other message is written in canonical form.
struct TranscriptJson {
  std::optional<TranscriptMetadata> metadata;
  std::string messages = "[]";
  // Positions count from the end, so a window near the end is found without reading what lies
  // before it: how many stored messages there are from the first one given to the end, and whether
  // any comes before that one.
  std::size_t from_end = 0;
  bool more_before = false;
};

// Which messages to give: the `last` ones (all when none) before the last `before_last` stored ones
// (the end when none). A long conversation is opened by its tail and read back by pages.
struct MessageWindow {
  std::optional<std::size_t> before_last;
  std::optional<std::size_t> last;
};

// load_transcript's reading, with the same errors, answered as JSON text: the messages of `window`.
// For a file in the form a save writes (a metadata line, then one message per line), a window is read
// from the first line and backwards from the end only as far as it reaches, and one line further:
// lines before that are not looked at (their bytes are not checked, a metadata line there is not
// seen). A file in any other form there is read whole.
Result<TranscriptJson> load_transcript_json(std::string_view session_id, const MessageWindow& window = {});
Result<TranscriptJson> parse_transcript_json(std::string_view text, const MessageWindow& window = {});

// Reads a metadata object: "type", "session_id" and "timestamp" must be texts.
Result<TranscriptMetadata> transcript_metadata_from_json(const json& value);

// The ".jsonl" files of the transcripts folder, file names in descending byte order (newest
// session first), at most `limit`. A missing folder lists as empty and a folder that cannot be read
// fails the listing; a file that is not regular or cannot be opened or read is left out (a FIFO
// never blocks the listing), and a first line that is not UTF-8 is read with U+FFFD in place of
// its invalid bytes.
Result<std::vector<TranscriptEntry>> list_transcripts(std::size_t limit);

// A listing row with what the conversation list shows besides: the content of the first "user"
// message as load_transcript would give it (none when there is none, or when the file is not UTF-8
// up to the end of that message). The file is read and checked only up to that message; the rest
// is only scanned for line feeds.
struct TranscriptHead {
  TranscriptEntry entry;
  std::optional<std::string> first_user_content;
};
Result<std::vector<TranscriptHead>> list_transcript_heads(std::size_t limit);

// Removes the session's file and leaves a mark beside it ("{id}.deleted", never listed) that refuses
// the session's saves for a day. Answers false when there was no file.
Result<bool> delete_transcript(std::string_view session_id);

}  // namespace tolm
