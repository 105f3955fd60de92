#include "tolm/tools/git_guard.hpp"

#include <array>
#include <span>
#include <string_view>

#include "tolm/tools/git_command_line.hpp"
#include "tolm/tools/permission_policy.hpp"
#include "tolm/tools/shell_tools.hpp"

namespace tolm {

namespace {

constexpr std::string_view kProgramRefusal = "Permission denied: git would run a program: ";
constexpr std::string_view kSettingRefusal = "Permission denied: git setting not allowed: ";

// The settings a call may make: plain preferences that name no program, path or alias.
constexpr std::string_view kAllowedKeys[] = {
    "user.*",         "core.autocrlf",  "core.eol",          "core.safecrlf",        "core.filemode",
    "core.ignorecase", "core.quotepath", "color.ui",          "init.defaultbranch",   "pull.rebase",
    "pull.ff",        "push.default",   "push.autosetupremote", "merge.ff",           "fetch.prune",
    "rebase.autostash", "log.date",     "i18n.commitencoding", "advice.*",
};

// Strategies git carries itself; any other name is a "git-merge-NAME" program it looks up and runs.
constexpr std::array<std::string_view, 6> kBuiltinStrategies = {"ort", "recursive", "resolve", "octopus", "ours",
                                                                "subtree"};

// Subcommands that exist to run a program given to them.
constexpr std::string_view kProgramCommands[] = {"filter-branch", "instaweb", "web--browse", "remote-ext",
                                                 "merge-index"};
// Subcommand words that run a program: "submodule foreach CMD", "bisect run CMD".
constexpr std::pair<std::string_view, std::string_view> kProgramActions[] = {{"submodule", "foreach"},
                                                                             {"bisect", "run"}};

constexpr std::string_view kConfigReads[] = {"--get",       "--get-all",       "--get-regexp", "--get-urlmatch",
                                             "--get-color", "--get-colorbool", "--list"};
constexpr std::string_view kConfigWrites[] = {"--add", "--replace-all", "--unset", "--unset-all"};
constexpr std::string_view kConfigSections[] = {"--rename-section", "--remove-section"};

std::string program_refusal(std::string_view what) { return std::string(kProgramRefusal) + std::string(what); }
std::string setting_refusal(std::string_view what) { return std::string(kSettingRefusal) + std::string(what); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<std::string> key_refusal(std::string_view key_text) {
  std::string key = lower(key_text);
  for (std::string_view allowed : kAllowedKeys)
    if (glob_matches(allowed, key)) return std::nullopt;
  return setting_refusal(key);
}

// Settings given as "key=value" ("-c", "clone --config") or "key=VARIABLE" ("--config-env").
std::optional<std::string> option_refusal(const std::string& command, const GitOption& o) {
  std::string shown = command.empty() ? o.name : command + " " + o.name;
  switch (o.role) {
    case GitOptionRole::plain: return std::nullopt;
    case GitOptionRole::program: return program_refusal(shown);
    case GitOptionRole::setting:
    case GitOptionRole::setting_env: {
      std::string_view text = o.value ? std::string_view(*o.value) : std::string_view();
      return key_refusal(text.substr(0, text.find('=')));
    }
    case GitOptionRole::strategy: {
      std::string name = o.value.value_or("");
      for (std::string_view builtin : kBuiltinStrategies)
        if (name == builtin) return std::nullopt;
      return program_refusal(shown + " " + name);
    }
  }
  return std::nullopt;
}

bool has_option(const GitCommandLine& line, std::span<const std::string_view> names) {
  for (const auto& o : line.options)
    for (std::string_view n : names)
      if (o.name == n) return true;
  return false;
}

// "git config" writes only allowed keys, and never renames or removes a section.
std::optional<std::string> config_refusal(const GitCommandLine& line) {
  for (const auto& o : line.options)
    for (std::string_view n : kConfigSections)
      if (o.name == n) return setting_refusal("config " + o.name);
  const auto& ops = line.operands;
  // The subcommand form of newer git: "config set KEY VALUE", "config rename-section OLD NEW".
  if (!ops.empty()) {
    const std::string& action = ops.front();
    if (action == "rename-section" || action == "remove-section") return setting_refusal("config " + action);
    if (action == "edit") return program_refusal("config edit");
    if ((action == "set" || action == "unset") && ops.size() >= 2) return key_refusal(ops[1]);
    if (action == "get" || action == "list") return std::nullopt;
  }
  bool writes = has_option(line, kConfigWrites) || (!has_option(line, kConfigReads) && ops.size() >= 2);
  if (writes && !ops.empty()) return key_refusal(ops.front());
  return std::nullopt;
}

std::optional<std::string> subcommand_refusal(const GitCommandLine& line) {
  for (std::string_view c : kProgramCommands)
    if (line.command == c) return program_refusal(c);
  for (const auto& [command, action] : kProgramActions)
    if (line.command == command && !line.operands.empty() && line.operands.front() == action)
      return program_refusal(std::string(command) + " " + std::string(action));
  for (const auto& o : line.options)
    if (auto refused = option_refusal(line.command, o)) return refused;
  if (line.command == "config") return config_refusal(line);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> git_refusal(const std::vector<std::string>& words, const GitConfigLookup& lookup) {
  GitCommandLine line = parse_git_command_line(words);
  for (const auto& o : line.globals)
    if (auto refused = option_refusal("", o)) return refused;
  if (line.command.empty()) return std::nullopt;

  // Follow aliases to the command they stand for, the alias's own words before the caller's.
  std::vector<std::string> rest = line.command_words;
  std::string command = line.command;
  for (int depth = 0; depth < 16 && lookup; ++depth) {
    auto expansion = lookup(line.repo_options, "alias." + command);
    if (!expansion) break;
    std::string_view text = *expansion;
    std::size_t start = text.find_first_not_of(" \t");
    if (start != std::string_view::npos && text[start] == '!')
      return program_refusal(command + " (alias runs a shell command)");
    auto own = split_shell_words(text);
    if (!own || own->empty() || own->front() == command) break;  // git refuses these itself
    // An expansion may begin with global options of its own ("-p log").
    own->insert(own->end(), rest.begin(), rest.end());
    GitCommandLine expanded = parse_git_command_line(*own);
    for (const auto& o : expanded.globals)
      if (auto refused = option_refusal("", o)) return refused;
    if (expanded.command.empty()) return std::nullopt;
    command = std::move(expanded.command);
    rest = std::move(expanded.command_words);
  }
  GitCommandLine sub;
  sub.command = command;
  parse_git_subcommand_words(sub, rest);
  return subcommand_refusal(sub);
}

}  // namespace tolm
