#include "bridge/record_reader.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tolm/base/record_errors.hpp"

namespace tolm::desktop {

Status check_kind(const json& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      if (!value.is_string()) return fail(invalid_type(value, "a string"));
      return {};
    case FieldKind::boolean:
      if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
      return {};
    case FieldKind::count:
      if (value.is_number_unsigned()) return {};
      if (value.is_number_integer()) return fail(invalid_value(value, "a non-negative integer"));
      return fail(invalid_type(value, "a non-negative integer"));
    case FieldKind::any: return {};
    case FieldKind::text_list:
      if (!value.is_array()) return fail(invalid_type(value, "a sequence of strings"));
      for (const auto& item : value) {
        if (!item.is_string()) return fail(invalid_type(item, "a string"));
      }
      return {};
    case FieldKind::object:
      if (!value.is_object()) return fail(invalid_type(value, "a map"));
      return {};
    case FieldKind::list:
      if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
      return {};
  }
  return {};
}

namespace {

// One field's value as given (nullptr when absent).
Result<ordered_json> read_field(const FieldSpec& field, const json* given) {
  if (given == nullptr || (given->is_null() && field.presence == Presence::nullable)) {
    switch (field.presence) {
      case Presence::required: return fail(missing_field(field.name));
      case Presence::defaulted: return field.fallback;
      case Presence::nullable: return ordered_json(nullptr);
    }
  }
  TOLM_TRY(check_kind(*given, field.kind));
  return ordered_json(*given);
}

Result<ordered_json> read_record(const std::vector<FieldSpec>& fields, const json& value) {
  ordered_json out = ordered_json::object();
  if (value.is_object()) {
    for (const auto& field : fields) {
      auto it = value.find(field.name);
      out[field.name] = TOLM_TRY(read_field(field, it == value.end() ? nullptr : &*it));
    }
    return out;
  }
  if (value.is_array()) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].presence == Presence::required) required = i + 1;
    }
    auto expected = [&] {
      return required == fields.size() ? fmt::format("{} elements", fields.size())
                                       : fmt::format("{} to {} elements", required, fields.size());
    };
    if (value.size() > fields.size() || value.size() < required) return fail(invalid_length(value.size(), expected()));
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out[fields[i].name] = TOLM_TRY(read_field(fields[i], i < value.size() ? &value[i] : nullptr));
    }
    return out;
  }
  return fail(invalid_type(value, "a map or a sequence"));
}

}  // namespace

RecordReader record_reader(std::vector<FieldSpec> fields) {
  return [fields = std::move(fields)](const json& value) { return read_record(fields, value); };
}

}  // namespace tolm::desktop
