#pragma once
// The tools that read and change one file: read_file, write_file, edit_file, patch_file.
#include <filesystem>

#include "tolm/base/json.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

// Numbered lines of a UTF-8 text file; a file of more than 1000 lines read without "offset" or "limit"
// shows lines 1-500 under a header. Reads the file in pieces, so memory follows the lines shown.
ToolResult execute_read_file(const json& args, const std::filesystem::path& cwd);

// The writers replace the file whole through a temporary file in its folder: a failed write leaves the
// old content. A file reached through a symbolic link is written at the link's target.
ToolResult execute_write_file(const json& args, const std::filesystem::path& cwd);
ToolResult execute_edit_file(const json& args, const std::filesystem::path& cwd);
ToolResult execute_patch_file(const json& args, const std::filesystem::path& cwd);

}  // namespace tolm
