/*
 * Lists a directory for a tool call, either flat with file sizes or as an indented tree. Both
 * forms read through read_directory_sorted and collect lines that are joined at the end. The tree
 * comes from walk, which calls itself for subdirectories, appends to one shared list of lines and
 * keeps the directories on the current path as a stack.
 */
#include "tolm/tools/directory_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <utility>

#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/tools/directory_entries.hpp"
#include "tolm/tools/tool_args.hpp"
#include "tolm/tools/walk_filters.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFilesPerDirectory = 30;
constexpr std::size_t kTreeLines = 200;

// Device and inode together name a directory whatever path or link led to it.
struct DirId {
  dev_t device;
  ino_t inode;
  bool operator==(const DirId&) const = default;
};

Status walk(const fs::path& directory, std::size_t depth, std::size_t max_depth, std::vector<std::string>& lines,
            std::vector<DirId>& ancestors) {
  // The root has depth 0, so a max_depth of 3 shows directories on four levels.
  if (depth > max_depth) return {};
  auto contents = read_directory_sorted(directory);
  if (!contents) return fail("Error: " + contents.error());
  DirId self{contents->device, contents->inode};
  // A link back to a directory that is being walked would repeat it forever: leave it out.
  for (const auto& a : ancestors)
    if (a == self) return {};

  std::string indent(depth * 2, ' ');
  auto name = final_component(directory);
  lines.push_back(indent + (name ? lossy_utf8(*name) : directory.string()) + "/");

  // Set aside so that a directory's files are printed before its subdirectories. The pointers stay
  // good because contents is not changed while they are in use.
  std::vector<const DirectoryEntry*> subdirectories;
  std::size_t kept_files = 0;
  for (const auto& e : contents->entries) {
    if (e.is_directory) {
      if (!ignored_directory(e.name)) subdirectories.push_back(&e);
    } else if (kept_files < kFilesPerDirectory) {
      lines.push_back(indent + "  " + lossy_utf8(e.name));
      ++kept_files;
    }
  }
  if (kept_files == kFilesPerDirectory) {
    // The count behind the marker reads the directory again, as the listing may have changed meanwhile.
    auto again = read_directory_sorted(directory);
    if (!again) return fail("Error: " + again.error());
    std::size_t regular = 0;
    for (const auto& e : again->entries)
      if (e.is_regular) ++regular;
    // With 42 regular files the line reads "... +12 more"; with exactly 30 there is none.
    if (regular > kFilesPerDirectory) lines.push_back(fmt::format("{}  ... +{} more", indent, regular - kFilesPerDirectory));
  }

  // Only directories on the way down are held, so two links to the same place in different
  // branches are both shown.
  ancestors.push_back(self);
  for (const DirectoryEntry* sub : subdirectories) {
    // One unreadable subdirectory ends the whole walk with its error.
    auto done = walk(directory / sub->name, depth + 1, max_depth, lines, ancestors);
    if (!done) return done;
  }
  ancestors.pop_back();
  return {};
}

}  // namespace

// Each unit is 1024 of the one before: 1023 gives "1023B", 1536 gives "1.5KB" and 1048576 gives
// "1.0MB". Anything past GB is shown in TB.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{}B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  for (const char* unit : kUnits) {
    if (value < 1024.0) return fmt::format("{:.1f}{}", value, unit);
    value /= 1024.0;
  }
  return fmt::format("{:.1f}TB", value);
}

Status walk_directory(const fs::path& root, const fs::path& directory, std::size_t depth, std::size_t max_depth,
                      std::vector<std::string>& lines) {
  std::vector<DirId> ancestors;
  return walk(depth == 0 ? root : directory, depth, max_depth, lines, ancestors);
}

ToolResult execute_list_directory(const json& args, const fs::path& cwd) {
  fs::path path = resolve_tool_path(string_arg(args, "path").value_or("."), cwd);
  bool recursive = flag_arg(args, "recursive").value_or(false);
  std::uint64_t depth = count_arg(args, "depth").value_or(3);

  struct stat st{};
  // stat follows links, so a link to a directory is accepted.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return ToolResult::error("not a directory: " + path.string());

  std::vector<std::string> lines;
  if (recursive) {
    auto walked = walk_directory(path, path, 0, static_cast<std::size_t>(depth), lines);
    if (!walked) return ToolResult::failure(walked.error(), ToolFailure::error);
    // The limit is applied after the walk, so it bounds the answer and not the work.
    if (lines.size() > kTreeLines) lines.resize(kTreeLines);
  } else {
    auto contents = read_directory_sorted(path);
    if (!contents) return ToolResult::error(contents.error());
    // The flat form shows every entry, without the ignore rule or the file limit of the tree.
    for (const auto& e : contents->entries) {
      std::string name = lossy_utf8(e.name);
      if (e.is_directory) {
        lines.push_back("  " + name + "/");
        continue;
      }
      struct stat own{};
      // lstat gives a link's own size, not its target's; a failed call shows as 0B.
      std::uint64_t size = ::lstat((path / e.name).c_str(), &own) == 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
      lines.push_back(fmt::format("  {}  ({})", name, size_text(size)));
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return ToolResult::success(std::move(out));
}

}  // namespace tolm
