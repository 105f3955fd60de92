#pragma once
// Recovery of tool calls that a model wrote into the text of its reply instead of the tool-call field.
// Only names of tools that exist are accepted: the thirty built-ins and the tools of the MCP servers
// connected at the moment of the call.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/model/chat_message.hpp"

namespace tolm {

// The built-in names in catalogue order; kept here so that recovery does not depend on the catalogue's
// texts. Must list the same names, in the same order, as the tool catalogue.
inline constexpr std::array<std::string_view, 30> RECOVERABLE_BUILTIN_TOOL_NAMES = {
    "read_file",         "write_file",      "edit_file",      "list_directory",   "run_command",
    "search_code",       "find_files",      "patch_file",     "git",              "save_observation",
    "read_observations", "read_image",      "read_video",     "generate_image",   "generate_video",
    "install_comfy",     "download_image_model", "open_in_editor", "show_in_explorer", "list_windows",
    "focus_window",      "screenshot",      "read_selected_text", "send_keys",    "run_applescript",
    "cursor_position",   "mouse_move",      "mouse_click",    "mouse_drag",       "scroll"};

// The built-in names, then "mcp__{server}__{tool}" for every tool of every connected MCP server.
// Without an MCP manager, or when its table cannot be read, the built-in names alone.
std::vector<std::string> known_tool_names();

// The calls written in the text, using known_tool_names(). Never fails; empty when none.
std::vector<ToolCall> parse_tool_calls_from_text(std::string_view text);

// The same with the known names given. Two passes over the objects of the text (spans from a "{" to
// the "}" that balances it, braces counted even inside strings, that parse as JSON objects):
//  1. every object {"name": <known name>, "arguments" | "parameters" | "args": <object, or a JSON text
//     holding one>} (the first of those keys with usable arguments counts), in text order;
//  2. only when pass 1 found nothing: every object whose preceding text (trailing white space dropped)
//     ends with a known name (a plain suffix), grouped by name in list order, then by position.
// In either pass an object inside one that was taken is part of it, not a call of its own (a call whose
// arguments hold call-shaped objects is one call). Time, memory and the calls' size grow with the length
// of the text, not with how deeply its objects nest.
std::vector<ToolCall> parse_tool_calls_from_text(std::string_view text, const std::vector<std::string>& known_names);

}  // namespace tolm
