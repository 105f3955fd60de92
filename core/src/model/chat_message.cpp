/*
 * Converts chat messages, tool calls and tool functions to JSON and back. Writing builds an
 * ordered_json, so keys come out in the order they are set, and to_json then turns that into plain
 * json. Reading works from the outside in: check_shape accepts an object or an array of fitting
 * length, Fields fetches a value by key or position, and the first error ends the read. The
 * readers that take text parse it first and then use the same from_json functions.
 */
#include "tolm/model/chat_message.hpp"

#include <cstddef>

#include "tolm/base/record_errors.hpp"

namespace tolm {

namespace {

// Used in the error for an array of the wrong length. The counts repeat the upper bounds passed to
// check_shape (5, 1 and 2), so a new field means changing the text, the bound and the position
// given to Fields::get together.
constexpr std::string_view kMessageStruct = "struct ChatMessage with 5 elements";
constexpr std::string_view kCallStruct = "struct ToolCall with 1 element";
constexpr std::string_view kFunctionStruct = "struct ToolFunction with 2 elements";

// A field of a record given either as an object (by key) or as an array (by position).
class Fields {
 public:
  // Holds a reference, so the JSON value must outlive this object. The pointers from get point
  // into that value, not into Fields.
  explicit Fields(const json& value) : value_(value) {}
  // An object ignores the index and an array ignores the key. A null pointer means the field is
  // absent, while a field set to JSON null gives a pointer to a null value. Other kinds of value
  // must have been refused by check_shape beforehand.
  const json* get(std::string_view key, std::size_t index) const {
    if (value_.is_object()) {
      auto it = value_.find(key);
      return it == value_.end() ? nullptr : &*it;
    }
    return index < value_.size() ? &value_[index] : nullptr;
  }

 private:
  const json& value_;
};

// Object or array with a fitting element count, else the error text.
Status check_shape(const json& value, std::string_view struct_name, std::size_t required, std::size_t all,
                   std::string_view length_text) {
  // Objects pass whatever their keys: required ones are looked for later by the readers, and
  // unknown ones are ignored.
  if (value.is_object()) return {};
  if (value.is_array()) {
    // For a message the bounds are 2 and 5: ["user"] has one element and fails, while ["user",
    // "hi"] passes and leaves the other three fields absent.
    if (value.size() < required || value.size() > all) return fail(invalid_length(value.size(), length_text));
    return {};
  }
  return fail(invalid_type(value, struct_name));
}

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

// Stops at the first element that read_one refuses and returns its error; the elements read so far
// are dropped.
template <class T, class F>
Result<std::vector<T>> read_list(const json& value, F&& read_one) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    out.push_back(TOLM_TRY(read_one(element)));
  }
  return out;
}

}  // namespace

// Writes both keys every time; null arguments become an empty object, which
// tool_function_from_json accepts where it would refuse null.
ordered_json to_ordered_json(const ToolFunction& function) {
  ordered_json out = ordered_json::object();
  out["name"] = function.name;
  // json keeps object keys sorted, so the arguments (and objects nested in them) come out key-ordered.
  out["arguments"] = function.arguments.is_null() ? ordered_json::object() : ordered_json(function.arguments);
  return out;
}

ordered_json to_ordered_json(const ToolCall& call) {
  ordered_json out = ordered_json::object();
  out["function"] = to_ordered_json(call.function);
  return out;
}

// The keys are set in the order role, content, tool_calls, name, images, matching positions 0 to 4
// in chat_message_from_json. Empty lists are left out, but a name that is set is written even if
// it is an empty string.
ordered_json to_ordered_json(const ChatMessage& message) {
  ordered_json out = ordered_json::object();
  out["role"] = message.role;
  out["content"] = message.content;
  if (!message.tool_calls.empty()) {
    ordered_json calls = ordered_json::array();
    for (const auto& call : message.tool_calls) calls.push_back(to_ordered_json(call));
    out["tool_calls"] = std::move(calls);
  }
  if (message.name) out["name"] = *message.name;
  if (!message.images.empty()) out["images"] = message.images;
  return out;
}

// The change to json sorts the keys, so "content" comes before "role" here. Use to_json_text where
// the written order matters.
json to_json(const ChatMessage& message) { return json(to_ordered_json(message)); }
json to_json(const ToolCall& call) { return json(to_ordered_json(call)); }

// Dumps the ordered form directly; going through to_json would lose the key order.
std::string to_json_text(const ChatMessage& message) { return dump_compact(to_ordered_json(message)); }

// An empty list gives "[]", whereas to_ordered_json for a message leaves the key out.
std::string tool_calls_json_text(const std::vector<ToolCall>& calls) {
  ordered_json out = ordered_json::array();
  for (const auto& call : calls) out.push_back(to_ordered_json(call));
  return dump_compact(out);
}

// Takes {"name": "ls", "arguments": {}} as well as ["ls", {}]. Arguments may be absent, which
// leaves the default value, but null is refused because it is not an object.
Result<ToolFunction> tool_function_from_json(const json& value) {
  TOLM_TRY(check_shape(value, "struct ToolFunction", 1, 2, kFunctionStruct));
  Fields fields(value);
  ToolFunction out;
  const json* name = fields.get("name", 0);
  if (!name) return fail(missing_field("name"));
  out.name = TOLM_TRY(read_string(*name));
  if (const json* arguments = fields.get("arguments", 1)) {
    // A string holding an object is not parsed a second time.
    if (!arguments->is_object()) return fail(invalid_type(*arguments, "a map"));
    out.arguments = *arguments;
  }
  return out;
}

Result<ToolCall> tool_call_from_json(const json& value) {
  TOLM_TRY(check_shape(value, "struct ToolCall", 1, 1, kCallStruct));
  // The temporary Fields is gone after this line, but the pointer stays valid because it points
  // into value.
  const json* function = Fields(value).get("function", 0);
  if (!function) return fail(missing_field("function"));
  auto read = TOLM_TRY(tool_function_from_json(*function));
  return ToolCall{std::move(read)};
}

// An array cannot skip a position, so giving images means filling positions 2 and 3 too. ["user",
// "hi", [], null, ["x"]] reads as no tool calls, no name and one image.
Result<ChatMessage> chat_message_from_json(const json& value) {
  TOLM_TRY(check_shape(value, "struct ChatMessage", 2, 5, kMessageStruct));
  Fields fields(value);
  ChatMessage out;

  const json* role = fields.get("role", 0);
  if (!role) return fail(missing_field("role"));
  out.role = TOLM_TRY(read_string(*role));

  const json* content = fields.get("content", 1);
  if (!content) return fail(missing_field("content"));
  out.content = TOLM_TRY(read_string(*content));

  if (const json* calls = fields.get("tool_calls", 2)) {
    out.tool_calls = TOLM_TRY(read_list<ToolCall>(*calls, [](const json& v) { return tool_call_from_json(v); }));
  }

  // This is the one field where null means absent; null for tool_calls or images fails in
  // read_list.
  if (const json* name = fields.get("name", 3); name && !name->is_null()) {
    out.name = TOLM_TRY(read_string(*name));
  }

  if (const json* images = fields.get("images", 4)) {
    out.images = TOLM_TRY(read_list<std::string>(*images, [](const json& v) { return read_string(v); }));
  }
  return out;
}

namespace {

// Duplicate keys have to be refused while parsing, because a parsed object no longer shows them.
// The parsed value ends with this function, so from_json must return a result that does not point
// into it.
template <class T, class F>
Result<T> read_from_text(std::string_view text, F&& from_json) {
  auto parsed = TOLM_TRY(parse_json(text, {.reject_duplicate_keys = true}));
  return from_json(parsed);
}

}  // namespace

Result<ChatMessage> chat_message_from_text(std::string_view text) {
  return read_from_text<ChatMessage>(text, [](const json& v) { return chat_message_from_json(v); });
}
Result<ToolCall> tool_call_from_text(std::string_view text) {
  return read_from_text<ToolCall>(text, [](const json& v) { return tool_call_from_json(v); });
}
Result<ToolFunction> tool_function_from_text(std::string_view text) {
  return read_from_text<ToolFunction>(text, [](const json& v) { return tool_function_from_json(v); });
}

}  // namespace tolm
