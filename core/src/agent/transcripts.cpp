#include "tolm/agent/transcripts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tolm/agent/config.hpp"
#include "tolm/agent/store_locks.hpp"
#include "tolm/common/unique_fd.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/os_error.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/record_errors.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

constexpr std::string_view kExtension = ".jsonl";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

bool is_fixed_key(std::string_view key) { return key == "type" || key == "session_id" || key == "timestamp"; }

std::string text_field(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

struct Head {
  std::string first_line;
  std::uint64_t lines_after = 0;
};

// Reads the first line and counts the lines after it (a last line without a line feed counts too)
// in one pass; the listing reads every file this way, so it avoids anything per line.
Result<Head> read_head(const std::filesystem::path& path, char* buf, std::size_t buf_size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  Head head;
  bool in_first = true;
  bool unterminated = false;
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, buf_size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (got == 0) break;
    const char* p = buf;
    const char* end = buf + got;
    if (in_first) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (nl == nullptr) {
        head.first_line.append(p, end);
        continue;
      }
      head.first_line.append(p, nl);
      in_first = false;
      p = nl + 1;
    }
    if (p == end) continue;
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<std::size_t>(end - q))));
         ++q) {
      ++head.lines_after;
    }
    unterminated = end[-1] != '\n';
  }
  if (unterminated) ++head.lines_after;
  if (!is_valid_utf8(head.first_line)) return fail(std::string(kNotUtf8));
  return head;
}

TranscriptEntry entry_from(std::string session_id, const Head& head) {
  TranscriptEntry entry;
  entry.session_id = std::move(session_id);
  auto first = parse_json(trim(head.first_line));
  if (first) {
    entry.timestamp = text_field(*first, "timestamp");
    entry.model = text_field(*first, "model");
    entry.project = text_field(*first, "project");
  }
  entry.message_count = head.lines_after;
  return entry;
}

}  // namespace

std::string new_session_id() { return new_session_id(system_now()); }

std::string new_session_id(TimePoint now) {
  return format_local(now, "%Y%m%d_%H%M%S") + "_" + uuid_v4_simple().substr(0, 6);
}

Status check_session_id(std::string_view session_id) {
  if (session_id.empty()) return fail("invalid session id: empty");
  if (session_id.find('/') != std::string_view::npos) return fail("invalid session id: contains \"/\"");
  if (session_id.find('\0') != std::string_view::npos) return fail("invalid session id: contains a NUL byte");
  return {};
}

Result<std::filesystem::path> transcript_path(std::string_view session_id) {
  if (auto ok = check_session_id(session_id); !ok) return fail(ok.error());
  return tolm_transcripts_dir() / (std::string(session_id) + std::string(kExtension));
}

std::string transcript_text(std::string_view session_id, const std::vector<ChatMessage>& messages,
                            const json& extra, TimePoint now) {
  ordered_json metadata = ordered_json::object();
  metadata["type"] = "metadata";
  metadata["session_id"] = std::string(session_id);
  metadata["timestamp"] = rfc3339_local(now);
  if (extra.is_object()) {
    // A repeated key would make the line ambiguous to readers; the fixed keys win.
    for (const auto& [key, value] : extra.items()) {
      if (!is_fixed_key(key)) metadata[key] = ordered_json(value);
    }
  }
  std::string text = dump_compact(metadata);
  text += '\n';
  for (const ChatMessage& message : messages) {
    text += to_json_text(message);
    text += '\n';
  }
  return text;
}

Status save_transcript(std::string_view session_id, const std::vector<ChatMessage>& messages, const json& extra) {
  return save_transcript(session_id, messages, extra, system_now());
}

Status save_transcript(std::string_view session_id, const std::vector<ChatMessage>& messages, const json& extra,
                       TimePoint now) {
  auto path = transcript_path(session_id);
  if (!path) return fail(path.error());
  if (!extra.is_object() && !extra.is_null()) return fail("transcript metadata must be an object");
  std::string text = transcript_text(session_id, messages, extra, now);
  // Saves and removals of the folder take turns: a save never lands between a removal's look and its unlink.
  auto lock = lock_store(Store::transcripts);
  if (auto made = create_private_dirs(path->parent_path()); !made) return fail(made.error());
  return write_file_atomic(*path, text);
}

Result<TranscriptMetadata> transcript_metadata_from_json(const json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "struct TranscriptMetadata"));
  TranscriptMetadata metadata;
  for (std::string_view key : {"type", "session_id", "timestamp"}) {
    auto it = value.find(key);
    if (it == value.end()) return fail(missing_field(key));
    if (!it->is_string()) return fail(invalid_type(*it, "a string"));
  }
  metadata.session_id = value.at("session_id").get<std::string>();
  metadata.timestamp = value.at("timestamp").get<std::string>();
  for (const auto& [key, item] : value.items()) {
    if (!is_fixed_key(key)) metadata.extra[key] = item;
  }
  return metadata;
}

Result<LoadedTranscript> parse_transcript_text(std::string_view text) {
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  LoadedTranscript loaded;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    line = trim(line);
    if (line.empty()) continue;
    auto value = parse_json(line);
    if (!value) continue;
    if (value->is_object()) {
      auto type = value->find("type");
      if (type != value->end() && type->is_string() && type->get_ref<const std::string&>() == "metadata") {
        auto metadata = transcript_metadata_from_json(*value);
        loaded.metadata = metadata ? std::optional<TranscriptMetadata>(std::move(*metadata)) : std::nullopt;
        continue;
      }
    }
    if (auto message = chat_message_from_json(*value)) loaded.messages.push_back(std::move(*message));
  }
  return loaded;
}

Result<LoadedTranscript> load_transcript(std::string_view session_id) {
  auto path = transcript_path(session_id);
  if (!path) return fail(path.error());
  struct stat st{};
  if (::stat(path->c_str(), &st) != 0) return LoadedTranscript{};
  auto bytes = read_file_bytes(*path);
  if (!bytes) return fail(bytes.error());
  return parse_transcript_text(*bytes);
}

Result<std::vector<TranscriptEntry>> list_transcripts(std::size_t limit) {
  const std::filesystem::path dir = tolm_transcripts_dir();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::vector<TranscriptEntry>{};

  std::vector<std::string> names;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (path_extension(name) != "jsonl") continue;
    // A folder that happens to be named like a transcript is not one; opening it would fail the
    // whole listing.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    names.push_back(std::move(name));
  }
  if (ec) return fail(os_error_text(ec));

  std::stable_sort(names.begin(), names.end(), std::greater<>());
  if (names.size() > limit) names.resize(limit);

  constexpr std::size_t kBufSize = 64 * 1024;
  auto buf = std::make_unique<char[]>(kBufSize);
  std::vector<TranscriptEntry> entries;
  entries.reserve(names.size());
  for (const std::string& name : names) {
    auto head = read_head(dir / name, buf.get(), kBufSize);
    if (!head) return fail(head.error());
    std::string stem = name.substr(0, name.size() - kExtension.size());
    entries.push_back(entry_from(is_valid_utf8(stem) ? std::move(stem) : std::string(), *head));
  }
  return entries;
}

Result<bool> delete_transcript(std::string_view session_id) {
  auto path = transcript_path(session_id);
  if (!path) return fail(path.error());
  auto lock = lock_store(Store::transcripts);
  struct stat st{};
  if (::lstat(path->c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return fail(os_error_text(errno));
  }
  if (::unlink(path->c_str()) != 0) return fail(os_error_text(errno));
  return true;
}

}  // namespace tolm
