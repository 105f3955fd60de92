/*
 * Turns the JSON answer of an MCP tools/call into one string, and separately shortens a long
 * string to a byte limit. The items of content become text parts in their given order,
 * structuredContent follows as the last part, and the parts are joined with a blank line. A
 * malformed item fails the whole conversion, while an item of an unknown type gives a fixed
 * placeholder and lets the others through. The conversion does not limit the length itself; that
 * takes a call to cap_tool_result on its output.
 */
#include "tolm/mcp/mcp_result_text.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

// The fields of a linked resource that belong to the resource itself.
constexpr std::array<std::string_view, 8> kLinkFields = {"uri",      "name", "title", "description",
                                                         "mimeType", "size", "icons", "_meta"};

// Works on a copy, so the caller's item keeps its keys. Erasing a key that is not there does
// nothing.
json without(const json& item, std::initializer_list<std::string_view> keys) {
  json copy = item;
  for (auto key : keys) copy.erase(std::string(key));
  return copy;
}

// The index counts from 0 and serves the error messages alone, which count from 1: a bad item at
// index 0 is reported as "content item 1".
Result<std::string> item_text(const json& item, std::size_t index) {
  auto bad = [&](std::string_view why) { return fail(fmt::format("content item {} {}", index + 1, why)); };
  if (!item.is_object()) return bad("is not an object");
  auto type = item.find("type");
  if (type == item.end() || !type->is_string()) return bad("has no type");
  const auto& kind = type->get_ref<const std::string&>();
  if (kind == "text") {
    auto text = item.find("text");
    if (text == item.end() || !text->is_string()) return bad("has no text");
    return text->get<std::string>();
  }
  if (kind == "resource") {
    if (!item.contains("resource") || !item["resource"].is_object()) return bad("has no resource object");
    // The nested resource object stays under its "resource" key, next to whatever other keys the
    // item has.
    return dump_pretty(without(item, {"type", "annotations"}));
  }
  if (kind == "resource_link") {
    // Copies by a list of wanted keys instead of erasing unwanted ones, so "type", "annotations"
    // and unknown keys are left out. No field is required: an item with none of them prints as an
    // empty object.
    json link = json::object();
    for (auto key : kLinkFields)
      if (auto v = item.find(std::string(key)); v != item.end()) link[std::string(key)] = *v;
    return dump_pretty(link);
  }
  if (kind == "image" || kind == "audio") {
    if (!item.contains("data") || !item["data"].is_string()) return bad("has no data");
    // "type" is kept here, unlike for a resource, because it tells an image from an audio item.
    // The data string is printed in full.
    return dump_pretty(without(item, {"annotations"}));
  }
  return std::string("[unsupported MCP content]");
}

}  // namespace

Result<std::string> mcp_result_text(const json& result) {
  if (!result.is_object()) return fail("the tools/call answer is not an object");
  std::vector<std::string> parts;
  // Absent and null content both count as no items; any other value that is not an array is an
  // error.
  if (auto content = result.find("content"); content != result.end() && !content->is_null()) {
    if (!content->is_array()) return fail("the tools/call answer has a content that is not an array");
    for (std::size_t i = 0; i < content->size(); ++i) {
      parts.push_back(TOLM_TRY(item_text((*content)[i], i)));
    }
  }
  if (auto structured = result.find("structuredContent"); structured != result.end() && !structured->is_null())
    parts.push_back(dump_pretty(*structured));
  // isError is looked at only when there are no parts. One text item with an empty string is still
  // a part, so it gives an empty result and not one of these sentences.
  if (parts.empty()) {
    auto error = result.find("isError");
    bool is_error = error != result.end() && error->is_boolean() && error->get<bool>();
    return std::string(is_error ? "MCP tool returned an error with no content."
                                : "MCP tool returned no content.");
  }
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text += "\n\n";
    text += parts[i];
  }
  return text;
}

// Keeps the start and the end, at most limit / 2 bytes each, and puts a note between them that is
// not counted in the limit. With limit 10 and 26 ASCII bytes, head and tail are 5 bytes each and
// the note says 16 bytes omitted.
std::string cap_tool_result(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::string_view all = text;
  std::string_view head = take_bytes_on_boundary(all, limit / 2);
  // Cannot wrap below zero: the size is greater than limit at this point, and so greater than
  // limit / 2.
  std::size_t tail_start = all.size() - limit / 2;
  // Step forward past continuation bytes so the tail starts on a character.
  while (tail_start < all.size() && (static_cast<unsigned char>(all[tail_start]) & 0xC0) == 0x80) ++tail_start;
  std::string_view tail = all.substr(tail_start);
  // Computed from the real lengths, so bytes given up to reach a character boundary count as
  // omitted too.
  std::size_t omitted = all.size() - head.size() - tail.size();
  return fmt::format("{}\n\n... [{} bytes omitted] ...\n\n{}", head, omitted, tail);
}

}  // namespace tolm
