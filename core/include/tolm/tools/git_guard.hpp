#pragma once
// What the git tool refuses before running. Only git's own built-in commands run (never an alias or a
// program found as "git-NAME"), minus those that exist to run a program or to write files of the
// caller's choosing; no option or setting through which git runs a program of the caller's choosing, in
// any spelling git accepts; no file written outside the project or into its .git folder by an option or
// operand that names it; configuration written only to the repository's own file, and only the keys of a
// short list of plain preferences.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolm {

// The refusal text ("Permission denied: git would run a program: grep -O", "Permission denied: git setting
// not allowed: core.pager") or nullopt when the words may run in `project` (the agent working folder).
std::optional<std::string> git_refusal(const std::vector<std::string>& words, const std::filesystem::path& project);

}  // namespace tolm
