#pragma once
// The project files behind the explorer and the editor: one directory level as tree nodes, a file's
// text with its editor language, and saving a text. Every path must resolve inside the project root.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

inline constexpr std::uint64_t kProjectReadCap = 2097152;  // 2 MiB

struct FileNode {
  std::string name;
  std::string path;
  std::string kind;  // "dir" or "file"
  bool has_children = false;
};

struct FileContent {
  std::string path;
  std::string language;
  std::string content;
  std::uint64_t size_bytes = 0;
  bool truncated = false;
};

ordered_json to_json(const FileNode& node);
ordered_json to_json(const FileContent& content);

// The editor language id of a file name's extension ("plaintext" when none is known).
std::string language_for(const std::filesystem::path& file);

// Why check_within refused, for the callers that treat a path that does not exist yet differently.
enum class Containment { ok, root_unavailable, path_unavailable, escapes };

struct ContainedPath {
  Containment status = Containment::ok;
  std::filesystem::path resolved;  // when ok
  std::string error;               // otherwise
  std::filesystem::path root;      // the resolved root, when ok
};

// Resolves root and path (links, "." and ".."; relative paths against the process's current directory)
// and accepts the path only when it lies inside the root, compared component by component. The commands
// then open the resolved path beneath the root following no link, so another process swapping a folder
// for a link between the check and the use makes the use fail rather than reach outside.
ContainedPath check_within(const std::filesystem::path& root, const std::filesystem::path& path);

// The commands' operations under an explicit root; `home` locates the user's global git ignore file.
Result<std::vector<FileNode>> list_project_files(const std::filesystem::path& root, const std::optional<std::string>& path,
                                                 const std::filesystem::path& home);
Result<FileContent> read_project_file(const std::filesystem::path& root, const std::string& path);
Status write_project_file(const std::filesystem::path& root, const std::string& path, std::string_view content);

}  // namespace tolm::desktop
