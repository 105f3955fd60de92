#pragma once
// Error texts for reading records out of JSON values, one wording everywhere:
//   missing field `role`
//   duplicate field `role`
//   invalid type: string "x", expected a map
//   invalid value: integer `-1`, expected u32
//   invalid length 1, expected struct ChatMessage with 5 elements
#include <cstddef>
#include <string>
#include <string_view>

#include "tolm/base/json.hpp"

namespace tolm {

// How a value is named in error texts: null, boolean `true`, integer `5`, floating point `1.5`,
// string "x", sequence, map.
std::string unexpected_text(const json& value);

std::string missing_field(std::string_view field);
std::string invalid_type(const json& value, std::string_view expected);
std::string invalid_value(const json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);

}  // namespace tolm
