#pragma once
// Reading a record argument: the object form {field: value, ...} or the array form [value, ...] in
// declaration order. A reader answers the record as an object with its fields in declaration order,
// or the reason it was refused (the dispatcher wraps that reason into the "invalid args" text).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

using RecordReader = std::function<Result<ordered_json>(const json& value)>;

enum class FieldKind {
  text,       // a string
  boolean,    // true or false
  count,      // a non-negative 64-bit integer
  any,        // any JSON value, null included
  text_list,  // an array of strings
  object,     // a JSON object
  list,       // any JSON array (elements checked by the command's own reader, if at all)
};

enum class Presence {
  required,   // absent: "missing field `name`"; null only where the kind is `any`
  defaulted,  // absent: the field's default; null is a type mismatch (as for a required field)
  nullable,   // absent or null: null (the body applies its default)
};

struct FieldSpec {
  std::string name;
  FieldKind kind;
  Presence presence = Presence::required;
  ordered_json fallback = nullptr;  // the default of a `defaulted` field
};

// A reader for a flat record of these fields. Keys that are no field are ignored. In the array form
// trailing fields that are not required may be left out; more elements than fields are refused.
RecordReader record_reader(std::vector<FieldSpec> fields);

// Checks one value against a kind, refusing in the words of record_errors.hpp.
Status check_kind(const json& value, FieldKind kind);

}  // namespace tolm::desktop
