#include "commands/transcript_views.hpp"

#include <fmt/format.h>

#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm::desktop {

namespace {

std::string extra_text(const json& extra, std::string_view key) {
  if (!extra.is_object()) return {};
  auto it = extra.find(key);
  return it != extra.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  if (char_count(text) <= max_chars) return std::string(text);
  if (max_chars == 0) return {};
  return std::string(take_chars(text, max_chars - 1)) + "…";
}

std::string first_nonblank_line(std::string_view text) {
  while (true) {
    auto end = text.find('\n');
    // A "\r" before the line feed is white space, so trimming removes it with the rest.
    std::string_view line = trim(text.substr(0, end));
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) return {};
    text.remove_prefix(end + 1);
  }
}

std::string project_label(std::string_view project) {
  if (project.empty()) return {};
  auto last = final_component(std::filesystem::path(project));
  return last ? *last : std::string(project);
}

ordered_json to_json(const TranscriptSummary& summary) {
  ordered_json out = ordered_json::object();
  out["session_id"] = summary.session_id;
  out["timestamp"] = summary.timestamp;
  out["model"] = summary.model;
  out["project"] = summary.project;
  out["messages"] = summary.messages;
  out["title"] = summary.title;
  out["preview"] = summary.preview;
  out["project_label"] = summary.project_label;
  return out;
}

Result<std::vector<TranscriptSummary>> list_transcript_summaries(std::size_t limit) {
  // One pass per file: the listing reads each file up to its first user message and only counts
  // the lines after it; a file that is not UTF-8 up to there shows no first line.
  auto heads = TOLM_TRY(list_transcript_heads(limit));
  std::vector<TranscriptSummary> rows;
  rows.reserve(heads.size());
  for (auto& head : heads) {
    TranscriptEntry& entry = head.entry;
    std::string first_line = head.first_user_content ? first_nonblank_line(*head.first_user_content) : std::string();
    TranscriptSummary row{
        .session_id = std::move(entry.session_id),
        .timestamp = std::move(entry.timestamp),
        .model = std::move(entry.model),
        .project = std::move(entry.project),
        .messages = entry.message_count,
    };
    row.project_label = project_label(row.project);
    if (!first_line.empty()) {
      row.title = truncate_chars(first_line, kTitleChars);
    } else if (!row.project_label.empty()) {
      row.title = row.project_label + " session";
    } else {
      row.title = "Untitled chat";
    }
    row.preview = truncate_chars(first_line, kPreviewChars);
    rows.push_back(std::move(row));
  }
  return rows;
}

ordered_json to_json(const TranscriptPayload& payload) {
  ordered_json out = ordered_json::object();
  out["session_id"] = payload.session_id;
  out["model"] = payload.model;
  out["project"] = payload.project;
  out["timestamp"] = payload.timestamp;
  out["messages"] = ordered_json::array();
  for (const auto& message : payload.messages) out["messages"].push_back(to_ordered_json(message));
  return out;
}

Result<RawJson> load_transcript_answer(const std::string& session_id, const std::optional<MessageWindow>& window) {
  auto loaded = TOLM_TRY(load_transcript_json(session_id, window.value_or(MessageWindow{})));
  std::string model, project, timestamp;
  if (loaded.metadata) {
    model = extra_text(loaded.metadata->extra, "model");
    project = extra_text(loaded.metadata->extra, "project");
    timestamp = loaded.metadata->timestamp;
  }
  RawJson out;
  std::string& text = out.text;
  text.reserve(loaded.messages.size() + session_id.size() + model.size() + project.size() + timestamp.size() + 96);
  // The keys and their order of to_json(const TranscriptPayload&).
  text += R"({"session_id":)";
  text += dump_compact(ordered_json(session_id));
  text += R"(,"model":)";
  text += dump_compact(ordered_json(std::move(model)));
  text += R"(,"project":)";
  text += dump_compact(ordered_json(std::move(project)));
  text += R"(,"timestamp":)";
  text += dump_compact(ordered_json(std::move(timestamp)));
  text += R"(,"messages":)";
  text += loaded.messages;
  if (window) text += fmt::format(R"(,"from_end":{},"more_before":{})", loaded.from_end, loaded.more_before);
  text += '}';
  return out;
}

Result<TranscriptPayload> load_transcript_payload(const std::string& session_id) {
  auto loaded = TOLM_TRY(load_transcript(session_id));
  TranscriptPayload payload{.session_id = session_id, .messages = std::move(loaded.messages)};
  if (loaded.metadata) {
    payload.model = extra_text(loaded.metadata->extra, "model");
    payload.project = extra_text(loaded.metadata->extra, "project");
    payload.timestamp = loaded.metadata->timestamp;
  }
  return payload;
}

}  // namespace tolm::desktop
