#pragma once
// list_directory: a flat listing with sizes, or an indented tree walk.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

ToolResult execute_list_directory(const json& args, const std::filesystem::path& cwd);

// Appends the tree below `directory` (depth `depth`, listing down to `max_depth`): the directory's own
// line, at most 30 of its files (then "... +N more"), then its subdirectories, skipping ignored names and
// directories that would lead back into one being walked. Fails with the "Error: ..." text of the first
// directory that cannot be read.
Status walk_directory(const std::filesystem::path& root, const std::filesystem::path& directory, std::size_t depth,
                      std::size_t max_depth, std::vector<std::string>& lines);

// "512B", "1.5KB", "1.0MB", ... with one decimal from 1024 bytes on.
std::string size_text(std::uint64_t bytes);

}  // namespace tolm
