#pragma once
// The conversation records and their single JSON form. Every writer produces the canonical compact
// object (keys role, content, tool_calls, name, images; empty lists and an absent name left out);
// every reader also accepts the array form [role, content, tool_calls, name, images].
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm {

struct ToolFunction {
  std::string name;
  json arguments = json::object();  // always an object; keys in ascending byte order
  bool operator==(const ToolFunction&) const = default;
};

struct ToolCall {
  ToolFunction function;
  bool operator==(const ToolCall&) const = default;
};

struct ChatMessage {
  std::string role;  // "system", "user", "assistant" or "tool" by use; any text is kept
  std::string content;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> name;  // the tool's name on "tool" messages
  std::vector<std::string> images;  // base64 of whole image files, carried as they are
  bool operator==(const ChatMessage&) const = default;
};

// Canonical forms. The ordered value keeps the written key order; the plain value is for request
// bodies and the like where order does not matter.
ordered_json to_ordered_json(const ToolFunction& function);
ordered_json to_ordered_json(const ToolCall& call);
ordered_json to_ordered_json(const ChatMessage& message);
json to_json(const ChatMessage& message);
json to_json(const ToolCall& call);

// Compact one-line JSON text (line breaks inside texts are always escaped).
std::string to_json_text(const ChatMessage& message);
std::string tool_calls_json_text(const std::vector<ToolCall>& calls);

// Readers from text refuse a key repeated inside one object ("duplicate field `x`").
Result<ChatMessage> chat_message_from_text(std::string_view text);
Result<ToolCall> tool_call_from_text(std::string_view text);
Result<ToolFunction> tool_function_from_text(std::string_view text);

// Readers from a parsed value accept the same forms.
Result<ChatMessage> chat_message_from_json(const json& value);
Result<ToolCall> tool_call_from_json(const json& value);
Result<ToolFunction> tool_function_from_json(const json& value);

}  // namespace tolm
