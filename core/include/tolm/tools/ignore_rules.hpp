#pragma once
// Ignore-file rules as git reads them (".gitignore", ".ignore", "info/exclude", the user's global
// excludes file), for listing one directory level of a project and for the built-in search's walk.
// Patterns match case-sensitively.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm {

// A gitignore glob read once: "[...]" classes become byte sets, so a match costs the same per path byte
// whatever the classes hold.
class IgnoreGlob {
 public:
  explicit IgnoreGlob(std::string_view glob = {});

  const std::string& text() const { return text_; }
  // Plain text, or "*" and plain text: matched by comparison, without states.
  bool quick() const { return quick_; }
  // The verdict, or nothing once more than `limit` steps (one per token, then one per live glob position
  // and path byte) were taken; `spent` counts them.
  std::optional<bool> match(std::string_view path, std::int64_t limit, std::int64_t& spent) const;

  struct Token {
    enum Kind : std::uint8_t { literal, any, klass, star, dirs, rest, nothing } kind;
    char ch = 0;            // literal
    std::uint32_t set = 0;  // klass: its index in classes_
  };

 private:
  std::string text_;
  bool quick_ = false;
  std::vector<Token> tokens_;
  std::vector<std::bitset<256>> classes_;
};

struct IgnorePattern {
  IgnoreGlob glob;           // without "!", the leading "/" and the trailing "/"
  bool negated = false;      // "!": re-includes what an earlier pattern left out
  bool dir_only = false;     // trailing "/": matches directories only
  bool basename_only = false;  // no "/" inside: matches the last name at any depth
};

// What one ignore file may cost: a longer line is skipped, and so is a larger file (with a note on
// standard error, as git skips what it cannot use). No path a listing meets is longer than such a line.
inline constexpr std::size_t kMaxIgnorePatternBytes = 4096;
inline constexpr std::size_t kMaxIgnoreFileBytes = 4 * 1024 * 1024;

// One ignore file's patterns in file order; blank lines and "#" comments are dropped, unescaped
// trailing blanks removed, a leading UTF-8 byte-order mark skipped. Lines longer than
// kMaxIgnorePatternBytes are skipped and counted in `long_lines` when given.
std::vector<IgnorePattern> parse_ignore_text(std::string_view text, std::size_t* long_lines = nullptr);

// Git's wildcard match of a whole path: "*" and "?" never cross "/", "**" as a whole component
// spans any number of them, "[...]" classes with "!" or "^" negation and ranges (a glob with an
// unclosed "[" matches nothing, as in git), "\" escapes. Without recursion; memory grows with the
// glob, time at most with glob length x path length.
bool glob_match(std::string_view glob, std::string_view path);

enum class IgnoreMatch { none, ignore, whitelist };

// One ignore file's patterns and what matching them may still cost, in steps (one per pattern tried, one
// per live glob position and path byte). Each entry checked earns the file kEntryCredit, up to
// kMostCredit held; ordinary files take a small part of it. A file that spends more (many thousands
// of patterns, or globs of thousands of stars against a deep path) is left out from then on, with a
// note, so that no listing or walk stalls on it.
struct IgnoreFile {
  static constexpr std::int64_t kEntryCredit = 1 << 18;
  static constexpr std::int64_t kMostCredit = 1 << 21;
  std::filesystem::path path;
  std::vector<IgnorePattern> patterns;
  std::int64_t credit = kMostCredit;
  bool spent = false;
};
using IgnoreFilePtr = std::shared_ptr<IgnoreFile>;

// Ignore files read and parsed once per path, for a walk that builds the rules of many directories;
// so are each directory's git directory and the global excludes file's place. A missing, unreadable or
// oversized file, or one that is not a regular file, holds no patterns.
class IgnoreFileCache {
 public:
  IgnoreFilePtr file(const std::filesystem::path& path);
  // The git directory of `dir` ("dir/.git", or where a "gitdir: " file points); empty when none.
  const std::filesystem::path& git_dir(const std::filesystem::path& dir);
  // global_excludes_file(home).
  const std::filesystem::path& global_excludes(const std::filesystem::path& home);

 private:
  std::map<std::filesystem::path, IgnoreFilePtr> files_;
  std::map<std::filesystem::path, std::filesystem::path> git_dirs_;
  std::map<std::filesystem::path, std::filesystem::path> global_excludes_;
};

// The last pattern of the list that matches `relative` (a path relative to the file's directory, "/"
// separated) decides; none when no pattern matches.
IgnoreMatch match_patterns(const std::vector<IgnorePattern>& patterns, std::string_view relative, bool is_dir);

// The rules that apply to the entries of one directory: the ignore files of the directory and of every
// directory above it up to the file-system root, whether or not any of them is in a git repository.
// Precedence: ".ignore" files over ".gitignore" files over a repository's "info/exclude" over the global
// excludes file; within each kind the nearest directory's file decides. Unreadable and oversized files
// count as empty.
class DirectoryIgnoreRules {
 public:
  // `dir` must be absolute and canonical; `home` locates the global git configuration. A walk passes
  // one cache for all its directories.
  DirectoryIgnoreRules(const std::filesystem::path& dir, const std::filesystem::path& home,
                       IgnoreFileCache* cache = nullptr);

  IgnoreMatch match(std::string_view name, bool is_dir) const;

 private:
  struct Source {
    IgnoreFilePtr file;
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
