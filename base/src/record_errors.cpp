/*
 * Builds the error texts for record readers. The texts about a wrong value take its description
 * from unexpected_text, which shows scalars with their content but arrays and objects by kind
 * alone, so a large document never lands in a message.
 */
#include "tolm/base/record_errors.hpp"

#include <fmt/format.h>

namespace tolm {

std::string unexpected_text(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", dump_compact(value));
    case json::value_t::number_float: return fmt::format("floating point `{}`", dump_compact(value));
    // The dump brings its own quotes and escapes, so a line break inside the string shows as \n.
    case json::value_t::string: return "string " + dump_compact(value);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string invalid_type(const json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_text(value), expected);
}

// For a value of the right kind but out of range, as 4294967296 for a u32.
std::string invalid_value(const json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected_text(value), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

}  // namespace tolm
