#pragma once
// Ignore-file rules as git reads them (".gitignore", ".ignore", "info/exclude", the user's global
// excludes file), for listing one directory level of a project and for the built-in search's walk.
// Patterns match case-sensitively.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolm {

struct IgnorePattern {
  std::string glob;          // without "!", the leading "/" and the trailing "/"
  bool negated = false;      // "!": re-includes what an earlier pattern left out
  bool dir_only = false;     // trailing "/": matches directories only
  bool basename_only = false;  // no "/" inside: matches the last name at any depth
};

// One ignore file's patterns in file order; blank lines and "#" comments are dropped, unescaped
// trailing blanks removed, a leading UTF-8 byte-order mark skipped.
std::vector<IgnorePattern> parse_ignore_text(std::string_view text);

// Git's wildcard match of a whole path: "*" and "?" never cross "/", "**" as a whole component
// spans any number of them, "[...]" classes with "!" or "^" negation and ranges, "\" escapes.
bool glob_match(std::string_view glob, std::string_view path);

enum class IgnoreMatch { none, ignore, whitelist };

// The last pattern of the list that matches `relative` (a path relative to the file's directory, "/"
// separated) decides; none when no pattern matches.
IgnoreMatch match_patterns(const std::vector<IgnorePattern>& patterns, std::string_view relative, bool is_dir);

// The rules that apply to the entries of one directory: the ignore files of the directory and of every
// directory above it up to the file-system root, whether or not any of them is in a git repository.
// Precedence: ".ignore" files over ".gitignore" files over a repository's "info/exclude" over the global
// excludes file; within each kind the nearest directory's file decides. Unreadable files count as empty.
class DirectoryIgnoreRules {
 public:
  // `dir` must be absolute and canonical; `home` locates the global git configuration.
  DirectoryIgnoreRules(const std::filesystem::path& dir, const std::filesystem::path& home);

  IgnoreMatch match(std::string_view name, bool is_dir) const;

 private:
  struct Source {
    std::vector<IgnorePattern> patterns;
    std::string prefix;  // the listed directory relative to the file's directory, with a trailing "/"
  };
  IgnoreMatch first_match(const std::vector<Source>& sources, std::string_view name, bool is_dir) const;

  std::vector<Source> ignore_files_;     // nearest first
  std::vector<Source> gitignore_files_;  // nearest first
  std::vector<Source> exclude_files_;    // nearest first
  std::vector<Source> global_;
};

// The user's global excludes file: core.excludesFile of "~/.gitconfig" or "$XDG_CONFIG_HOME/git/config"
// (the latter read first, so the former wins), else "$XDG_CONFIG_HOME/git/ignore" ("~/.config" when unset).
std::filesystem::path global_excludes_file(const std::filesystem::path& home);

}  // namespace tolm
