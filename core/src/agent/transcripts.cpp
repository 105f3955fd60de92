#include "tolm/agent/transcripts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "tolm/base/os_error.hpp"
#include "tolm/base/record_errors.hpp"
#include "tolm/base/unique_fd.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/file_lock.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/config/config.hpp"
#include "tolm/config/store_locks.hpp"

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

// Checks UTF-8 across the pieces of a file: a sequence cut at the end of one piece is completed by
// the next.
class Utf8Check {
 public:
  void feed(std::string_view piece) {
    if (!ok_) return;
    if (!carry_.empty()) {
      std::size_t take = std::min(sequence_length(carry_[0]) - carry_.size(), piece.size());
      carry_.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (carry_.size() < sequence_length(carry_[0])) return;
      ok_ = is_valid_utf8(carry_);
      carry_.clear();
    }
    std::size_t keep = incomplete_tail(piece);
    ok_ = ok_ && is_valid_utf8(piece.substr(0, piece.size() - keep));
    carry_.assign(piece.substr(piece.size() - keep));
  }
  bool finish() const { return ok_ && carry_.empty(); }

 private:
  static std::size_t sequence_length(char lead) {
    auto b = static_cast<unsigned char>(lead);
    return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  }
  // Bytes at the end that start a sequence whose remaining bytes have not arrived yet.
  static std::size_t incomplete_tail(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      auto b = static_cast<unsigned char>(s[s.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      if (b < 0xC0) return 0;
      return sequence_length(static_cast<char>(b)) > back ? back : 0;
    }
    return 0;
  }
  std::string carry_;
  bool ok_ = true;
};

// Line feeds in the text, found without looking at anything else.
std::uint64_t count_line_feeds(std::string_view text) {
  std::uint64_t count = 0;
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p) {
    ++count;
  }
  return count;
}

// Reads the JSON string starting at text[pos] (its opening quote) and advances pos past it, decoding
// it into `out` unless that is null (then only checking it). Takes only the escapes that decode to
// themselves without surrogates; anything else answers false, and the caller leaves the line to the
// JSON parser, which gives the same value or refuses the same line.
bool read_plain_string(std::string_view text, std::size_t& pos, std::string* out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  ++pos;
  std::size_t run = pos;
  for (;;) {
    while (pos < text.size()) {
      auto c = static_cast<unsigned char>(text[pos]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++pos;
    }
    if (pos >= text.size() || static_cast<unsigned char>(text[pos]) < 0x20) return false;
    if (out) out->append(text.data() + run, pos - run);
    if (text[pos] == '"') {
      ++pos;
      return true;
    }
    if (pos + 1 >= text.size()) return false;
    char e = text[pos + 1];
    pos += 2;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        if (pos + 4 > text.size()) return false;
        char32_t code = 0;
        for (int k = 0; k < 4; ++k) {
          char h = text[pos + static_cast<std::size_t>(k)];
          int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (v < 0) return false;
          code = code * 16 + static_cast<char32_t>(v);
        }
        if (code >= 0xD800 && code <= 0xDFFF) return false;
        if (out) append_utf8(*out, code);
        pos += 4;
        break;
      }
      default: return false;
    }
    if (plain != 0 && out) out->push_back(plain);
    run = pos;
  }
}

bool take(std::string_view text, std::size_t& pos, std::string_view expected) {
  if (text.substr(pos, expected.size()) != expected) return false;
  pos += expected.size();
  return true;
}

// A tool call's arguments object starting at text[pos]: its extent found by a scan, then only that
// parsed. Too deep a nesting, or anything the parser refuses, answers none.
std::optional<json> read_arguments(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '{') return std::nullopt;
  const std::size_t start = pos;
  int depth = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '"') {
      for (++pos; pos < text.size() && text[pos] != '"'; ++pos)
        if (text[pos] == '\\') ++pos;
      if (pos >= text.size()) return std::nullopt;
    } else if (c == '{' || c == '[') {
      if (++depth > 64) return std::nullopt;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) {
        ++pos;
        std::string_view object = text.substr(start, pos - start);
        json value = json::parse(object.begin(), object.end(), nullptr, false);
        if (value.is_discarded() || !value.is_object()) return std::nullopt;
        return value;
      }
    }
    ++pos;
  }
  return std::nullopt;
}

// The line save_transcript writes for a message, read without building a JSON tree of the whole
// line: {"role":..,"content":..} with ,"tool_calls":[{"function":{"name":..,"arguments":{..}}},..],
// ,"name":.. and ,"images":[..] after them when present, in that order, nothing else, no blanks.
// Any other line answers false and goes to the JSON parser. The message is read into `out` unless
// that is null. With `only_canonical` a line is taken only when its text already has the value of the
// message's canonical JSON: no empty list (which the canonical form leaves out), and every tool
// call's arguments written and written as their canonical text.
bool read_plain_message_line(std::string_view line, ChatMessage* out, bool only_canonical) {
  std::size_t pos = 0;
  if (!take(line, pos, R"({"role":)") || !read_plain_string(line, pos, out ? &out->role : nullptr)) return false;
  if (!take(line, pos, R"(,"content":)") || !read_plain_string(line, pos, out ? &out->content : nullptr)) {
    return false;
  }
  if (take(line, pos, R"(,"tool_calls":[)")) {
    if (take(line, pos, "]")) {
      if (only_canonical) return false;
    } else {
      for (;;) {
        ToolCall call;
        if (!take(line, pos, R"({"function":{"name":)") ||
            !read_plain_string(line, pos, out ? &call.function.name : nullptr)) {
          return false;
        }
        if (take(line, pos, R"(,"arguments":)")) {
          const std::size_t start = pos;
          auto arguments = read_arguments(line, pos);
          if (!arguments) return false;
          if (only_canonical && dump_compact(*arguments) != line.substr(start, pos - start)) return false;
          call.function.arguments = std::move(*arguments);
        } else if (only_canonical) {
          return false;
        }
        if (!take(line, pos, "}}")) return false;
        if (out) out->tool_calls.push_back(std::move(call));
        if (take(line, pos, "]")) break;
        if (!take(line, pos, ",")) return false;
      }
    }
  }
  if (take(line, pos, R"(,"name":)")) {
    std::string name;
    if (!read_plain_string(line, pos, out ? &name : nullptr)) return false;
    if (out) out->name = std::move(name);
  }
  if (take(line, pos, R"(,"images":[)")) {
    if (take(line, pos, "]")) {
      if (only_canonical) return false;
    } else {
      for (;;) {
        std::string image;
        if (!read_plain_string(line, pos, out ? &image : nullptr)) return false;
        if (out) out->images.push_back(std::move(image));
        if (take(line, pos, "]")) break;
        if (!take(line, pos, ",")) return false;
      }
    }
  }
  return pos + 1 == line.size() && line[pos] == '}';
}

std::optional<ChatMessage> read_plain_message_line(std::string_view line) {
  ChatMessage m;
  if (!read_plain_message_line(line, &m, false)) return std::nullopt;
  return m;
}

// Whether one line of a transcript is a "user" message, as parse_transcript_text reads lines.
std::optional<std::string> user_content_of(std::string_view line) {
  line = trim(line);
  if (line.empty()) return std::nullopt;
  if (auto plain = read_plain_message_line(line)) {
    if (plain->role != "user") return std::nullopt;
    return std::move(plain->content);
  }
  // A role of "user" is spelled out, or hidden behind "\u" escapes; any other line cannot hold one.
  if (line.find("user") == std::string_view::npos && line.find("\\u") == std::string_view::npos) return std::nullopt;
  auto value = parse_json(line);
  if (!value) return std::nullopt;
  if (value->is_object()) {
    auto type = value->find("type");
    if (type != value->end() && type->is_string() && type->get_ref<const std::string&>() == "metadata") {
      return std::nullopt;
    }
  }
  auto message = chat_message_from_json(*value);
  if (!message || message->role != "user") return std::nullopt;
  return std::move(message->content);
}

// One pass over a transcript file in pieces: its first line, the count of the lines after it (a
// last line without a line feed counts too) and, when asked, the first "user" message.
class HeadScanner {
 public:
  explicit HeadScanner(bool want_user) : searching_(want_user), want_user_(want_user) {}

  void feed(std::string_view piece) {
    if (piece.empty()) return;
    std::string_view rest = piece;
    if (in_first_) {
      std::size_t nl = rest.find('\n');
      first_line_.append(rest.substr(0, nl));
      if (nl == std::string_view::npos) {
        rest = {};
      } else {
        in_first_ = false;
        rest.remove_prefix(nl + 1);
      }
    }
    if (!rest.empty()) {
      lines_after_ += count_line_feeds(rest);
      unterminated_ = rest.back() != '\n';
    }
    // The text after the first user message is only counted: its bytes are not shown, so they are
    // not checked either.
    if (searching_) utf8_.feed(piece.substr(0, search(piece)));
  }

  TranscriptHead finish(std::string session_id) {
    if (searching_ && !pending_.empty()) {
      user_ = user_content_of(pending_);
      searching_ = false;
    }
    TranscriptHead head;
    TranscriptEntry& entry = head.entry;
    entry.session_id = std::move(session_id);
    std::string first = is_valid_utf8(first_line_) ? std::move(first_line_) : lossy_utf8(first_line_);
    if (auto parsed = parse_json(trim(first))) {
      entry.timestamp = text_field(*parsed, "timestamp");
      entry.model = text_field(*parsed, "model");
      entry.project = text_field(*parsed, "project");
    }
    entry.message_count = lines_after_ + (unterminated_ ? 1 : 0);
    // A message that could not be read as UTF-8 up to its end is not shown.
    if (want_user_ && utf8_.finish()) head.first_user_content = std::move(user_);
    return head;
  }

 private:
  // Looks for the first user message in the piece; answers how much of the piece it read.
  std::size_t search(std::string_view piece) {
    const std::size_t size = piece.size();
    while (searching_ && !piece.empty()) {
      std::size_t nl = piece.find('\n');
      if (nl == std::string_view::npos) {
        pending_.append(piece);
        return size;
      }
      std::optional<std::string> found;
      if (pending_.empty()) {
        found = user_content_of(piece.substr(0, nl));
      } else {
        pending_.append(piece.substr(0, nl));
        found = user_content_of(pending_);
        pending_.clear();
      }
      piece.remove_prefix(nl + 1);
      if (found) {
        user_ = std::move(found);
        searching_ = false;
      }
    }
    return size - piece.size();
  }

  std::string first_line_;
  bool in_first_ = true;
  std::uint64_t lines_after_ = 0;
  bool unterminated_ = false;
  bool searching_;
  bool want_user_;
  std::string pending_;  // the line being gathered while searching
  std::optional<std::string> user_;
  Utf8Check utf8_;
};

// Scans one listed file; none when it is not a regular file or cannot be opened or read. The open
// does not wait, so a FIFO named like a transcript cannot hold the listing.
std::optional<TranscriptHead> scan_file(const std::filesystem::path& path, std::string session_id, bool want_user,
                                        char* buf, std::size_t buf_size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  HeadScanner scanner(want_user);
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, buf_size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    scanner.feed(std::string_view(buf, static_cast<std::size_t>(got)));
  }
  return scanner.finish(std::move(session_id));
}

Result<std::vector<TranscriptHead>> scan_transcripts(std::size_t limit, bool want_user) {
  const std::filesystem::path dir = tolm_transcripts_dir();
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::vector<TranscriptHead>{};

  std::vector<std::string> names;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return fail(os_error_text(ec));
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (path_extension(name) != "jsonl") continue;
    names.push_back(std::move(name));
  }
  if (ec) return fail(os_error_text(ec));

  std::stable_sort(names.begin(), names.end(), std::greater<>());

  // Files are read on a few threads; each batch holds as many names as rows are still missing, so a
  // file left out is replaced by the next name.
  constexpr std::size_t kBufSize = 128 * 1024;
  constexpr std::size_t kFilesPerThread = 16;
  const unsigned max_threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<TranscriptHead> heads;
  heads.reserve(std::min(names.size(), limit));
  std::size_t next = 0;
  while (heads.size() < limit && next < names.size()) {
    const std::size_t count = std::min(limit - heads.size(), names.size() - next);
    std::vector<std::optional<TranscriptHead>> batch(count);
    std::atomic<std::size_t> claimed{0};
    auto work = [&] {
      auto buf = std::make_unique<char[]>(kBufSize);
      for (std::size_t i; (i = claimed.fetch_add(1)) < count;) {
        const std::string& name = names[next + i];
        std::string stem = name.substr(0, name.size() - kExtension.size());
        if (!is_valid_utf8(stem)) stem.clear();
        batch[i] = scan_file(dir / name, std::move(stem), want_user, buf.get(), kBufSize);
      }
    };
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(max_threads, (count + kFilesPerThread - 1) / kFilesPerThread));
    std::vector<std::thread> helpers;
    // A thread that cannot be started leaves the work to the others.
    try {
      for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::system_error&) {
    }
    work();
    for (auto& t : helpers) t.join();
    for (auto& head : batch)
      if (head) heads.push_back(std::move(*head));
    next += count;
  }
  return heads;
}

// A deletion is kept as the file "{id}.deleted" beside the transcripts, so that every program sees it:
// a turn (of this program or another) that ends after its conversation was deleted must not write it
// back. A turn makes at most kMaxToolRounds model calls of up to 600 s each, plus its tools; a day
// outlasts any turn, and older marks are removed.
constexpr std::string_view kDeletedExtension = ".deleted";
constexpr auto kDeletionKept = std::chrono::hours(24);

// Saves and deletions take turns, across threads and programs: the process's lock, then the file
// "transcripts.lock" beside the folder.
struct TranscriptsLock {
  std::unique_lock<std::mutex> threads;
  FileLock programs;
};

Result<TranscriptsLock> lock_transcripts(const std::filesystem::path& dir) {
  auto threads = lock_store(Store::transcripts);
  TOLM_TRY(create_private_dirs(dir));
  auto programs = TOLM_TRY(FileLock::acquire(dir.parent_path() / "transcripts.lock"));
  return TranscriptsLock{std::move(threads), std::move(programs)};
}

bool deletion_expired(const struct stat& st, TimePoint now) {
  const auto made = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return now - made > kDeletionKept;
}

// Whether the session was deleted within kDeletionKept; an older mark is removed. Under the lock.
bool recently_deleted(const std::filesystem::path& mark, TimePoint now) {
  struct stat st{};
  if (::lstat(mark.c_str(), &st) != 0) return false;
  if (!deletion_expired(st, now)) return true;
  ::unlink(mark.c_str());
  return false;
}

// Removes the marks older than kDeletionKept. Under the lock; what cannot be read or removed stays.
void remove_expired_deletions(const std::filesystem::path& dir, TimePoint now) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kDeletedExtension)) continue;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) == 0 && deletion_expired(st, now)) ::unlink(it->path().c_str());
  }
}

std::filesystem::path deletion_mark(const std::filesystem::path& transcript) {
  std::filesystem::path mark = transcript;
  return mark.replace_extension(kDeletedExtension);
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
  TOLM_TRY(check_session_id(session_id));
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
  auto path = TOLM_TRY(transcript_path(session_id));
  if (!extra.is_object() && !extra.is_null()) return fail("transcript metadata must be an object");
  std::string text = transcript_text(session_id, messages, extra, now);
  // A save never lands between a deletion's mark and its unlink.
  auto lock = TOLM_TRY(lock_transcripts(path.parent_path()));
  if (recently_deleted(deletion_mark(path), system_now())) return fail(std::string(kDeletedTranscript));
  return write_file_atomic(path, text);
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

namespace {

// The lines of a transcript as load_transcript reads them: `plain(line)` is offered each nonblank
// line first and answers whether it took it; any other line is parsed, a metadata line replaces
// `metadata` (or, lacking a required key, leaves none), and a message goes to `message`.
template <class Plain, class Message>
Status read_transcript_lines(std::string_view text, std::optional<TranscriptMetadata>& metadata, Plain&& plain,
                             Message&& message) {
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    line = trim(line);
    if (line.empty() || plain(line)) continue;
    auto value = parse_json(line);
    if (!value) continue;
    if (value->is_object()) {
      auto type = value->find("type");
      if (type != value->end() && type->is_string() && type->get_ref<const std::string&>() == "metadata") {
        auto read = transcript_metadata_from_json(*value);
        metadata = read ? std::optional<TranscriptMetadata>(std::move(*read)) : std::nullopt;
        continue;
      }
    }
    if (auto read = chat_message_from_json(*value)) message(std::move(*read));
  }
  return {};
}

}  // namespace

Result<LoadedTranscript> parse_transcript_text(std::string_view text) {
  LoadedTranscript loaded;
  TOLM_TRY(read_transcript_lines(
      text, loaded.metadata,
      [&](std::string_view line) {
        auto plain = read_plain_message_line(line);
        if (plain) loaded.messages.push_back(std::move(*plain));
        return plain.has_value();
      },
      [&](ChatMessage&& message) { loaded.messages.push_back(std::move(message)); }));
  return loaded;
}

namespace {

// The JSON array whose elements are the given texts.
std::string json_array_text(std::span<const std::string_view> elements) {
  std::size_t bytes = 2;
  for (auto element : elements) bytes += element.size() + 1;
  std::string out;
  out.reserve(bytes);
  out.push_back('[');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(elements[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace

Result<TranscriptJson> parse_transcript_json(std::string_view text, const MessageWindow& window) {
  TranscriptJson out;
  // Which messages fall in the window is known only once all are counted: each is kept as a view of
  // its line, or of its canonical text when the line is in another form.
  std::vector<std::string_view> pieces;
  std::deque<std::string> rewritten;
  auto keep = [&](std::string text) { pieces.push_back(rewritten.emplace_back(std::move(text))); };
  TOLM_TRY(read_transcript_lines(
      text, out.metadata,
      [&](std::string_view line) {
        // A line as save_transcript writes it is passed on as it stands.
        if (read_plain_message_line(line, nullptr, true)) {
          pieces.push_back(line);
          return true;
        }
        auto plain = read_plain_message_line(line);
        if (plain) keep(to_json_text(*plain));
        return plain.has_value();
      },
      [&](ChatMessage&& message) { keep(to_json_text(message)); }));

  const std::size_t total = pieces.size();
  const std::size_t end = total - std::min(window.before_last.value_or(0), total);
  const std::size_t start = window.last ? end - std::min(*window.last, end) : 0;
  out.from_end = total - start;
  out.more_before = start > 0;
  out.messages = json_array_text(std::span(pieces).subspan(start, end - start));
  return out;
}

namespace {

// The file's bytes; none for a missing file.
Result<std::optional<std::string>> read_transcript_file(std::string_view session_id) {
  const std::filesystem::path path = TOLM_TRY(transcript_path(session_id));
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::optional<std::string>();
  return std::optional<std::string>(TOLM_TRY(read_file_bytes(path)));
}

}  // namespace

Result<LoadedTranscript> load_transcript(std::string_view session_id) {
  const auto bytes = TOLM_TRY(read_transcript_file(session_id));
  if (!bytes) return LoadedTranscript{};
  return parse_transcript_text(*bytes);
}

namespace {

ssize_t read_retrying(int fd, char* buf, std::size_t size, off_t at) {
  ssize_t got;
  do {
    got = ::pread(fd, buf, size, at);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Fills `buf` with the `size` bytes at `at`.
Status read_exact(int fd, char* buf, std::size_t size, std::uint64_t at) {
  for (std::size_t done = 0; done < size;) {
    ssize_t got = read_retrying(fd, buf + done, size - done, static_cast<off_t>(at + done));
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) return fail("the file changed while it was read");
    done += static_cast<std::size_t>(got);
  }
  return {};
}

Result<std::string> read_range(int fd, std::uint64_t from, std::uint64_t to) {
  std::string bytes(to - from, '\0');
  TOLM_TRY(read_exact(fd, bytes.data(), bytes.size(), from));
  return bytes;
}

// The end of the first line: where its line feed is, read from the start. None when there is none.
Result<std::optional<std::uint64_t>> first_line_end(int fd, std::uint64_t size) {
  constexpr std::size_t kBlock = 4096;
  char buf[kBlock];
  for (std::uint64_t at = 0; at < size;) {
    const ssize_t got = read_retrying(fd, buf, kBlock, static_cast<off_t>(at));
    if (got < 0) return fail(os_error_text(errno));
    if (got == 0) break;
    if (const void* nl = std::memchr(buf, '\n', static_cast<std::size_t>(got))) {
      return std::optional<std::uint64_t>(at + static_cast<std::uint64_t>(static_cast<const char*>(nl) - buf));
    }
    at += static_cast<std::uint64_t>(got);
  }
  return std::optional<std::uint64_t>();
}

// Where the last `count` lines of [from, to) begin, newest first, found by scanning backwards for
// line feeds only; fewer when the range holds fewer. A line feed at `to - 1` ends the last line.
Result<std::vector<std::uint64_t>> last_line_starts(int fd, std::uint64_t from, std::uint64_t to, std::size_t count) {
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::uint64_t> starts;
  if (from >= to || count == 0) return starts;
  auto buf = std::make_unique<char[]>(kBlock);
  for (std::uint64_t hi = to; hi > from;) {
    const std::uint64_t lo = hi - std::min<std::uint64_t>(kBlock, hi - from);
    const std::size_t size = static_cast<std::size_t>(hi - lo);
    TOLM_TRY(read_exact(fd, buf.get(), size, lo));
    for (std::size_t len = size; len > 0;) {
      const void* nl = ::memrchr(buf.get(), '\n', len);
      if (!nl) break;
      len = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.get());
      const std::uint64_t at = lo + len;
      if (at == to - 1) continue;  // it ends the last line and begins none
      starts.push_back(at + 1);
      if (starts.size() == count) return starts;
    }
    hi = lo;
  }
  starts.push_back(from);
  return starts;
}

// A window of a transcript in the form save_transcript writes (a metadata line, then one message per
// line), read from its first line and from the end backwards: the lines from one before the window to
// the end are checked, nothing before them is looked at. None when what is read is in any other form;
// the caller then reads the file whole.
Result<std::optional<TranscriptJson>> read_saved_window(int fd, std::uint64_t size, const MessageWindow& window) {
  const auto first_end = TOLM_TRY(first_line_end(fd, size));
  if (!first_end) return std::nullopt;
  const std::string first = TOLM_TRY(read_range(fd, 0, *first_end));
  if (!is_valid_utf8(first)) return fail(std::string(kNotUtf8));
  auto parsed = parse_json(trim(first));
  if (!parsed || !parsed->is_object() || text_field(*parsed, "type") != "metadata") return std::nullopt;
  TranscriptJson out;
  if (auto metadata = transcript_metadata_from_json(*parsed)) out.metadata = std::move(*metadata);

  // The lines skipped and given, and one more to tell whether a message comes before them.
  const std::size_t skip = window.before_last.value_or(0);
  const std::size_t wanted = window.last ? std::min(*window.last, SIZE_MAX - skip) : SIZE_MAX - skip;
  const std::size_t scanned = skip + wanted == SIZE_MAX ? SIZE_MAX : skip + wanted + 1;
  const auto starts = TOLM_TRY(last_line_starts(fd, *first_end + 1, size, scanned));
  if (starts.empty()) return out;

  const std::string text = TOLM_TRY(read_range(fd, starts.back(), size));
  if (!is_valid_utf8(text)) return fail(std::string(kNotUtf8));
  std::vector<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  // Each is counted as a message and the window's are passed on as they stand, so each must be a
  // message exactly as a save writes it.
  for (std::string_view line : lines) {
    if (!read_plain_message_line(line, nullptr, true)) return std::nullopt;
  }
  const std::size_t total = lines.size();
  const std::size_t end = total - std::min(skip, total);
  const std::size_t start = end - std::min(wanted, end);
  out.more_before = start > 0;
  out.from_end = total - start;
  out.messages = json_array_text(std::span(lines).subspan(start, end - start));
  return out;
}

}  // namespace

Result<TranscriptJson> load_transcript_json(std::string_view session_id, const MessageWindow& window) {
  if (window.last || window.before_last) {
    const std::filesystem::path path = TOLM_TRY(transcript_path(session_id));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st{};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      auto read = TOLM_TRY(read_saved_window(fd.get(), static_cast<std::uint64_t>(st.st_size), window));
      if (read) return std::move(*read);
    }
  }
  const auto bytes = TOLM_TRY(read_transcript_file(session_id));
  if (!bytes) return TranscriptJson{};
  return parse_transcript_json(*bytes, window);
}

Result<std::vector<TranscriptEntry>> list_transcripts(std::size_t limit) {
  auto heads = TOLM_TRY(scan_transcripts(limit, false));
  std::vector<TranscriptEntry> entries;
  entries.reserve(heads.size());
  for (auto& head : heads) entries.push_back(std::move(head.entry));
  return entries;
}

Result<std::vector<TranscriptHead>> list_transcript_heads(std::size_t limit) { return scan_transcripts(limit, true); }

Result<bool> delete_transcript(std::string_view session_id) {
  auto path = TOLM_TRY(transcript_path(session_id));
  auto lock = TOLM_TRY(lock_transcripts(path.parent_path()));
  const TimePoint now = system_now();
  remove_expired_deletions(path.parent_path(), now);
  // Marked even when there is no file yet: a first turn of this conversation may still be running.
  // Marked before the file goes, so that a failure leaves the conversation as it was.
  const std::filesystem::path mark = deletion_mark(path);
  TOLM_TRY(write_file_atomic(mark, ""));
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  const int error = errno;
  ::unlink(mark.c_str());
  return fail(os_error_text(error));
}

}  // namespace tolm
