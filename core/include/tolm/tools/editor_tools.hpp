#pragma once
// Asking the desktop interface to show a file: each tool writes one editor event and answers at once.
#include <filesystem>

#include "tolm/base/json.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

// "focus" counts only as a JSON boolean; anything else means true.
ToolResult execute_open_in_editor(const json& args, const std::filesystem::path& cwd);
ToolResult execute_show_in_explorer(const json& args, const std::filesystem::path& cwd);

}  // namespace tolm
