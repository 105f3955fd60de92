#pragma once
// run_command (a line for the login shell) and git (git's words as separate arguments), each run in its own
// process group under a time limit, answered as bounded combined output.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

ToolResult execute_run_command(const json& args, const std::filesystem::path& cwd, std::uint64_t timeout_secs);
// confined: git may start no program but its own and write only in the project (where the shell tool may
// be refused); without Landlock such a call is refused.
ToolResult execute_git(const json& args, const std::filesystem::path& cwd, bool confined = true);

// How a command run is bounded; the tools' defaults suit the model, tests shrink them.
struct CommandLimits {
  std::chrono::milliseconds time_limit{std::chrono::seconds(30)};  // a limit beyond ten years means none
  std::uint64_t shown_secs = 30;                                  // the figure in "[timed out after {}s]"
  std::size_t max_capture = 1024 * 1024;  // bytes kept per stream: its first and last halves
  std::chrono::milliseconds linger_after_exit{200};
};

ToolResult execute_run_command_limited(const json& args, const std::filesystem::path& cwd, const CommandLimits& limits);
struct GitRun {
  bool confined = true;
  int landlock_abi = -1;  // -1: as the kernel says
};
ToolResult execute_git_limited(const json& args, const std::filesystem::path& cwd, const CommandLimits& limits,
                               const GitRun& run = {});

// The first regular file of that name in a PATH directory (links followed; execute permission not needed).
std::optional<std::filesystem::path> which_in_path(const std::string& program);

// Splits a command line into words as a shell does (blanks, quotes, backslashes), expanding nothing.
// Fails with "unterminated quote" or "trailing backslash".
Result<std::vector<std::string>> split_shell_words(std::string_view text);

// The answer text for a finished or killed child: combined output, status line, at most 200 lines shown
// (the first and last 100 around an "omitted" marker), "[no output]" when there is nothing. Where the
// capture dropped a stream's middle, a line "... [N bytes omitted] ..." stands in its place.
enum class CommandTool { run_command, git };
std::string command_answer(const ChildOutcome& outcome, CommandTool tool, std::uint64_t shown_secs);

}  // namespace tolm
