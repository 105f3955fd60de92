#pragma once
// JSON helpers over nlohmann::json: dumps that never throw, and a parser with a nesting cap and,
// when asked, refusal of a key repeated inside one object.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm {

using json = nlohmann::json;                  // objects with keys in ascending byte order
using ordered_json = nlohmann::ordered_json;  // objects with keys in insertion order

// Compact text; invalid UTF-8 inside strings becomes U+FFFD instead of throwing.
std::string dump_compact(const json& value);
std::string dump_compact(const ordered_json& value);
// Two-space indented text without a trailing line break.
std::string dump_pretty(const json& value);
std::string dump_pretty(const ordered_json& value);

struct ParseOptions {
  std::size_t max_depth = 128;     // deeper nesting is refused
  bool reject_duplicate_keys = false;
  // When set, a key repeated inside one object is reported here and the text still parses (the last
  // value wins): the repeated key, and the key of the top-level object's member it was found in.
  std::function<void(const std::string& top_level_key, const std::string& key)> on_duplicate_key;
};

// Parses one JSON document; the error text names the fault (with line and column where known).
Result<json> parse_json(std::string_view text, ParseOptions options = {});
Result<ordered_json> parse_ordered_json(std::string_view text, ParseOptions options = {});

}  // namespace tolm
