#include "commands/project_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "tolm/base/os_error.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/open_beneath.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/tools/ignore_rules.hpp"
#include "tolm/tools/text_case.hpp"

namespace tolm::desktop {

namespace fs = std::filesystem;

namespace {

std::string display(const fs::path& p) { return lossy_utf8(p.string()); }

// Full lowercase mapping for sorting: U+0130 lowercases to "i" and a combining dot above.
std::string sort_key(std::string_view name) {
  std::string expanded;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "\xC4\xB0") == 0) {
      expanded += "i\xCC\x87";
      ++i;
    } else {
      expanded += name[i];
    }
  }
  return unicode_lowercase(expanded);
}

// True when the directory entry `name` of dir_fd can be opened as a directory and yields a first entry
// (or fails while reading it).
bool has_any_entry(int dir_fd, const char* name) {
  int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  bool any = false;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      any = errno != 0;
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    any = true;
    break;
  }
  ::closedir(d);
  return any;
}

// The bytes of an incomplete character cut off at the end of valid text, or 0.
std::size_t incomplete_tail(std::string_view bytes) {
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    auto lead = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t needed = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
    return needed > k ? k : 0;
  }
  return 0;
}

}  // namespace

ordered_json to_json(const FileNode& node) {
  ordered_json j = ordered_json::object();
  j["name"] = node.name;
  j["path"] = node.path;
  j["kind"] = node.kind;
  j["has_children"] = node.has_children;
  return j;
}

ordered_json to_json(const FileContent& content) {
  ordered_json j = ordered_json::object();
  j["path"] = content.path;
  j["language"] = content.language;
  j["content"] = content.content;
  j["size_bytes"] = content.size_bytes;
  j["truncated"] = content.truncated;
  return j;
}

std::string language_for(const fs::path& file) {
  std::string name = file.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "plaintext";
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return "plaintext";
  ext = unicode_lowercase(ext);
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"h", "c"},          {"c", "c"},          {"ts", "typescript"}, {"tsx", "typescript"}, {"js", "javascript"},
      {"jsx", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"}, {"rs", "rust"},   {"py", "python"},
      {"go", "go"},        {"rb", "ruby"},      {"kt", "kotlin"},     {"kts", "kotlin"},     {"cc", "cpp"},
      {"cpp", "cpp"},      {"hpp", "cpp"},      {"cs", "csharp"},     {"md", "markdown"},    {"mdx", "markdown"},
      {"sh", "shell"},     {"zsh", "shell"},    {"bash", "shell"},    {"php", "php"},        {"css", "css"},
      {"scss", "scss"},    {"sass", "scss"},    {"htm", "html"},      {"html", "html"},      {"yml", "yaml"},
      {"yaml", "yaml"},    {"sql", "sql"},      {"java", "java"},     {"json", "json"},      {"toml", "toml"},
      {"swift", "swift"},
  };
  for (const auto& [e, language] : table) {
    if (e == ext) return std::string(language);
  }
  return "plaintext";
}

ContainedPath check_within(const fs::path& root, const fs::path& path) {
  if (path.native().find('\0') != std::string::npos) return {Containment::escapes, {}, "path contains a NUL byte"};
  std::error_code ec;
  fs::path resolved_root = fs::canonical(root, ec);
  if (ec) return {Containment::root_unavailable, {}, "project root unavailable: " + os_error_text(ec)};
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return {Containment::path_unavailable, {}, "path unavailable: " + os_error_text(ec)};
  if (!path_starts_with(resolved, resolved_root)) {
    return {Containment::escapes, {},
            "path escapes project root (" + display(resolved) + " not under " + display(resolved_root) + ")"};
  }
  return {Containment::ok, resolved, {}, resolved_root};
}

namespace {

// How often a check and its open are tried again when the open found a link where the check saw none.
constexpr int kCheckRounds = 3;

// Opens what a successful check resolved, beneath the root it resolved, following no link.
Result<UniqueFd> open_checked(const ContainedPath& c, int flags) {
  UniqueFd root = TOLM_TRY(open_without_links(c.root, O_PATH | O_DIRECTORY));
  return open_beneath(root.get(), c.resolved.lexically_relative(c.root), flags);
}

// check_within, then the resolved path opened; the check is made again when the path changed in between.
Result<std::pair<UniqueFd, fs::path>> open_within(const fs::path& root, const fs::path& path, int flags) {
  std::string error;
  for (int round = 0; round < kCheckRounds; ++round) {
    ContainedPath c = check_within(root, path);
    if (c.status != Containment::ok) return fail(c.error);
    auto fd = open_checked(c, flags);
    if (fd) return std::pair{std::move(*fd), c.resolved};
    error = fd.error();
  }
  return fail(error);
}

// At most cap bytes from the descriptor's current position.
Result<std::string> read_up_to(int fd, std::size_t cap) {
  std::string bytes(cap, '\0');
  std::size_t got = 0;
  while (got < cap) {
    ssize_t n = ::read(fd, bytes.data() + got, cap - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

Result<std::vector<FileNode>> list_project_files(const fs::path& root, const std::optional<std::string>& path,
                                                 const fs::path& home) {
  fs::path dir;
  UniqueFd dir_fd;
  if (!path || path->empty()) {
    std::error_code ec;
    dir = fs::canonical(root, ec);
    if (ec) dir = root;
    dir_fd.reset(::open(dir.c_str(), O_PATH | O_CLOEXEC));
    if (!dir_fd) return fail("not a directory: " + display(dir));
  } else {
    auto opened = TOLM_TRY(open_within(root, *path, O_PATH));
    dir_fd = std::move(opened.first);
    dir = std::move(opened.second);
  }
  struct stat st{};
  if (::fstat(dir_fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("not a directory: " + display(dir));
  UniqueFd list_fd = TOLM_TRY(reopen(dir_fd.get(), O_RDONLY | O_DIRECTORY));
  DIR* d = ::fdopendir(list_fd.get());
  if (d == nullptr) return fail(os_error_text(errno));
  list_fd.release();  // the directory stream owns it now

  std::error_code ec;
  DirectoryIgnoreRules rules(dir.is_absolute() ? dir : fs::absolute(dir, ec), home);
  std::vector<FileNode> nodes;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;  // the end, or an unreadable rest that is left out
    std::string name = e->d_name;
    if (name.empty() || name == "." || name == "..") continue;
    bool is_dir = false;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(dir_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      is_dir = S_ISDIR(st.st_mode);
    } else {
      is_dir = e->d_type == DT_DIR;
    }
    IgnoreMatch m = rules.match(name, is_dir);
    if (m == IgnoreMatch::ignore) continue;
    if (name[0] == '.' && m != IgnoreMatch::whitelist) continue;
    nodes.push_back({lossy_utf8(name), display(dir / name), is_dir ? "dir" : "file",
                     is_dir && has_any_entry(dir_fd.get(), name.c_str())});
  }
  ::closedir(d);

  std::vector<std::pair<std::string, FileNode>> keyed;
  keyed.reserve(nodes.size());
  for (auto& n : nodes) keyed.emplace_back(sort_key(n.name), std::move(n));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    bool a_dir = a.second.kind == "dir";
    bool b_dir = b.second.kind == "dir";
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;  // std::string compares bytes as unsigned char
  });
  std::vector<FileNode> out;
  out.reserve(keyed.size());
  for (auto& [key, n] : keyed) out.push_back(std::move(n));
  return out;
}

Result<FileContent> read_project_file(const fs::path& root, const std::string& path) {
  auto [found, file] = TOLM_TRY(open_within(root, path, O_PATH));
  struct stat st{};
  if (::fstat(found.get(), &st) != 0) return fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a file: " + display(file));
  UniqueFd fd = TOLM_TRY(reopen(found.get(), O_RDONLY));
  auto size = static_cast<std::uint64_t>(st.st_size);
  bool truncated = size > kProjectReadCap;
  // A file that grew since its status was read is still cut at the cap.
  std::string text = TOLM_TRY(read_up_to(fd.get(), kProjectReadCap));
  if (!is_valid_utf8(text)) {
    // A cut through the middle of a character drops that character rather than refusing a text file.
    std::size_t tail = truncated ? incomplete_tail(text) : 0;
    if (tail == 0 || !is_valid_utf8(std::string_view(text).substr(0, text.size() - tail))) {
      return fail("binary file \xE2\x80\x94 open in an external app");
    }
    text.resize(text.size() - tail);
  }
  return FileContent{display(file), language_for(file), std::move(text), size, truncated};
}

Status write_project_file(const fs::path& root, const std::string& path, std::string_view content) {
  std::string error;
  for (int round = 0; round < kCheckRounds; ++round) {
    // The folder to write in, checked, and the name to write there.
    ContainedPath folder;
    std::string name;
    ContainedPath c = check_within(root, path);
    if (c.status == Containment::ok) {
      if (c.resolved == c.root) return fail(os_error_text(EISDIR));
      folder = {Containment::ok, c.resolved.parent_path(), {}, c.root};
      name = c.resolved.filename().string();
    } else if (c.status != Containment::path_unavailable) {
      return fail(c.error);
    } else {
      fs::path passed = path;
      fs::path parent = passed.parent_path();
      if (parent.empty()) return fail("path has no parent");
      folder = check_within(root, parent);
      if (folder.status != Containment::ok) return fail(folder.error);
      // Written beside the resolved parent, so a name that is a dangling link is replaced, not followed.
      name = passed.filename().string();
    }
    auto dir_fd = open_checked(folder, O_PATH | O_DIRECTORY);
    if (!dir_fd) {
      error = dir_fd.error();
      continue;
    }
    return write_file_atomic_at(dir_fd->get(), name, content, FinalLink::replace);
  }
  return fail(error);
}

}  // namespace tolm::desktop
