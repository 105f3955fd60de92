#include "tolm/tools/file_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/os_error.hpp"
#include "tolm/base/unique_fd.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/text_helpers.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kWholeFileLines = 1000;
constexpr std::size_t kFirstWindowLines = 500;

std::string not_a_file_reason(const fs::path& path) { return "not a file: " + path.string(); }
ToolResult not_a_file(const fs::path& path) { return ToolResult::error(not_a_file_reason(path)); }

// A FIFO, device or socket at `path` (links followed): such a thing is neither read nor replaced, since a
// FIFO blocks forever and /dev/zero never ends. Folders get the system's own "Is a directory" answer.
bool is_other_than_file(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Checks UTF-8 across reads: a sequence cut at the end of one piece is completed by the next.
class Utf8Stream {
 public:
  bool feed(std::string_view piece) {
    std::string joined;
    if (!carry_.empty()) {
      joined = carry_ + std::string(piece);
      piece = joined;
      carry_.clear();
    }
    std::size_t keep = incomplete_tail(piece);
    if (!is_valid_utf8(piece.substr(0, piece.size() - keep))) return false;
    carry_.assign(piece.substr(piece.size() - keep));
    return true;
  }
  bool finish() const { return carry_.empty(); }

 private:
  // Bytes at the end that start a sequence whose remaining bytes have not arrived yet.
  static std::size_t incomplete_tail(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      auto b = static_cast<unsigned char>(s[s.size() - back]);
      if ((b & 0xC0) == 0x80) continue;
      std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      return len > back ? back : 0;
    }
    return 0;
  }
  std::string carry_;
};

// The lines of a file from index `from` up to (not including) `to`; the others are only counted.
struct LineWindow {
  std::vector<std::string> lines;
  std::size_t total = 0;
};

// Fails with the reason (the system's text, or what is wrong with the file).
Result<LineWindow> read_line_window(const fs::path& path, std::size_t from, std::size_t to) {
  // O_NONBLOCK and the check after opening: a FIFO swapped in since the caller's check must not block.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_a_file_reason(path));
  LineWindow window;
  Utf8Stream utf8;
  std::string current;  // the line being read, kept only inside the window
  bool current_has_bytes = false;
  std::vector<char> buf(1 << 16);
  auto close_line = [&] {
    if (window.total >= from && window.total < to) {
      if (!current.empty() && current.back() == '\r') current.pop_back();
      window.lines.push_back(std::move(current));
    }
    current.clear();
    current_has_bytes = false;
    ++window.total;
  };
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(n));
    if (!utf8.feed(piece)) return fail(std::string(kNotUtf8Text));
    while (!piece.empty()) {
      std::size_t nl = piece.find('\n');
      std::string_view part = piece.substr(0, nl);
      if (window.total >= from && window.total < to) current.append(part);
      if (!part.empty()) current_has_bytes = true;
      if (nl == std::string_view::npos) break;
      close_line();
      piece.remove_prefix(nl + 1);
    }
  }
  if (!utf8.finish()) return fail(std::string(kNotUtf8Text));
  if (current_has_bytes) close_line();
  return window;
}

// The whole file as UTF-8 text, or the reason it is not.
Result<std::string> read_text_file(const fs::path& path) {
  std::string bytes = TOLM_TRY(read_file_bytes(path));
  if (!is_valid_utf8(bytes)) return fail(std::string(kNotUtf8Text));
  return bytes;
}

// The file a write lands in: symbolic links are followed (also to a target not yet there), so the link
// stays and its target changes, as writing through the link in place would do.
fs::path write_target(const fs::path& path) {
  fs::path current = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(current, ec)) return current;
    fs::path next = fs::read_symlink(current, ec);
    if (ec) return current;
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return current;
}

ToolResult write_whole(const fs::path& path, std::string_view text) {
  fs::path target = write_target(path);
  if (is_other_than_file(target)) return not_a_file(path);
  auto written = write_file_atomic(target, text);
  if (!written) return ToolResult::error(written.error());
  return ToolResult::success("");
}

// Non-overlapping occurrences from the start; the empty text occurs at every character boundary.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return char_count(text) + 1;
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

std::string replace_once(std::string_view text, std::string_view old_text, std::string_view new_text) {
  std::size_t at = text.find(old_text);
  std::string out;
  out.reserve(text.size() - old_text.size() + new_text.size());
  out.append(text.substr(0, at));
  out.append(new_text);
  out.append(text.substr(at + old_text.size()));
  return out;
}

}  // namespace

ToolResult execute_read_file(const json& args, const fs::path& cwd) {
  auto path_text = string_arg(args, "path");
  if (!path_text) return missing_arg("path");
  fs::path path = resolve_tool_path(*path_text, cwd);

  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return not_a_file(path);

  const bool whole_by_default = !has_arg(args, "offset") && !has_arg(args, "limit");
  std::size_t start = 0;
  if (auto offset = count_arg(args, "offset"); offset && *offset > 0) start = *offset - 1;
  std::size_t end = SIZE_MAX;
  if (auto limit = count_arg(args, "limit")) end = (*limit > SIZE_MAX - start) ? SIZE_MAX : start + *limit;
  // Without a range the answer depends on the line count: keep enough to show a short file whole.
  if (whole_by_default) end = kWholeFileLines + 1;

  auto window = read_line_window(path, start, end);
  if (!window) return ToolResult::error(window.error());

  std::string out;
  std::size_t shown = window->lines.size();
  if (whole_by_default && window->total > kWholeFileLines) {
    out = fmt::format("[{} lines, showing 1-{}. Use offset/limit for more.]\n", window->total, kFirstWindowLines);
    shown = kFirstWindowLines;
  }
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out.push_back('\n');
    out += fmt::format("{:>4}: ", start + i + 1);
    out += window->lines[i];
  }
  return ToolResult::success(std::string(trim_end(out)));
}

ToolResult execute_write_file(const json& args, const fs::path& cwd) {
  auto path_text = string_arg(args, "path");
  if (!path_text) return missing_arg("path");
  auto content = string_arg(args, "content");
  if (!content) return missing_arg("content");
  fs::path path = resolve_tool_path(*path_text, cwd);

  fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return io_failure(ec);
  }
  if (auto written = write_whole(path, *content); !written.ok) return written;
  return ToolResult::success(
      fmt::format("Wrote {} ({} lines, {} bytes)", path.string(), line_count(*content), content->size()));
}

ToolResult execute_edit_file(const json& args, const fs::path& cwd) {
  auto path_text = string_arg(args, "path");
  if (!path_text) return missing_arg("path");
  auto old_text = string_arg(args, "old_string");
  if (!old_text) return missing_arg("old_string");
  auto new_text = string_arg(args, "new_string");
  if (!new_text) return missing_arg("new_string");
  fs::path path = resolve_tool_path(*path_text, cwd);

  if (is_other_than_file(path)) return not_a_file(path);
  auto text = read_text_file(path);
  if (!text) return ToolResult::error(text.error());
  std::size_t count = count_occurrences(*text, *old_text);
  if (count == 0) return ToolResult::error("string not found in file." + closest_line_hint(*text, *old_text));
  if (count > 1)
    return ToolResult::error(fmt::format("found {} matches \u2014 provide more context to make it unique.", count));
  if (auto written = write_whole(path, replace_once(*text, *old_text, *new_text)); !written.ok) return written;
  return ToolResult::success(
      fmt::format("Edited {}\n{}", path.string(), render_replacement_diff(*old_text, *new_text)));
}

ToolResult execute_patch_file(const json& args, const fs::path& cwd) {
  auto path_text = string_arg(args, "path");
  if (!path_text) return missing_arg("path");
  auto edits_it = args.is_object() ? args.find("edits") : args.end();
  if (!args.is_object() || edits_it == args.end() || !edits_it->is_array()) return missing_arg("edits");
  const json& edits = *edits_it;
  fs::path path = resolve_tool_path(*path_text, cwd);

  if (is_other_than_file(path)) return not_a_file(path);
  auto text = read_text_file(path);
  if (!text) return ToolResult::error(text.error());
  std::string current = std::move(*text);
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const json& edit = edits[i];
    std::size_t n = i + 1;
    if (!edit.is_object()) return ToolResult::failure(fmt::format("Error in edit {}: invalid edit object", n));
    auto old_text = string_arg(edit, "old");
    if (!old_text) return ToolResult::failure(fmt::format("Error in edit {}: missing old", n));
    auto new_text = string_arg(edit, "new");
    if (!new_text) return ToolResult::failure(fmt::format("Error in edit {}: missing new", n));
    std::size_t count = count_occurrences(current, *old_text);
    if (count == 0) return ToolResult::failure(fmt::format("Error in edit {}: string not found", n));
    if (count > 1)
      return ToolResult::failure(fmt::format("Error in edit {}: {} matches \u2014 need unique string", n, count));
    current = replace_once(current, *old_text, *new_text);
  }
  if (auto written = write_whole(path, current); !written.ok) return written;
  return ToolResult::success(fmt::format("Applied {} edits to {}", edits.size(), path.string()));
}

}  // namespace tolm
