#pragma once
// Typed reads of one field of a JSON object, for record readers; error texts in the wording of
// record_errors.hpp ("missing field `name`", "invalid type: string \"x\", expected u32").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/record_errors.hpp"
#include "tolm/base/result.hpp"

namespace tolm::fields {

// Moves a read value into place, or hands its error up; answers whether it succeeded.
template <class T, class U>
bool take(Result<T> read, U& into, std::string& error) {
  if (!read) {
    error = std::move(read.error());
    return false;
  }
  into = std::move(*read);
  return true;
}

// Conversions of one value.
Result<std::string> as_string(const json& value);
Result<bool> as_bool(const json& value);
Result<std::uint32_t> as_u32(const json& value);
Result<double> as_f64(const json& value);  // integers are widened
Result<std::vector<std::string>> as_string_list(const json& value);

// A required field: absent gives "missing field `key`".
template <class T>
Result<T> required(const json& object, std::string_view key, Result<T> (*convert)(const json&)) {
  auto it = object.find(key);
  if (it == object.end()) return fail(missing_field(key));
  return convert(*it);
}

// An optional field: absent or null gives none.
template <class T>
Result<std::optional<T>> optional(const json& object, std::string_view key, Result<T> (*convert)(const json&)) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  auto value = TOLM_TRY(convert(*it));
  return std::optional<T>(std::move(value));
}

// A field with a default when absent (a null present is read, and refused unless the type takes it).
template <class T>
Result<T> defaulted(const json& object, std::string_view key, T fallback, Result<T> (*convert)(const json&)) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return convert(*it);
}

}  // namespace tolm::fields
