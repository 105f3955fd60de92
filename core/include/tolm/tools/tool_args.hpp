#pragma once
// Reading tool arguments and answering the common failure texts. A value of the wrong JSON type
// counts as absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tolm/base/json.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

// A JSON string argument.
std::optional<std::string> string_arg(const json& args, std::string_view key);
// A JSON number holding a non-negative whole number (-1, 2.0 and "5" count as absent).
std::optional<std::uint64_t> count_arg(const json& args, std::string_view key);
// JSON true or false.
std::optional<bool> flag_arg(const json& args, std::string_view key);
// Whether the key is present at all, whatever its value.
bool has_arg(const json& args, std::string_view key);

// "Missing required arg: {key}".
ToolResult missing_arg(std::string_view key);

// "~" expanded, then a relative path joined onto the working directory (no normalising, no links).
std::filesystem::path resolve_tool_path(const std::string& text, const std::filesystem::path& cwd);

// "Error: " and the system's text ("No such file or directory (os error 2)").
ToolResult io_failure(int errnum);
ToolResult io_failure(const std::error_code& ec);
// "Error: " followed by an already formed error text.
ToolResult error_failure(std::string_view text);
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";

}  // namespace tolm
