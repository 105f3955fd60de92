#pragma once
// The text the model reads for a tools/call result: its content items and structured content rendered
// one after another.
#include <cstddef>
#include <string>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm {

// Fails with a description when the result is not a valid call result.
Result<std::string> mcp_result_text(const json& result);

// What of a tool result reaches the model at most: as much as run_command keeps of one stream.
inline constexpr std::size_t kMcpResultLimit = 1024 * 1024;

// The text whole when it fits the limit, else its first and last halves (cut on character boundaries)
// around a line "... [N bytes omitted] ...".
std::string cap_tool_result(std::string text, std::size_t limit = kMcpResultLimit);

}  // namespace tolm
