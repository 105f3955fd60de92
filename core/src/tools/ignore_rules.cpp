#include "tolm/tools/ignore_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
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

// Reads a "[...]" class at glob[gi] (just past "[") into the set of bytes it takes; returns the index past
// "]", or npos when unclosed. "/" is never in a class.
std::size_t read_class(std::string_view glob, std::size_t gi, std::bitset<256>& set) {
  bool negate = false;
  if (gi < glob.size() && (glob[gi] == '!' || glob[gi] == '^')) {
    negate = true;
    ++gi;
  }
  set.reset();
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
      for (unsigned b = static_cast<unsigned char>(lo); b <= static_cast<unsigned char>(hi); ++b) set.set(b);
    } else {
      set.set(static_cast<unsigned char>(lo));
    }
  }
  if (gi >= glob.size()) return std::string_view::npos;
  if (negate) set.flip();
  set.reset('/');
  return gi + 1;
}

// Globs without wildcards, and "*" followed by plain characters (the common "*.log"), need no states.
std::optional<bool> quick_match(std::string_view glob, std::string_view path) {
  const bool starred = glob.starts_with('*');
  std::string_view plain = starred ? glob.substr(1) : glob;
  if (plain.find_first_of("*?[\\") != std::string_view::npos) return std::nullopt;
  if (!starred) return plain == path;
  if (plain.find('/') != std::string_view::npos) return std::nullopt;
  return path.ends_with(plain) && path.substr(0, path.size() - plain.size()).find('/') == std::string_view::npos;
}

}  // namespace

IgnoreGlob::IgnoreGlob(std::string_view glob) : text_(glob) {
  quick_ = quick_match(glob, {}).has_value();
  if (quick_) return;
  std::size_t gi = 0;
  while (gi < glob.size()) {
    char g = glob[gi];
    if (g == '*') {
      bool double_star = gi + 1 < glob.size() && glob[gi + 1] == '*';
      bool whole_component = double_star && (gi == 0 || glob[gi - 1] == '/') &&
                             (gi + 2 == glob.size() || glob[gi + 2] == '/');
      if (whole_component && gi + 2 == glob.size()) {
        tokens_.push_back({Token::rest});
        break;
      }
      if (whole_component) {
        tokens_.push_back({Token::dirs});
        gi += 3;
        continue;
      }
      while (gi < glob.size() && glob[gi] == '*') ++gi;  // other runs of stars act as one "*"
      tokens_.push_back({Token::star});
      continue;
    }
    if (g == '?') {
      tokens_.push_back({Token::any});
      ++gi;
      continue;
    }
    if (g == '[') {
      std::bitset<256> set;
      std::size_t next = read_class(glob, gi + 1, set);
      if (next == std::string_view::npos) {
        tokens_.push_back({Token::nothing});  // as in git, a glob with an unclosed "[" matches no path
        break;
      }
      tokens_.push_back({Token::klass, 0, static_cast<std::uint32_t>(classes_.size())});
      classes_.push_back(set);
      gi = next;
      continue;
    }
    if (g == '\\' && gi + 1 < glob.size()) g = glob[++gi];
    tokens_.push_back({Token::literal, g});
    ++gi;
  }
}

namespace {

// Git's wildcard match as a set of live glob positions advanced one path byte at a time: no recursion,
// memory linear in the glob, time at most glob length x path length, whatever the glob holds. Each
// live position costs the same per byte: classes are byte sets.
class GlobRun {
 public:
  using Token = IgnoreGlob::Token;

  GlobRun(const std::vector<Token>& tokens, const std::vector<std::bitset<256>>& classes)
      : tokens_(tokens), classes_(classes) {
    mark_.assign(2 * (tokens_.size() + 1), 0);
  }

  // The verdict, or nothing once more than `limit` steps (one per token, then one per live state and
  // path byte) were taken; `spent` counts them.
  std::optional<bool> run(std::string_view path, std::int64_t limit, std::int64_t& spent) {
    spent = static_cast<std::int64_t>(tokens_.size()) + 1;
    std::vector<std::uint32_t> current, next;
    add(current, at(0));
    for (char c : path) {
      if (accepted_ || current.empty()) break;
      spent += static_cast<std::int64_t>(current.size());
      if (spent > limit) return std::nullopt;
      ++generation_;
      next.clear();
      for (std::uint32_t state : current) step(next, state, static_cast<unsigned char>(c));
      std::swap(current, next);
    }
    if (accepted_) return true;
    return std::find(current.begin(), current.end(), at(tokens_.size())) != current.end();
  }

 private:
  // State 2i: before token i; state 2i+1: inside a directory name that token i ("**/") is taking.
  static std::uint32_t at(std::size_t i) { return static_cast<std::uint32_t>(2 * i); }
  static std::uint32_t inside(std::size_t i) { return static_cast<std::uint32_t>(2 * i + 1); }

  // Adds a state and, for a position before "*" or "**/", the positions they may skip to.
  void add(std::vector<std::uint32_t>& list, std::uint32_t state) {
    if (state % 2 == 1) {
      if (mark_[state] != generation_) {
        mark_[state] = generation_;
        list.push_back(state);
      }
      return;
    }
    for (std::size_t i = state / 2;; ++i) {
      std::uint32_t s = at(i);
      if (mark_[s] == generation_) return;
      mark_[s] = generation_;
      if (i < tokens_.size() && tokens_[i].kind == Token::rest) {
        accepted_ = true;  // a final "**" takes whatever is left
        return;
      }
      list.push_back(s);
      if (i == tokens_.size()) return;
      if (tokens_[i].kind != Token::star && tokens_[i].kind != Token::dirs) return;
    }
  }

  void step(std::vector<std::uint32_t>& next, std::uint32_t state, unsigned char c) {
    const std::size_t i = state / 2;
    if (state % 2 == 1) {
      add(next, c == '/' ? at(i) : inside(i));
      return;
    }
    if (i == tokens_.size()) return;
    const Token& t = tokens_[i];
    switch (t.kind) {
      case Token::literal:
        if (c == static_cast<unsigned char>(t.ch)) add(next, at(i + 1));
        break;
      case Token::any:
        if (c != '/') add(next, at(i + 1));
        break;
      case Token::klass:
        if (classes_[t.set][c]) add(next, at(i + 1));
        break;
      case Token::star:
        if (c != '/') add(next, at(i));
        break;
      case Token::dirs:
        add(next, c == '/' ? at(i) : inside(i));
        break;
      case Token::rest:
      case Token::nothing:
        break;
    }
  }

  const std::vector<Token>& tokens_;
  const std::vector<std::bitset<256>>& classes_;
  std::vector<std::uint32_t> mark_;
  std::uint32_t generation_ = 1;
  bool accepted_ = false;
};

// The file's text; empty when it is missing, unreadable or not a regular file (an ignore file that is a
// FIFO or a link to /dev/zero must not stall a listing).
std::string read_text_file(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  return bytes ? std::move(*bytes) : std::string();
}

void note_skipped(const fs::path& file, std::string_view why) {
  std::fputs(fmt::format("tolm: ignoring '{}': {}\n", lossy_utf8(file.native()), why).c_str(), stderr);
}

// An ignore file's text, or nothing when it is missing, unreadable, not a regular file or larger than
// kMaxIgnoreFileBytes (noted: git, too, skips an ignore file it will not read whole).
std::optional<std::string> read_ignore_file(const fs::path& file) {
  auto text = read_file_bytes(file, kMaxIgnoreFileBytes);
  if (text) return std::move(*text);
  if (text.error().starts_with(kLargerThanText)) note_skipped(file, text.error());
  return std::nullopt;
}

std::vector<IgnorePattern> load_ignore_file(const fs::path& file) {
  auto text = read_ignore_file(file);
  if (!text) return {};
  std::size_t long_lines = 0;
  auto patterns = parse_ignore_text(*text, &long_lines);
  if (long_lines > 0) {
    note_skipped(file, fmt::format("{} pattern(s) longer than {} bytes left out", long_lines, kMaxIgnorePatternBytes));
  }
  return patterns;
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

std::vector<IgnorePattern> parse_ignore_text(std::string_view text, std::size_t* long_lines) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<IgnorePattern> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxIgnorePatternBytes) {
      if (long_lines != nullptr) ++*long_lines;
      continue;
    }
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
    p.glob = IgnoreGlob(line);
    out.push_back(std::move(p));
  }
  return out;
}

namespace {

// glob's match against a file's credit, charged what it takes: nothing when the credit runs out.
std::optional<bool> glob_match_on_credit(const IgnoreGlob& glob, std::string_view path, std::int64_t& credit) {
  if (glob.quick()) {
    credit -= 1 + static_cast<std::int64_t>(std::min(glob.text().size(), path.size()) / 32);
    return quick_match(glob.text(), path);
  }
  if (credit <= 0) return std::nullopt;
  std::int64_t spent = 0;
  auto verdict = glob.match(path, credit, spent);
  credit -= spent;
  return verdict;
}

// The last matching pattern's verdict, or nothing when the credit ran out first.
std::optional<IgnoreMatch> match_on_credit(const std::vector<IgnorePattern>& patterns, std::string_view relative,
                                           bool is_dir, std::int64_t& credit) {
  auto slash = relative.rfind('/');
  std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  for (auto it = patterns.rbegin(); it != patterns.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    auto hit = glob_match_on_credit(it->glob, it->basename_only ? name : relative, credit);
    if (!hit || credit < 0) return std::nullopt;
    if (*hit) return it->negated ? IgnoreMatch::whitelist : IgnoreMatch::ignore;
  }
  return IgnoreMatch::none;
}

}  // namespace

std::optional<bool> IgnoreGlob::match(std::string_view path, std::int64_t limit, std::int64_t& spent) const {
  if (quick_) {
    spent = 1;
    return quick_match(text_, path);
  }
  return GlobRun(tokens_, classes_).run(path, limit, spent);
}

bool glob_match(std::string_view glob, std::string_view path) {
  std::int64_t spent = 0;
  return *IgnoreGlob(glob).match(path, std::numeric_limits<std::int64_t>::max(), spent);
}

IgnoreMatch match_patterns(const std::vector<IgnorePattern>& patterns, std::string_view relative, bool is_dir) {
  std::int64_t unlimited = std::numeric_limits<std::int64_t>::max() / 2;
  return *match_on_credit(patterns, relative, is_dir, unlimited);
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

IgnoreFilePtr IgnoreFileCache::file(const fs::path& path) {
  auto [it, fresh] = files_.try_emplace(path);
  if (fresh) it->second = std::make_shared<IgnoreFile>(IgnoreFile{path, load_ignore_file(path)});
  return it->second;
}

const fs::path& IgnoreFileCache::git_dir(const fs::path& dir) {
  auto [it, fresh] = git_dirs_.try_emplace(dir);
  if (fresh) it->second = git_common_dir(dir);
  return it->second;
}

const fs::path& IgnoreFileCache::global_excludes(const fs::path& home) {
  auto [it, fresh] = global_excludes_.try_emplace(home);
  if (fresh) it->second = global_excludes_file(home);
  return it->second;
}

DirectoryIgnoreRules::DirectoryIgnoreRules(const fs::path& dir, const fs::path& home, IgnoreFileCache* cache) {
  IgnoreFileCache own;
  if (cache == nullptr) cache = &own;
  auto add = [&](std::vector<Source>& to, const fs::path& file, const std::string& prefix) {
    if (IgnoreFilePtr f = cache->file(file); !f->patterns.empty()) to.push_back({std::move(f), prefix});
  };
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
    add(ignore_files_, level / ".ignore", prefix);
    add(gitignore_files_, level / ".gitignore", prefix);
    if (const fs::path& git_dir = cache->git_dir(level); !git_dir.empty()) {
      add(exclude_files_, git_dir / "info" / "exclude", prefix);
      if (!found_repo) {
        found_repo = true;
        repo_prefix = prefix;
      }
    }
    level = level.parent_path();
  }
  if (home.empty()) return;
  add(global_, cache->global_excludes(home), repo_prefix);
}

IgnoreMatch DirectoryIgnoreRules::first_match(const std::vector<Source>& sources, std::string_view name,
                                              bool is_dir) const {
  for (const auto& source : sources) {
    IgnoreFile& file = *source.file;
    if (file.spent) continue;
    file.credit = std::min(file.credit + IgnoreFile::kEntryCredit, IgnoreFile::kMostCredit);
    auto m = match_on_credit(file.patterns, source.prefix + std::string(name), is_dir, file.credit);
    if (!m) {
      file.spent = true;
      note_skipped(file.path, "its patterns cost too much to match; left out");
      continue;
    }
    if (*m != IgnoreMatch::none) return *m;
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
