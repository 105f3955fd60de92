#include "tolm/tools/ignore_rules.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>
#include <vector>

#include "tolm/common/atomic_file.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm {

namespace fs = std::filesystem;

namespace {

// Removes trailing blanks unless the last one is escaped with "\".
std::string_view strip_trailing_blanks(std::string_view line) {
  std::size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    std::size_t slashes = 0;
    for (std::size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) ++slashes;
    if (slashes % 2 == 1) break;  // "\ " keeps this blank
    --end;
  }
  return line.substr(0, end);
}

// Matches a "[...]" class at glob[gi] (just past "["); returns the index past "]" or npos when unclosed.
std::size_t match_class(std::string_view glob, std::size_t gi, char c, bool& matched) {
  bool negate = false;
  if (gi < glob.size() && (glob[gi] == '!' || glob[gi] == '^')) {
    negate = true;
    ++gi;
  }
  bool hit = false;
  bool first = true;
  while (gi < glob.size() && (first || glob[gi] != ']')) {
    first = false;
    char lo = glob[gi];
    if (lo == '\\' && gi + 1 < glob.size()) lo = glob[++gi];
    ++gi;
    if (gi + 1 < glob.size() && glob[gi] == '-' && glob[gi + 1] != ']') {
      char hi = glob[gi + 1];
      gi += 2;
      if (hi == '\\' && gi < glob.size()) hi = glob[gi++];
      if (static_cast<unsigned char>(lo) <= static_cast<unsigned char>(c) &&
          static_cast<unsigned char>(c) <= static_cast<unsigned char>(hi)) {
        hit = true;
      }
    } else if (lo == c) {
      hit = true;
    }
  }
  if (gi >= glob.size()) return std::string_view::npos;
  matched = (hit != negate) && c != '/';
  return gi + 1;
}

// Git's wildcard match with each (glob position, path position) state decided once: without the memo a
// line of many "**/" segments against a deep path takes exponential time, and a repository's own
// .gitignore can hold such a line.
class GlobMatcher {
 public:
  GlobMatcher(std::string_view glob, std::string_view path)
      : glob_(glob), path_(path), memo_((glob.size() + 1) * (path.size() + 1), kUnknown) {}

  bool run() { return match_from(0, 0); }

 private:
  static constexpr signed char kUnknown = -1;

  bool match_from(std::size_t gi, std::size_t pi) {
    signed char& slot = memo_[gi * (path_.size() + 1) + pi];
    if (slot == kUnknown) slot = decide(gi, pi) ? 1 : 0;
    return slot == 1;
  }

  bool decide(std::size_t gi, std::size_t pi);

  std::string_view glob_;
  std::string_view path_;
  std::vector<signed char> memo_;
};

bool GlobMatcher::decide(std::size_t gi, std::size_t pi) {
  const std::string_view glob = glob_;
  const std::string_view path = path_;
  while (gi < glob.size()) {
    char g = glob[gi];
    if (g == '*') {
      bool double_star = gi + 1 < glob.size() && glob[gi + 1] == '*';
      bool whole_component = double_star && (gi == 0 || glob[gi - 1] == '/') &&
                             (gi + 2 == glob.size() || glob[gi + 2] == '/');
      if (whole_component) {
        if (gi + 2 == glob.size()) return true;  // "**" at the end: everything below
        // "**/": zero or more whole directories.
        std::size_t rest = gi + 3;
        if (match_from(rest, pi)) return true;
        for (std::size_t i = pi; i < path.size(); ++i) {
          if (path[i] == '/' && match_from(rest, i + 1)) return true;
        }
        return false;
      }
      while (gi < glob.size() && glob[gi] == '*') ++gi;  // other runs of stars act as one "*"
      for (std::size_t i = pi;; ++i) {
        if (match_from(gi, i)) return true;
        if (i >= path.size() || path[i] == '/') return false;
      }
    }
    if (pi >= path.size()) return false;
    if (g == '?') {
      if (path[pi] == '/') return false;
      ++gi;
      ++pi;
      continue;
    }
    if (g == '[') {
      bool matched = false;
      std::size_t next = match_class(glob, gi + 1, path[pi], matched);
      if (next != std::string_view::npos) {
        if (!matched) return false;
        gi = next;
        ++pi;
        continue;
      }
      // An unclosed "[" is an ordinary character.
    }
    if (g == '\\' && gi + 1 < glob.size()) g = glob[++gi];
    if (g != path[pi]) return false;
    ++gi;
    ++pi;
  }
  return pi == path.size();
}

// The file's text; empty when it is missing, unreadable or not a regular file (an ignore file that is a
// FIFO or a link to /dev/zero must not stall a listing).
std::string read_text_file(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  return bytes ? std::move(*bytes) : std::string();
}

std::string trim_ascii(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

// core.excludesFile of one git configuration file, or empty.
std::string config_excludes_file(const fs::path& config) {
  std::istringstream in(read_text_file(config));
  std::string line;
  bool in_core = false;
  std::string found;
  while (std::getline(in, line)) {
    std::string t = trim_ascii(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    if (t[0] == '[') {
      auto close = t.find(']');
      in_core = close != std::string::npos && to_lower_ascii(trim_ascii(t.substr(1, close - 1))) == "core";
      continue;
    }
    if (!in_core) continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (to_lower_ascii(trim_ascii(t.substr(0, eq))) != "excludesfile") continue;
    std::string value = trim_ascii(t.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"') {
      auto end = value.find('"', 1);
      value = value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    } else if (auto c = value.find_first_of("#;"); c != std::string::npos) {
      value = trim_ascii(value.substr(0, c));
    }
    found = value;
  }
  return found;
}

// The git directory named by "dir/.git": the directory itself, or the one a "gitdir: " file points to
// (its common directory for a linked worktree). Empty when there is none.
fs::path git_common_dir(const fs::path& dir) {
  std::error_code ec;
  fs::path dot_git = dir / ".git";
  if (fs::is_directory(dot_git, ec)) return dot_git;
  if (!fs::is_regular_file(dot_git, ec)) return {};
  std::string text = read_text_file(dot_git);
  const std::string_view tag = "gitdir:";
  if (text.rfind(tag, 0) != 0) return {};
  fs::path git_dir = trim_ascii(std::string_view(text).substr(tag.size()));
  if (git_dir.is_relative()) git_dir = dir / git_dir;
  std::string common = trim_ascii(read_text_file(git_dir / "commondir"));
  if (!common.empty()) {
    fs::path c = common;
    return c.is_relative() ? git_dir / c : c;
  }
  return git_dir;
}

}  // namespace

std::vector<IgnorePattern> parse_ignore_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<IgnorePattern> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = strip_trailing_blanks(line);
    if (line.empty() || line[0] == '#') continue;
    IgnorePattern p;
    if (line[0] == '!') {
      p.negated = true;
      line.remove_prefix(1);
    } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      p.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    p.basename_only = line.find('/') == std::string_view::npos;
    if (line[0] == '/') line.remove_prefix(1);
    if (line.empty()) continue;
    p.glob = std::string(line);
    out.push_back(std::move(p));
  }
  return out;
}

bool glob_match(std::string_view glob, std::string_view path) { return GlobMatcher(glob, path).run(); }

IgnoreMatch match_patterns(const std::vector<IgnorePattern>& patterns, std::string_view relative, bool is_dir) {
  auto slash = relative.rfind('/');
  std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (glob_match(it->glob, it->basename_only ? name : relative)) {
      return it->negated ? IgnoreMatch::whitelist : IgnoreMatch::ignore;
    }
  }
  return IgnoreMatch::none;
}

fs::path global_excludes_file(const fs::path& home) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path config_home = xdg != nullptr && *xdg != '\0' ? fs::path(xdg) : home / ".config";
  std::string value = config_excludes_file(config_home / "git" / "config");
  if (std::string v = config_excludes_file(home / ".gitconfig"); !v.empty()) value = v;
  if (value.empty()) return config_home / "git" / "ignore";
  if (value == "~") return home;
  if (value.starts_with("~/")) return home / value.substr(2);
  return value;
}

DirectoryIgnoreRules::DirectoryIgnoreRules(const fs::path& dir, const fs::path& home) {
  // Components of dir below the file-system root, for the prefixes of each level.
  std::vector<std::string> parts;
  for (const auto& part : dir.relative_path()) {
    if (!part.empty()) parts.push_back(part.string());
  }
  std::string repo_prefix;
  bool found_repo = false;
  fs::path level = dir;
  for (std::size_t depth = parts.size() + 1; depth-- > 0;) {
    // level holds parts[0..depth); the listed directory lies parts[depth..] below it.
    std::string prefix;
    for (std::size_t i = depth; i < parts.size(); ++i) prefix += parts[i] + "/";
    if (auto p = parse_ignore_text(read_text_file(level / ".ignore")); !p.empty()) {
      ignore_files_.push_back({std::move(p), prefix});
    }
    if (auto p = parse_ignore_text(read_text_file(level / ".gitignore")); !p.empty()) {
      gitignore_files_.push_back({std::move(p), prefix});
    }
    if (fs::path git_dir = git_common_dir(level); !git_dir.empty()) {
      if (auto p = parse_ignore_text(read_text_file(git_dir / "info" / "exclude")); !p.empty()) {
        exclude_files_.push_back({std::move(p), prefix});
      }
      if (!found_repo) {
        found_repo = true;
        repo_prefix = prefix;
      }
    }
    level = level.parent_path();
  }
  if (home.empty()) return;
  if (auto p = parse_ignore_text(read_text_file(global_excludes_file(home))); !p.empty()) {
    global_.push_back({std::move(p), repo_prefix});
  }
}

IgnoreMatch DirectoryIgnoreRules::first_match(const std::vector<Source>& sources, std::string_view name,
                                              bool is_dir) const {
  for (const auto& source : sources) {
    IgnoreMatch m = match_patterns(source.patterns, source.prefix + std::string(name), is_dir);
    if (m != IgnoreMatch::none) return m;
  }
  return IgnoreMatch::none;
}

IgnoreMatch DirectoryIgnoreRules::match(std::string_view name, bool is_dir) const {
  for (const auto* sources : {&ignore_files_, &gitignore_files_, &exclude_files_, &global_}) {
    if (IgnoreMatch m = first_match(*sources, name, is_dir); m != IgnoreMatch::none) return m;
  }
  return IgnoreMatch::none;
}

}  // namespace tolm
