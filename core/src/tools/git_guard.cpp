#include "tolm/tools/git_guard.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "tolm/tools/git_command_line.hpp"
#include "tolm/tools/permission_policy.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kProgramRefusal = "Permission denied: git would run a program: ";
constexpr std::string_view kSettingRefusal = "Permission denied: git setting not allowed: ";
constexpr std::string_view kCommandRefusal = "Permission denied: git command not allowed: ";
constexpr std::string_view kOutsideRefusal = "Permission denied: git would write outside the project: ";
constexpr std::string_view kGitDirRefusal = "Permission denied: git would write inside .git: ";

// git's built-in commands that may run, sorted. Left out: what exists to run a program (difftool, help,
// hook, for-each-repo, maintenance, merge-index, the credential helpers, the server ends that run hooks)
// or to write files wherever it is told (bugreport, diagnose, mailinfo, mailsplit, merge-file, unpack-file,
// index-pack, pack-objects, fast-import, fast-export, interpret-trailers), the "--helper" and "--worker"
// commands git runs itself, and the merge strategies. A name not here is an alias or a "git-NAME"
// program, neither of which git ever prefers over a built-in.
constexpr std::string_view kBuiltins[] = {
    "add",          "am",           "annotate",     "apply",         "archive",         "blame",
    "branch",       "bundle",       "cat-file",     "check-attr",    "check-ignore",    "check-mailmap",
    "check-ref-format", "checkout", "checkout-index", "cherry",      "cherry-pick",     "clean",
    "clone",        "column",       "commit",       "commit-graph",  "commit-tree",     "config",
    "count-objects", "describe",    "diff",         "diff-files",    "diff-index",      "diff-tree",
    "fetch",        "fmt-merge-msg", "for-each-ref", "format-patch", "fsck",            "fsck-objects",
    "gc",           "get-tar-commit-id", "grep",    "hash-object",   "init",            "init-db",
    "log",          "ls-files",     "ls-remote",    "ls-tree",       "merge",           "merge-base",
    "merge-tree",   "mktag",        "mktree",       "multi-pack-index", "mv",           "name-rev",
    "notes",        "pack-redundant", "pack-refs",  "patch-id",      "prune",           "prune-packed",
    "pull",         "push",         "range-diff",   "read-tree",     "rebase",          "reflog",
    "remote",       "repack",       "replace",      "rerere",        "reset",           "restore",
    "rev-list",     "rev-parse",    "revert",       "rm",            "shortlog",        "show",
    "show-branch",  "show-index",   "show-ref",     "sparse-checkout", "stage",         "stash",
    "status",       "stripspace",   "switch",       "symbolic-ref",  "tag",             "unpack-objects",
    "update-index", "update-ref",   "update-server-info", "var",     "verify-commit",   "verify-pack",
    "verify-tag",   "version",      "whatchanged",  "worktree",      "write-tree",
};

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

constexpr std::string_view kConfigReads[] = {"--get",       "--get-all",       "--get-regexp", "--get-urlmatch",
                                             "--get-color", "--get-colorbool", "--list"};
constexpr std::string_view kConfigWrites[] = {"--add", "--replace-all", "--unset", "--unset-all"};
constexpr std::string_view kConfigSections[] = {"--rename-section", "--remove-section"};
// Files other than the repository's own.
constexpr std::string_view kConfigOtherFiles[] = {"--file", "--blob", "--global", "--system"};

// Commands whose operand at that place (after the options) is a folder or file git creates.
struct WrittenOperand {
  std::string_view command;
  std::string_view action;  // the first operand that must come first, or empty
  std::size_t index;
};
constexpr WrittenOperand kWrittenOperands[] = {
    {"clone", "", 1},          {"init", "", 0},           {"init-db", "", 0},
    {"worktree", "add", 1},    {"worktree", "move", 2},   {"bundle", "create", 1},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string refusal(std::string_view prefix, std::string_view what) { return std::string(prefix) + std::string(what); }

std::optional<std::string> key_refusal(std::string_view key_text) {
  std::string key = lower(key_text);
  for (std::string_view allowed : kAllowedKeys)
    if (glob_matches(allowed, key)) return std::nullopt;
  return refusal(kSettingRefusal, key);
}

// Where the call's relative paths start, and the folder git may write in.
struct Where {
  fs::path project;
  fs::path base;
};

// The path a write would reach: every link followed, a dangling one too (git would create its target).
fs::path resolved(const fs::path& p) {
  fs::path done = p.root_path();
  // The parts still to walk, the next one last.
  std::vector<fs::path> rest;
  auto push_parts = [&](const fs::path& path) {
    fs::path relative = path.relative_path();
    std::vector<fs::path> parts(relative.begin(), relative.end());
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  };
  push_parts(p);
  for (int links = 0; !rest.empty();) {
    fs::path part = rest.back();
    rest.pop_back();
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(next, ec)) || ++links > 40) {
      done = next;
      continue;
    }
    fs::path target = fs::read_symlink(next, ec);
    if (target.is_absolute()) done = target.root_path();
    push_parts(target);
  }
  return done;
}

fs::path absolute_in(const Where& where, const std::string& path) {
  fs::path p(path);
  return resolved(p.is_absolute() ? p : where.base / p);
}

// A path git would write: it must lie in the project (links followed) and, unless it names the
// repository itself, outside every .git folder.
std::optional<std::string> path_refusal(const Where& where, std::string_view what, const std::string& path,
                                        bool git_dir_ok = false) {
  fs::path rel = absolute_in(where, path).lexically_relative(resolved(where.project));
  std::string shown = std::string(what) + " " + path;
  if (rel.empty() || *rel.begin() == "..") return refusal(kOutsideRefusal, shown);
  if (!git_dir_ok)
    for (const auto& part : rel)
      if (lower(part.string()) == ".git") return refusal(kGitDirRefusal, shown);
  return std::nullopt;
}

std::optional<std::string> option_refusal(const std::string& command, const GitOption& o, const Where& where) {
  std::string shown = command.empty() ? o.name : command + " " + o.name;
  switch (o.role) {
    case GitOptionRole::plain: return std::nullopt;
    case GitOptionRole::program: return refusal(kProgramRefusal, shown);
    case GitOptionRole::setting:
    case GitOptionRole::setting_env: {
      std::string_view text = o.value ? std::string_view(*o.value) : std::string_view();
      return key_refusal(text.substr(0, text.find('=')));
    }
    case GitOptionRole::strategy: {
      std::string name = o.value.value_or("");
      for (std::string_view builtin : kBuiltinStrategies)
        if (name == builtin) return std::nullopt;
      return refusal(kProgramRefusal, shown + " " + name);
    }
    case GitOptionRole::output: return path_refusal(where, shown, o.value.value_or(""));
  }
  return std::nullopt;
}

bool any_set(const GitCommandLine& line, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view n) { return git_option_set(line.options, n); });
}

// "git config" writes only allowed keys to the repository's own file, and never renames or removes a
// section. Which action it takes is read as git reads it: the last mention of each wins, so
// "--get --no-get" is no read.
std::optional<std::string> config_refusal(const GitCommandLine& line) {
  for (std::string_view n : kConfigSections)
    if (git_option_set(line.options, n)) return refusal(kSettingRefusal, "config " + std::string(n));
  if (git_option_set(line.options, "--edit")) return refusal(kProgramRefusal, "config --edit");
  const auto& ops = line.operands;
  bool writes = any_set(line, kConfigWrites) || (!any_set(line, kConfigReads) && ops.size() >= 2);
  std::optional<std::string> key = writes && !ops.empty() ? std::optional(ops.front()) : std::nullopt;
  // The subcommand form of newer git: "config set KEY VALUE", "config rename-section OLD NEW".
  if (!ops.empty()) {
    const std::string& action = ops.front();
    if (action == "rename-section" || action == "remove-section") return refusal(kSettingRefusal, "config " + action);
    if (action == "edit") return refusal(kProgramRefusal, "config edit");
    if (action == "get" || action == "list") key.reset();
    if ((action == "set" || action == "unset") && ops.size() >= 2) key = ops[1];
  }
  if (!key) return std::nullopt;
  for (std::string_view n : kConfigOtherFiles)
    if (git_option_set(line.options, n) || git_option_value(line.options, n))
      return refusal(kSettingRefusal, "config " + std::string(n));
  return key_refusal(*key);
}

std::optional<std::string> operand_refusal(const GitCommandLine& line, const Where& where) {
  for (const auto& w : kWrittenOperands) {
    if (line.command != w.command) continue;
    if (!w.action.empty() && (line.operands.empty() || line.operands.front() != w.action)) continue;
    if (w.index < line.operands.size())
      return path_refusal(where, w.action.empty() ? w.command : std::string(w.command) + " " + std::string(w.action),
                          line.operands[w.index]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> git_refusal(const std::vector<std::string>& words, const fs::path& project) {
  GitCommandLine line = parse_git_command_line(words);
  Where where{project, project};
  for (const auto& o : line.globals) {
    if (auto refused = option_refusal("", o, where)) return refused;
    // The repository and folder git works in lie in the project too.
    if ((o.name == "-C" || o.name == "--git-dir" || o.name == "--work-tree") && o.value) {
      if (auto refused = path_refusal(where, o.name, *o.value, true)) return refused;
      if (o.name == "-C") where.base = absolute_in(where, *o.value);
    }
  }
  if (line.command.empty()) return std::nullopt;
  if (!std::ranges::binary_search(kBuiltins, std::string_view(line.command)))
    return refusal(kCommandRefusal, line.command);
  for (const auto& o : line.options)
    if (auto refused = option_refusal(line.command, o, where)) return refused;
  if (auto refused = operand_refusal(line, where)) return refused;
  // Lets a patch name files outside the work tree.
  if (line.command == "apply" && git_option_set(line.options, "--unsafe-paths"))
    return refusal(kOutsideRefusal, "apply --unsafe-paths");
  if (line.command == "config") return config_refusal(line);
  return std::nullopt;
}

}  // namespace tolm
