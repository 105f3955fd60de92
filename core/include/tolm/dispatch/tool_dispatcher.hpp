#pragma once
// The one entry for every tool call: the permission policy, then routing by exact name to the built-in
// executor or, for "mcp__" names, to the MCP manager.
#include <filesystem>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

// Runs one tool call under the configuration of the turn or command; blocks while the executor runs.
ToolResult execute_tool_with_callbacks(std::string_view name, const json& args, const AppConfig& config,
                                       const std::filesystem::path& cwd);

// What the desktop application calls (slash commands, save_observation); the same as the above.
ToolResult execute_tool(std::string_view name, const json& args, const AppConfig& config,
                        const std::filesystem::path& cwd);

// Whether a name is one of the thirty built-in tools.
bool is_builtin_tool(std::string_view name);

}  // namespace tolm
