#pragma once
// What the model is told it may call: the thirty built-in tool descriptions and, per turn, those of the
// tools of every connected MCP server.
#include <array>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm {

class McpManager;

// {"type": "function", "function": {"name", "description", "parameters"}}; written with sorted keys.
using ToolPayload = json;

// The eleven desktop tools, the last eleven of the catalogue; the turn loop drops them unless
// "enable_desktop_tools" is true.
inline constexpr std::array<std::string_view, 11> DESKTOP_TOOL_NAMES = {
    "list_windows",  "focus_window", "screenshot", "read_selected_text", "send_keys", "run_applescript",
    "cursor_position", "mouse_move", "mouse_click", "mouse_drag",        "scroll"};

// The thirty built-ins in catalogue order, built anew at every call.
std::vector<ToolPayload> builtin_tool_payloads();

// The offer of one turn: the built-ins, then one payload per tool of every connected MCP server.
// Creates the process-wide MCP manager on first use; never fails (without a manager, or when its table
// cannot be read, the built-ins alone).
std::vector<ToolPayload> all_tool_payloads();

// The same offer built from a given manager (or its creation error); all_tool_payloads passes mcp_manager().
std::vector<ToolPayload> all_tool_payloads_from(const Result<McpManager*>& manager);

}  // namespace tolm
