#include "tolm/tools/permission_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "tolm/common/path_parts.hpp"
#include "tolm/tools/git_command_line.hpp"
#include "tolm/tools/shell_tools.hpp"
#include "tolm/tools/text_case.hpp"

namespace tolm {

namespace {

// A text argument as the policy reads it: the empty text when absent or not a string.
std::string text_arg(const json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool path_or_name_matches(std::string_view pattern, const std::string& path, const std::string& name) {
  return glob_matches(pattern, path) || glob_matches(pattern, name);
}

// A pathspec that names the whole tree.
bool whole_tree(std::string_view spec) {
  for (std::string_view all : {".", "*", ":/", ":/.", ":/*", ":(top)", ":(top).", ":(top)*"}) {
    std::string_view s = spec;
    while (s.size() > all.size() && s.ends_with('/')) s.remove_suffix(1);
    if (s == all) return true;
  }
  return false;
}

// The destructive git pattern ("reset --hard", "clean -f", "checkout .") that the words do as git reads
// them: options by any spelling git accepts ("--har", "-df", "clean --force"), wherever they stand, and
// the other ways to the same end: a forced push as "+refspec" or "--mirror"; tracked changes discarded by
// "checkout -f", "switch --discard-changes" or a checkout or restore of the whole tree.
std::optional<std::string_view> destructive_git_pattern(const std::string& args) {
  auto words = split_shell_words(args);
  if (!words) return std::nullopt;  // git is not run at all
  GitCommandLine line = parse_git_command_line(*words);
  // The spelling used first ("push -f" for "-uf"), then the other one ("clean -f" for "--force").
  for (bool other_spelling : {false, true}) {
    for (std::string_view pattern : DESTRUCTIVE_GIT_PATTERNS) {
      std::size_t space = pattern.find(' ');
      if (line.command != pattern.substr(0, space)) continue;
      std::string_view word = pattern.substr(space + 1);
      for (const auto& o : line.options)
        if (!o.negated && (other_spelling ? o.alias : o.name) == word) return pattern;
      for (const auto& operand : line.operands)
        if (operand == word) return pattern;
    }
  }
  const auto& ops = line.operands;
  auto set = [&](std::string_view name) { return git_option_set(line.options, name); };
  bool all_files = std::ranges::any_of(ops, [](const std::string& o) { return whole_tree(o); });
  // Any operand: with "--repo" the first one is a refspec too.
  if (line.command == "push" &&
      (set("--mirror") || std::ranges::any_of(ops, [](const std::string& o) { return o.starts_with('+'); })))
    return "push --force";
  if ((line.command == "checkout" || line.command == "switch") && set("--force")) return "checkout .";
  if (line.command == "switch" && set("--discard-changes")) return "checkout .";
  if (line.command == "checkout" && all_files) return "checkout .";
  if (line.command == "restore" && all_files && (set("--worktree") || !set("--staged"))) return "checkout .";
  return std::nullopt;
}

std::string final_name(const std::string& path) { return final_component(path).value_or(""); }

// The rules of one list: the object elements of the array under key, in order.
std::vector<const json*> rules_of(const json& permissions, const char* key) {
  std::vector<const json*> rules;
  auto it = permissions.find(key);
  if (it == permissions.end() || !it->is_array()) return rules;
  for (const auto& r : *it)
    if (r.is_object()) rules.push_back(&r);
  return rules;
}

std::string reason_of(const json& rule, const char* fallback) {
  auto it = rule.find("reason");
  if (it != rule.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Backtracking to the last "*" only: a later "*" can absorb whatever an earlier one would have taken,
  // so the answers equal those of trying every split, without the exponential cost.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool rule_matches(const json& rule, std::string_view name, const json& args) {
  if (!rule.is_object() || rule.empty()) return true;

  if (auto it = rule.find("tool"); it != rule.end() && it->is_string()) {
    const auto& pattern = it->get_ref<const std::string&>();
    if (pattern != "*" && !glob_matches(pattern, name)) return false;
  }

  if (auto it = rule.find("paths"); it != rule.end() && it->is_array()) {
    if (it->empty()) return false;
    std::string path = text_arg(args, "path");
    std::string name_part = final_name(path);
    bool any = false;
    for (const auto& p : *it) {
      if (p.is_string() && path_or_name_matches(p.get_ref<const std::string&>(), path, name_part)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
  }

  auto it = rule.find("commands");
  if (it == rule.end() || !it->is_array()) return true;
  if (it->empty()) return false;
  std::string command;
  if (args.is_object() && args.contains("command") && args["command"].is_string()) command = text_arg(args, "command");
  else command = text_arg(args, "args");
  command = unicode_lowercase(command);
  for (const auto& c : *it)
    if (c.is_string() && command.find(unicode_lowercase(c.get_ref<const std::string&>())) != std::string::npos)
      return true;
  return false;
}

bool run_command_unrestricted(const json& permissions) {
  if (!permissions.is_object()) return false;
  // A rule that matches with no command text matches every command: it has no "commands" list, or one
  // holding the empty text; "paths" sees the same absent path either way.
  const json no_command = json::object();
  return std::ranges::any_of(rules_of(permissions, "always_allow"),
                             [&](const json* rule) { return rule_matches(*rule, "run_command", no_command); });
}

std::optional<ToolResult> permission_refusal(std::string_view name, const json& args, const json& permissions) {
  if (permissions.is_object()) {
    for (const json* rule : rules_of(permissions, "always_allow"))
      if (rule_matches(*rule, name, args)) return std::nullopt;
    for (const json* rule : rules_of(permissions, "always_deny"))
      if (rule_matches(*rule, name, args))
        return ToolResult::failure("Permission denied: denied by rule: " + reason_of(*rule, "policy"));
    for (const json* rule : rules_of(permissions, "confirm"))
      if (rule_matches(*rule, name, args))
        return ToolResult::failure("Permission denied: needs confirmation: " +
                                   reason_of(*rule, "requires confirmation"));
  }

  if (name == "write_file" || name == "edit_file" || name == "patch_file") {
    std::string path = text_arg(args, "path");
    std::string name_part = final_name(path);
    for (std::string_view pattern : PROTECTED_PATH_PATTERNS)
      if (path_or_name_matches(pattern, path, name_part))
        return ToolResult::failure(fmt::format("Permission denied: protected path: {}", pattern));
  }

  if (name == "run_command") {
    std::string command = unicode_lowercase(text_arg(args, "command"));
    for (std::string_view pattern : DESTRUCTIVE_COMMAND_PATTERNS)
      if (command.find(pattern) != std::string::npos)
        return ToolResult::failure(fmt::format("Permission denied: destructive command: {}", pattern));
  }

  if (name == "git") {
    std::string text = text_arg(args, "args");
    std::string words = unicode_lowercase(text);
    std::optional<std::string_view> hit;
    for (std::string_view pattern : DESTRUCTIVE_GIT_PATTERNS)
      if (!hit && words.find(pattern) != std::string::npos) hit = pattern;
    if (!hit) hit = destructive_git_pattern(text);
    if (hit) return ToolResult::failure(fmt::format("Permission denied: destructive command: git {}", *hit));
  }
  return std::nullopt;
}

}  // namespace tolm
