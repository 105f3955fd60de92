#pragma once
// What the git tool refuses before running: the options and settings through which git runs a program
// of the caller's choosing (which would step around the shell tool's refusals), read in every spelling
// git accepts, and configuration writes outside a short list of plain preferences. Aliases that start a
// shell command ("!...") are looked up in the configuration git would read, the repository's included.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolm {

// Reads one configuration value as the git call would see it: the repository-choosing options given
// ("-C", "--git-dir", "--work-tree", "--bare") and the key; nullopt when it is unset.
using GitConfigLookup =
    std::function<std::optional<std::string>(const std::vector<std::string>& repo_options, const std::string& key)>;

// The refusal text ("Permission denied: git would run a program: clone -u", "Permission denied: git setting
// not allowed: core.pager") or nullopt when the words may run.
std::optional<std::string> git_refusal(const std::vector<std::string>& words, const GitConfigLookup& lookup);

// The environment git runs with: no editor, no pager and no terminal prompt, so nothing waits on a
// person; applied inside the shell that starts git, after the login profile.
inline constexpr const char* kGitQuietEnvironment =
    "export GIT_EDITOR=true GIT_SEQUENCE_EDITOR=true GIT_PAGER=cat PAGER=cat GIT_TERMINAL_PROMPT=0 "
    "GIT_ASKPASS=true SSH_ASKPASS=true GCM_INTERACTIVE=never";

}  // namespace tolm
