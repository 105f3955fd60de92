/*
 * Checks the kind of a JSON value before converting it, so that a mismatch comes back as an error
 * text instead of an exception from the library.
 */
#include "tolm/base/json_fields.hpp"

#include <limits>

namespace tolm::fields {

Result<std::string> as_string(const json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> as_bool(const json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint32_t> as_u32(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) {
      return fail(invalid_value(value, "u32"));
    }
    return static_cast<std::uint32_t>(n);
  }
  // The parser stores non-negative integers as unsigned, so from parsed text only negative ones
  // get here: -1 is an invalid value, while 1.5 falls through to invalid type.
  if (value.is_number_integer()) return fail(invalid_value(value, "u32"));
  return fail(invalid_type(value, "u32"));
}

Result<double> as_f64(const json& value) {
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<std::vector<std::string>> as_string_list(const json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    // The first item that is no string ends the read, and the error names that item, not its
    // position.
    out.push_back(TOLM_TRY(as_string(item)));
  }
  return out;
}

}  // namespace tolm::fields
