#include "tolm/tools/search_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "tolm/base/child_handle.hpp"
#include "tolm/base/unique_fd.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/tools/directory_entries.hpp"
#include "tolm/tools/ignore_rules.hpp"
#include "tolm/tools/parallel_walk.hpp"
#include "tolm/tools/text_case.hpp"
#include "tolm/tools/tool_args.hpp"
#include "tolm/tools/walk_filters.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPathLimit = 1000;
constexpr std::size_t kPathsShown = 100;
constexpr std::size_t kLineLimit = 50;
// The fast search's answer is bounded like the command tools' answers: so many lines, each cut to a
// length, and no more text in all; the line after them counts the matches left out.
constexpr std::size_t kShownMatchLines = 200;
constexpr std::size_t kMatchLineBytes = 2000;
constexpr std::size_t kShownMatchBytes = 64 * 1024;
// The built-in search reads files one by one; a huge tree must not hold the turn for long.
constexpr std::chrono::seconds kBuiltinSearchTime{20};

struct DirId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirId&) const = default;
};

bool is_existing_directory(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path home_for_rules() {
  const char* home = std::getenv("HOME");
  return home && *home ? fs::path(home) : fs::path("/");
}

void search_file(const fs::path& file, const std::string& rel, WalkCollector& c) {
  // Regular files only; the open does not wait, so a FIFO cannot hold the search.
  auto bytes = read_file_bytes(file);
  if (!bytes || !is_valid_utf8(*bytes)) return;  // unreadable and non-text files are skipped silently
  std::string_view text = *bytes;
  std::size_t number = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (unicode_lowercase(line).find(c.needle) == std::string::npos) continue;
    // Enough of the line for the answer's cut (BoundedMatchLines) to mark it, however long it is.
    c.found.push_back(fmt::format("{}:{}: {}", rel, number, trim_end(line).substr(0, kMatchLineBytes + 4)));
    if (c.full()) return;
  }
}

Status walk(const fs::path& directory, const std::string& rel_prefix, WalkCollector& c, std::vector<DirId>& ancestors) {
  auto contents = read_directory_sorted(directory);
  if (!contents) return fail("Error: " + contents.error());
  DirId self{contents->device, contents->inode};
  for (const auto& a : ancestors)
    if (a == self) return {};  // a link back into the walk: its files were or will be seen on the way down
  ancestors.push_back(self);
  // The line search leaves out what the ignore files leave out, as rg does.
  std::optional<DirectoryIgnoreRules> rules;
  if (c.kind == WalkCollector::Kind::lines && c.ignore_files) {
    std::error_code ec;
    fs::path canonical = fs::canonical(directory, ec);
    if (!ec) rules.emplace(canonical, home_for_rules(), &c.ignore_cache);
  }
  for (const auto& e : contents->entries) {
    if (rules && rules->match(e.name, e.is_directory) == IgnoreMatch::ignore) continue;
    if (c.deadline && std::chrono::steady_clock::now() >= *c.deadline) {
      c.timed_out = true;
      break;
    }
    std::string rel = rel_prefix;
    append_relative_name(rel, e.name);
    if (e.is_directory) {
      if (ignored_directory(e.name)) continue;
      auto done = walk(directory / e.name, rel, c, ancestors);
      if (!done) return done;
    } else if (!ignored_extension_name(e.name)) {
      if (c.kind == WalkCollector::Kind::paths) {
        if (c.pattern->matches(rel)) c.found.push_back(std::move(rel));
      } else if (e.is_regular && (!c.pattern || c.pattern->matches(rel))) {
        search_file(directory / e.name, rel, c);
      }
    }
    if (c.full() || c.timed_out) break;
  }
  ancestors.pop_back();
  return {};
}

// Match lines read as they arrive (rg's output, or the built-in search's lines): the first lines kept
// (decoded, each cut to a length), the rest only counted, so that a flood of matches costs no memory.
class BoundedMatchLines {
 public:
  void feed(std::string_view piece) {
    while (!piece.empty()) {
      std::size_t nl = piece.find('\n');
      std::string_view part = piece.substr(0, nl);
      if (keeping()) {
        if (line_.size() < kMatchLineBytes + 4) line_.append(part.substr(0, kMatchLineBytes + 4 - line_.size()));
      }
      if (nl == std::string_view::npos) {
        open_line_ = true;
        return;
      }
      end_line();
      piece.remove_prefix(nl + 1);
      if (!keeping()) {
        // Past the shown lines only line feeds matter.
        left_out_ += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
        open_line_ = !piece.empty() && piece.back() != '\n';
        return;
      }
    }
  }

  // Lines left out before they reached this bound.
  void add_left_out(std::size_t n) { left_out_ += n; }

  // The answer text (white space at both ends removed when asked), or empty when nothing but white
  // space came.
  std::string finish(bool trim_ends = true) {
    if (open_line_) end_line();
    std::string text(trim_ends ? trim(kept_) : trim_end(kept_));
    if (left_out_ > 0) {
      if (text.empty()) return text;
      text += fmt::format("\n[{} more matching lines left out]", left_out_);
    }
    return text;
  }

 private:
  bool keeping() const { return shown_ < kShownMatchLines && !full_; }

  void end_line() {
    open_line_ = false;
    if (!keeping()) {
      ++left_out_;
      return;
    }
    std::string line = lossy_utf8(line_);
    line_.clear();
    if (line.size() > kMatchLineBytes) {
      line.resize(take_bytes_on_boundary(line, kMatchLineBytes).size());
      line += "…";
    }
    if (kept_.size() + line.size() + 1 > kShownMatchBytes) {
      full_ = true;
      ++left_out_;
      return;
    }
    kept_ += line;
    kept_.push_back('\n');
    ++shown_;
  }

  std::string kept_;
  std::string line_;
  bool open_line_ = false;
  bool full_ = false;
  std::size_t shown_ = 0;
  std::size_t left_out_ = 0;
};

std::string join_lines(const std::vector<std::string>& lines, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

ToolResult builtin_search(const std::string& pattern, const std::optional<std::string>& file_pattern,
                          const fs::path& dir) {
  std::optional<PathGlob> glob;
  if (file_pattern) {
    auto compiled = PathGlob::compile(*file_pattern);
    if (!compiled)
      return ToolResult::error(fmt::format("invalid glob pattern '{}': {}", *file_pattern, compiled.error()));
    glob = std::move(*compiled);
  }
  WalkCollector c;
  c.kind = WalkCollector::Kind::lines;
  c.pattern = glob ? &*glob : nullptr;
  c.needle = unicode_lowercase(pattern);
  c.limit = kLineLimit;
  c.deadline = std::chrono::steady_clock::now() + kBuiltinSearchTime;
  c.ignore_files = true;
  if (auto walked = walk_files(dir, dir, c); !walked) return ToolResult::failure(walked.error(), ToolFailure::error);
  // The same cuts as the fast search's answer: a line to a length, the whole to a size.
  BoundedMatchLines lines;
  for (const auto& line : c.found) {
    lines.feed(line);
    lines.feed("\n");
  }
  std::string out = lines.finish(false);
  if (c.timed_out) {
    if (!out.empty()) out.push_back('\n');
    out += fmt::format("[search stopped after {}s]", kBuiltinSearchTime.count());
    return ToolResult::success(std::move(out));
  }
  if (c.found.empty()) return ToolResult::success(fmt::format("No matches for '{}'", pattern));
  if (c.full()) out += fmt::format("\n[truncated at {}]", kLineLimit);
  return ToolResult::success(std::move(out));
}

// rg's lines ("path NUL number : text"), which its threads print in whatever order they finish files:
// the kShownMatchLines first in (path, line number) order are kept in a bounded heap, the others only
// counted, so that the same search answers the same lines and a flood of matches costs no memory.
class FirstMatchLines {
 public:
  void feed(std::string_view piece) {
    while (!piece.empty()) {
      std::size_t nl = piece.find('\n');
      std::string_view part = piece.substr(0, nl);
      if (line_.size() < kKeptLineBytes) line_.append(part.substr(0, kKeptLineBytes - line_.size()));
      if (nl == std::string_view::npos) return;
      end_line();
      piece.remove_prefix(nl + 1);
    }
  }

  std::string finish() {
    if (!line_.empty()) end_line();
    std::sort_heap(heap_.begin(), heap_.end());
    BoundedMatchLines answer;
    for (const auto& entry : heap_) {
      answer.feed(entry.line);
      answer.feed("\n");
    }
    answer.add_left_out(left_out_);
    return answer.finish();
  }

 private:
  // Room for the longest path, its line number and the part of the text the answer may show.
  static constexpr std::size_t kKeptLineBytes = 8192 + kMatchLineBytes + 4;

  struct Entry {
    std::string path;
    std::uint64_t number = 0;
    std::uint64_t arrival = 0;
    std::string line;  // as rg shows it without --null
    bool operator<(const Entry& o) const {
      if (int c = path.compare(o.path); c != 0) return c < 0;
      if (number != o.number) return number < o.number;
      return arrival < o.arrival;
    }
  };

  void end_line() {
    Entry e;
    e.arrival = arrivals_++;
    std::size_t nul = line_.find('\0');
    if (nul == std::string::npos) {
      e.path = line_;  // not a match line of the usual form: ordered by its text
    } else {
      e.path = line_.substr(0, nul);
      for (std::size_t i = nul + 1; i < line_.size() && line_[i] >= '0' && line_[i] <= '9' && e.number < kMaxNumber; ++i)
        e.number = e.number * 10 + static_cast<std::uint64_t>(line_[i] - '0');
      line_[nul] = ':';
    }
    e.line = std::move(line_);
    line_.clear();
    if (heap_.size() < kShownMatchLines) {
      heap_.push_back(std::move(e));
      std::push_heap(heap_.begin(), heap_.end());
      return;
    }
    ++left_out_;
    if (!(e < heap_.front())) return;
    std::pop_heap(heap_.begin(), heap_.end());
    heap_.back() = std::move(e);
    std::push_heap(heap_.begin(), heap_.end());
  }

  static constexpr std::uint64_t kMaxNumber = std::uint64_t{1} << 60;
  std::string line_;
  std::vector<Entry> heap_;  // a max-heap: its front is the last of the lines kept
  std::uint64_t arrivals_ = 0;
  std::size_t left_out_ = 0;
};

struct RgRun {
  int exit_code = -1;  // -1: ended by a signal
  std::string text;    // the bounded answer
};

// Runs rg with standard error dropped and reads its output as it comes. Fails when it cannot start.
Result<RgRun> run_rg(const ChildSpec& base) {
  ChildSpec spec = base;
  UniqueFd null_err(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  spec.stderr_fd = null_err.get();
  auto child = TOLM_TRY(spawn_child(spec));
  child.stdin_fd.reset();
  ChildHandle& rg = child.process;
  UniqueFd& out = child.stdout_fd;
  FirstMatchLines lines;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(out.get(), buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      rg.kill_group();
      break;
    }
    if (got == 0) break;
    lines.feed(std::string_view(buf, static_cast<std::size_t>(got)));
  }
  out.reset();
  int status = rg.wait();
  RgRun run;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.text = lines.finish();
  return run;
}

}  // namespace

Status walk_files(const fs::path& root, const fs::path& directory, WalkCollector& collector) {
  std::string prefix;
  if (directory != root) {
    auto rel = directory.lexically_relative(root);
    prefix = normalize_relative_path(rel);
  }
  std::vector<DirId> ancestors;
  return walk(directory, prefix, collector, ancestors);
}

ToolResult execute_find_files(const json& args, const fs::path& cwd) {
  auto pattern = string_arg(args, "pattern");
  if (!pattern) return missing_arg("pattern");
  fs::path dir = resolve_tool_path(string_arg(args, "path").value_or("."), cwd);
  if (!is_existing_directory(dir)) return ToolResult::error("not a directory: " + dir.string());
  auto glob = PathGlob::compile(*pattern);
  if (!glob) return ToolResult::error(fmt::format("invalid glob pattern '{}': {}", *pattern, glob.error()));

  const PathGlob& compiled = *glob;
  auto found = collect_paths_in_parallel(dir, [&](std::string_view rel) { return compiled.matches(rel); }, kPathLimit);
  if (!found) return ToolResult::error(found.error());
  if (found->empty()) return ToolResult::success(fmt::format("No files matching '{}'", *pattern));
  std::size_t shown = std::min(found->size(), kPathsShown);
  std::partial_sort(found->begin(), found->begin() + static_cast<std::ptrdiff_t>(shown), found->end());
  std::string out = join_lines(*found, shown);
  if (found->size() > kPathsShown) out += fmt::format("\n... +{} more", found->size() - kPathsShown);
  return ToolResult::success(std::move(out));
}

ToolResult execute_search_code_with(const json& args, const fs::path& cwd, const std::string& rg_program) {
  auto pattern = string_arg(args, "pattern");
  if (!pattern) return missing_arg("pattern");
  fs::path dir = resolve_tool_path(string_arg(args, "path").value_or("."), cwd);
  if (!is_existing_directory(dir)) return ToolResult::error("not a directory: " + dir.string());
  auto file_pattern = string_arg(args, "file_pattern");

  ChildSpec spec;
  // "--null" ends each path with a NUL byte, so that the path order of the kept lines is exact whatever
  // the names hold; the answer shows ":" there, as rg's lines have it.
  spec.argv = {rg_program, "--no-heading", "--line-number", "--max-count", "50", "-i", "--null"};
  if (file_pattern) {
    spec.argv.push_back("--glob");
    spec.argv.push_back(*file_pattern);
  }
  // "-e" keeps a pattern that looks like an option ("--pre=...") from being read as one.
  spec.argv.push_back("-e");
  spec.argv.push_back(*pattern);
  spec.argv.push_back(".");
  spec.cwd = dir;
  spec.input = ChildInput::null;
  auto ran = run_rg(spec);
  if (ran && ran->exit_code <= 1) {
    if (ran->text.empty()) return ToolResult::success(fmt::format("No matches for '{}'", *pattern));
    return ToolResult::success(std::move(ran->text));
  }
  return builtin_search(*pattern, file_pattern, dir);
}

ToolResult execute_search_code(const json& args, const fs::path& cwd) {
  return execute_search_code_with(args, cwd, "rg");
}

}  // namespace tolm
