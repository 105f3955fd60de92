#include "tolm/tools/git_guard.hpp"

#include <array>
#include <string_view>

#include "tolm/common/utf8.hpp"
#include "tolm/tools/permission_policy.hpp"

namespace tolm {

namespace {

constexpr std::string_view kRefusalPrefix = "Permission denied: destructive command: git ";

// Global options that take the next word as their value.
constexpr std::array<std::string_view, 5> kGlobalWithValue = {"-C", "--git-dir", "--work-tree", "--namespace",
                                                              "--super-prefix"};

// Settings whose value is a program git starts, a path it loads hooks or settings from, or an alias.
constexpr std::string_view kProgramKeys[] = {
    "alias.*",        "core.editor",     "core.pager",       "core.sshcommand", "core.fsmonitor",
    "core.hookspath", "core.gitproxy",   "core.askpass",     "sequence.editor", "*.helper",
    "*.command",      "*.textconv",      "filter.*",         "*.driver",        "diff.external",
    "pager.*",        "*.cmd",           "*.uploadpack",     "*.receivepack",   "*.packobjectshook",
    "include.path",   "includeif.*",     "*.path",           "*.update",        "init.templatedir",
    "*.browser",      "*.program",
};

std::string refusal(std::string_view what) { return std::string(kRefusalPrefix) + std::string(what); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool starts_with_option(std::string_view word, std::string_view option) {
  return word == option || (word.starts_with(option) && word.size() > option.size() && word[option.size()] == '=');
}

// Options of a subcommand that name a program to run (or a hook template folder), by subcommand;
// an empty subcommand applies to all.
struct ProgramOption {
  std::string_view command;
  std::string_view option;
  bool prefix = false;  // also matches glued values ("-xcmd")
};
constexpr ProgramOption kProgramOptions[] = {
    {"", "--upload-pack"},
    {"", "--receive-pack"},
    {"", "--exec"},
    {"", "--extcmd"},
    {"", "--template"},
    {"clone", "-u", true},
    {"clone", "-c", true},
    {"clone", "--config"},
    {"fetch", "-u", true},
    {"rebase", "-x", true},
    {"difftool", "-x", true},
    {"bisect", "run"},
    {"submodule", "foreach"},
    {"filter-branch", ""},
};

std::optional<std::string> subcommand_refusal(const std::string& command, const std::vector<std::string>& rest) {
  for (const auto& po : kProgramOptions) {
    if (!po.command.empty() && po.command != command) continue;
    if (po.option.empty()) return refusal(command);
    for (const auto& w : rest) {
      if (w == "--") break;
      bool hit = po.prefix ? w.starts_with(po.option) : starts_with_option(w, po.option);
      if (hit) return refusal(po.command.empty() ? std::string(po.option) : command + " " + std::string(po.option));
    }
  }
  if (command == "config") {
    for (const auto& w : rest) {
      std::string key = lower(w.substr(0, w.find('=')));
      if (key.starts_with("-")) continue;
      for (std::string_view pattern : kProgramKeys)
        if (glob_matches(pattern, key)) return refusal("config " + key);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> git_refusal(const std::vector<std::string>& words, const GitConfigLookup& lookup) {
  std::vector<std::string> repo_options;
  std::size_t i = 0;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!w.starts_with("-")) break;
    if (w == "--") {
      ++i;
      break;
    }
    if (w.starts_with("-c")) return refusal("-c");
    if (w.starts_with("--config-env")) return refusal("--config-env");
    if (w.starts_with("--exec-path")) return refusal("--exec-path");
    bool with_value = false;
    for (std::string_view o : kGlobalWithValue) with_value = with_value || w == o;
    if (with_value) {
      if (w == "-C" || w == "--git-dir" || w == "--work-tree") {
        repo_options.push_back(w);
        if (i + 1 < words.size()) repo_options.push_back(words[i + 1]);
      }
      ++i;
      continue;
    }
    if (w.starts_with("--git-dir=") || w.starts_with("--work-tree=") || w == "--bare") repo_options.push_back(w);
  }
  if (i >= words.size()) return std::nullopt;

  // Follow aliases to the command they stand for; git refuses options that change the environment
  // inside a plain alias, so only the first word of each expansion matters.
  std::string command = words[i];
  std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
  for (int depth = 0; depth < 16 && lookup; ++depth) {
    auto expansion = lookup(repo_options, "alias." + command);
    if (!expansion) break;
    std::string_view text = trim(*expansion);
    if (text.starts_with("!")) return refusal(command + " (alias runs a shell command)");
    std::size_t end = text.find_first_of(" \t");
    std::string next(text.substr(0, end));
    if (next.empty() || next == command) break;
    if (end != std::string_view::npos) {
      // The alias's own words come before the caller's.
      std::vector<std::string> own;
      std::string_view tail = trim(text.substr(end));
      while (!tail.empty()) {
        std::size_t sp = tail.find_first_of(" \t");
        own.emplace_back(tail.substr(0, sp));
        tail = sp == std::string_view::npos ? std::string_view{} : trim(tail.substr(sp));
      }
      rest.insert(rest.begin(), own.begin(), own.end());
    }
    command = std::move(next);
  }
  return subcommand_refusal(command, rest);
}

}  // namespace tolm
