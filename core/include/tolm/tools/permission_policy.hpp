#pragma once
// The permission policy every tool call passes before it runs: the user's rules from the "permissions"
// configuration key, then the fixed guards for protected paths and destructive commands.
#include <array>
#include <optional>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

inline constexpr std::array<std::string_view, 7> PROTECTED_PATH_PATTERNS = {
    ".env", ".env.*", "*.pem", "*.key", "id_rsa*", "credentials*", "secrets*"};

inline constexpr std::array<std::string_view, 16> DESTRUCTIVE_COMMAND_PATTERNS = {
    "rm -rf",      "rm -r",       "rmdir",      "git reset --hard", "git push --force", "git push -f",
    "git clean -f", "git checkout .", "drop table", "drop database",  "truncate",         "dd if=",
    "mkfs",        "format",      "> /dev/",    "chmod -r 777"};

inline constexpr std::array<std::string_view, 5> DESTRUCTIVE_GIT_PATTERNS = {
    "reset --hard", "push --force", "push -f", "clean -f", "checkout ."};

// Whole-text match, byte by byte: "?" is one byte, "*" any run of bytes ("/" included); nothing else
// is special. Runs in time proportional to pattern times text, never exponential.
bool glob_matches(std::string_view pattern, std::string_view text);

// Whether one rule object matches a call (its "tool", "paths" and "commands" keys).
bool rule_matches(const json& rule, std::string_view name, const json& args);

// Whether the rules let run_command run any command at all: an always_allow rule matches it whatever
// its command. Otherwise some command line is refused, and no other tool may run one.
bool run_command_unrestricted(const json& permissions);

// The refusal for a call, or none when it may run. permissions is the configuration's "permissions"
// value (null when absent). Rules first (always_allow skips everything else), then the guards.
std::optional<ToolResult> permission_refusal(std::string_view name, const json& args, const json& permissions);

}  // namespace tolm
