#pragma once
// The desktop tools that drive the mouse pointer: cursor_position, mouse_move, mouse_click,
// mouse_drag and scroll. Each refuses while desktop control is off, then reads its arguments in
// order; all but cursor_position also refuse when synthesised input cannot be delivered.
#include <string>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"
#include "tolm/platform/synthetic_input.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

ToolResult execute_cursor_position(const AppConfig& config);
ToolResult execute_mouse_move(const json& args, const AppConfig& config);
ToolResult execute_mouse_click(const json& args, const AppConfig& config);
ToolResult execute_mouse_drag(const json& args, const AppConfig& config);
ToolResult execute_scroll(const json& args, const AppConfig& config);

// "button": absent or not a text gives left; "left", "right", "middle" exactly; any other text fails
// with "unknown button: {} (use left|right|middle)".
Result<platform::MouseButton> parse_button(const json& args);

// The shortest decimal that reads back to the same double, never in exponent form ("100", "200.5").
std::string plain_number(double v);

}  // namespace tolm
