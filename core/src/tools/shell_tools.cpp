#include "tolm/tools/shell_tools.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "tolm/common/utf8.hpp"
#include "tolm/tools/git_confinement.hpp"
#include "tolm/tools/git_guard.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kShownLines = 200;
constexpr std::size_t kHeadLines = 100;
constexpr std::size_t kTailLines = 100;
constexpr std::uint64_t kGitTimeoutSecs = 30;
// Deadlines further away than this are treated as none, so that adding them to the clock cannot overflow.
constexpr std::uint64_t kLongestLimitSecs = 10ull * 365 * 24 * 3600;

// No editor, no pager and no terminal prompt, so nothing waits on a person. git runs none of ":" as an
// editor and "cat" as a pager, so these need no program of their own.
const std::pair<std::string, std::string> kGitQuietEnvironment[] = {
    {"GIT_EDITOR", ":"},         {"GIT_SEQUENCE_EDITOR", ":"}, {"GIT_PAGER", "cat"},     {"PAGER", "cat"},
    {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_ASKPASS", "true"},      {"SSH_ASKPASS", "true"}, {"GCM_INTERACTIVE", "never"},
};

// A mistyped command is never taken for another.
const std::vector<std::string> kGitFirstWords = {"-c", "help.autocorrect=0"};

std::vector<std::string> git_words(const std::vector<std::string>& words) {
  std::vector<std::string> all = kGitFirstWords;
  all.insert(all.end(), words.begin(), words.end());
  return all;
}

// Runs git with its words as positional parameters of a fixed script, so the login profile is read
// and no word is ever parsed by the shell; the quiet environment is set after the profile.
ChildSpec login_git_spec(const std::vector<std::string>& words, const fs::path& cwd) {
  std::string script = "export";
  for (const auto& [name, value] : kGitQuietEnvironment) script += " " + name + "='" + value + "'";
  script += "; exec git \"$@\"";
  ChildSpec spec;
  spec.argv = {"sh", "-lc", script, "git"};
  auto all = git_words(words);
  spec.argv.insert(spec.argv.end(), all.begin(), all.end());
  spec.cwd = cwd;
  spec.input = ChildInput::null;
  return spec;
}

// Where a stream's middle was dropped: a line of its own holding a byte that decoded output never
// holds, replaced by the marker text when the answer is put together.
constexpr char kDroppedBytes = '\xff';

// A stream's text, with the dropped-bytes line where its middle went. A line the cut split in two was
// counted once among the dropped line feeds; `split` counts it so that it is not counted twice.
std::string stream_text(const CapturedStream& stream, std::size_t& split) {
  if (!stream.truncated()) return lossy_utf8(stream.head) + lossy_utf8(stream.tail);
  std::string text = lossy_utf8(stream.head);
  if (!text.empty() && !text.ends_with('\n')) {
    text.push_back('\n');
    ++split;
  }
  return fmt::format("{}{}{}\n{}", text, kDroppedBytes, stream.dropped_bytes, lossy_utf8(stream.tail));
}

bool is_dropped_bytes(std::string_view line) { return line.starts_with(kDroppedBytes); }

void end_line(std::string& text) {
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
}

CommandLimits limits_for(std::uint64_t secs) {
  CommandLimits limits;
  limits.shown_secs = secs;
  limits.time_limit = secs > kLongestLimitSecs ? std::chrono::milliseconds::max()
                                                : std::chrono::milliseconds(secs * 1000);
  return limits;
}

RunLimits run_limits(const CommandLimits& limits) {
  RunLimits run;
  if (limits.time_limit != std::chrono::milliseconds::max()) run.timeout = limits.time_limit;
  run.max_capture = limits.max_capture;
  run.linger_after_exit = limits.linger_after_exit;
  return run;
}

ToolResult run_limited(const ChildSpec& spec, CommandTool tool, const CommandLimits& limits) {
  auto child = spawn_child(spec);
  if (!child) return error_failure(child.error());
  auto outcome = wait_child(std::move(*child), run_limits(limits));
  if (!outcome) return error_failure(outcome.error());
  return ToolResult::success(command_answer(*outcome, tool, limits.shown_secs));
}

}  // namespace

std::string command_answer(const ChildOutcome& outcome, CommandTool tool, std::uint64_t shown_secs) {
  // Bytes dropped from the middle of a flood are gone, but their line feeds were counted: the line count
  // behind the "omitted" marker stays exact.
  std::size_t dropped_lines = outcome.out.dropped_newlines;
  std::size_t split_lines = 0, err_split_lines = 0;
  std::string text = stream_text(outcome.out, split_lines);
  std::string err = stream_text(outcome.err, err_split_lines);
  if (!is_blank(err)) {
    end_line(text);
    text += err;
    dropped_lines += outcome.err.dropped_newlines;
    split_lines += err_split_lines;
  }

  if (outcome.timed_out) {
    end_line(text);
    text += fmt::format("[timed out after {}s]", shown_secs);
  } else if (tool == CommandTool::run_command) {
    if (!outcome.exit_code || *outcome.exit_code != 0) {
      end_line(text);
      text += fmt::format("[exit code: {}]", outcome.exit_code.value_or(-1));
    }
  } else if (outcome.exit_code && *outcome.exit_code != 0 && is_blank(text)) {
    text += fmt::format("[exit code: {}]", *outcome.exit_code);
  }

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }

  std::string joined;
  auto append = [&](std::string_view line) {
    joined.append(line);
    joined.push_back('\n');
  };
  auto append_line = [&](std::string_view line) {
    if (is_dropped_bytes(line)) {
      append("");
      append(fmt::format("... [{} bytes omitted] ...", line.substr(1)));
      append("");
    } else {
      append(line);
    }
  };
  // The dropped-bytes lines are not output lines.
  auto count_output = [](auto from, auto to) {
    return static_cast<std::size_t>(std::count_if(from, to, [](std::string_view l) { return !is_dropped_bytes(l); }));
  };
  std::size_t total = count_output(lines.begin(), lines.end()) + dropped_lines - split_lines;
  if (total > kShownLines) {
    std::size_t head = std::min(kHeadLines, lines.size());
    std::size_t tail = std::min(kTailLines, lines.size() - head);
    auto head_end = lines.begin() + static_cast<std::ptrdiff_t>(head);
    auto tail_begin = lines.end() - static_cast<std::ptrdiff_t>(tail);
    std::size_t shown = count_output(lines.begin(), head_end) + count_output(tail_begin, lines.end());
    for (auto it = lines.begin(); it != head_end; ++it) append_line(*it);
    append("");
    append(fmt::format("... [{} lines omitted] ...", total - shown));
    append("");
    for (auto it = tail_begin; it != lines.end(); ++it) append_line(*it);
  } else {
    for (auto line : lines) append_line(line);
  }
  if (!joined.empty()) joined.pop_back();
  if (is_blank(joined)) return "[no output]";
  return std::string(trim_end(joined));
}

ToolResult execute_run_command_limited(const json& args, const fs::path& cwd, const CommandLimits& limits) {
  auto command = string_arg(args, "command");
  if (!command) return missing_arg("command");
  fs::path dir = cwd;
  if (auto wd = string_arg(args, "working_dir")) dir = resolve_tool_path(*wd, cwd);
  ChildSpec spec;
  spec.argv = {"sh", "-lc", *command};
  spec.cwd = dir;
  // A command that reads its input gets end-of-file at once instead of the program's own input.
  spec.input = ChildInput::null;
  return run_limited(spec, CommandTool::run_command, limits);
}

ToolResult execute_run_command(const json& args, const fs::path& cwd, std::uint64_t timeout_secs) {
  return execute_run_command_limited(args, cwd, limits_for(timeout_secs));
}

ToolResult execute_git_limited(const json& args, const fs::path& cwd, const CommandLimits& limits, const GitRun& run) {
  auto text = string_arg(args, "args");
  if (!text) return missing_arg("args");
  auto words = split_shell_words(*text);
  if (!words) return error_failure(words.error());
  if (auto refused = git_refusal(*words, cwd)) return ToolResult::failure(*refused);
  if (!run.confined) return run_limited(login_git_spec(*words, cwd), CommandTool::git, limits);

  // Where the shell tool may be refused, git may start no program but its own, and that takes Landlock;
  // git is then started directly, so no shell start-up file is read either.
  if ((run.landlock_abi < 0 ? landlock_abi() : run.landlock_abi) < 1)
    return ToolResult::failure("Permission denied: git cannot run confined: the kernel offers no Landlock");
  auto confinement = git_confinement(cwd);
  if (!confinement) return error_failure(confinement.error());
  auto spec = confined_git_spec(*confinement, git_words(*words), cwd,
                                {std::begin(kGitQuietEnvironment), std::end(kGitQuietEnvironment)});
  if (!spec) return error_failure(spec.error());
  return run_limited(*spec, CommandTool::git, limits);
}

ToolResult execute_git(const json& args, const fs::path& cwd, bool confined) {
  return execute_git_limited(args, cwd, limits_for(kGitTimeoutSecs), GitRun{.confined = confined});
}

std::optional<fs::path> which_in_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    std::size_t colon = rest.find(':');
    fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / program;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  std::size_t i = 0;
  auto is_blank_char = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  while (i < text.size()) {
    char c = text[i];
    if (is_blank_char(c)) {
      if (in_word) {
        words.push_back(std::move(word));
        word.clear();
        in_word = false;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return fail("trailing backslash");
      if (text[i + 1] != '\n') word.push_back(text[i + 1]);  // backslash-newline joins lines
      in_word = true;
      i += 2;
    } else if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return fail("unterminated quote");
      word.append(text.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < text.size()) {
          char e = text[i + 1];
          if (e == '$' || e == '`' || e == '"' || e == '\\') {
            word.push_back(e);
            i += 2;
            continue;
          }
          if (e == '\n') {
            i += 2;
            continue;
          }
        }
        word.push_back(d);
        ++i;
      }
      if (!closed) return fail("unterminated quote");
      in_word = true;
    } else {
      word.push_back(c);
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

}  // namespace tolm
