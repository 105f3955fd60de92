#pragma once
// A command's arguments: how each is declared, and the decoding of the page's argument object against
// those declarations into the values a body reads.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/record_reader.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

// How one argument is read from the call's arguments object (keys exactly as declared).
enum class ArgKind {
  text,            // a string; absent or null is an error
  optional_text,   // a string, or absent/null = none
  optional_count,  // a non-negative 64-bit integer, or absent/null = none
  record,          // an object of the record's fields or an array of them in declaration order
};

struct ArgSpec {
  std::string key;
  ArgKind kind;
  RecordReader reader = {};  // a record's reader; without one any object or array passes as given
};

// The declarations as a table writes them. A record argument is read field by field
// (record_reader.hpp), or by a reader that checks more.
ArgSpec text_arg(std::string key);
ArgSpec optional_text_arg(std::string key);
ArgSpec optional_count_arg(std::string key);
ArgSpec record_arg(std::string key, std::vector<FieldSpec> fields);
ArgSpec record_arg(std::string key, RecordReader reader);

// Values by argument key: text -> string; optional text -> string or null; optional count -> unsigned
// number or null; record -> the record reader's object. Asking for a key the command does not declare,
// or with the wrong accessor, throws std::out_of_range (a programming fault the dispatcher reports).
class CommandArgs {
 public:
  CommandArgs() = default;
  explicit CommandArgs(ordered_json values) : values_(std::move(values)) {}

  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<std::uint64_t> optional_count(std::string_view key) const;
  const ordered_json& record(std::string_view key) const;
  const ordered_json& values() const { return values_; }

 private:
  const ordered_json& at(std::string_view key) const;
  ordered_json values_ = ordered_json::object();
};

// The argument object as the page sent it. A key given twice anywhere inside an argument is kept
// as a refusal for that argument ("duplicate field `x`"), so it surfaces as that argument's error.
struct RawArgs {
  json value = json::object();
  std::map<std::string, std::string, std::less<>> duplicates;  // argument key -> reason
};

// Parses the argument text; empty text means {}. Failure: the parser's reason.
Result<RawArgs> parse_raw_args(std::string_view text);

// "invalid args `key` for command `name`: reason"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Decodes the arguments of command `command` in declaration order; the first failure answers the
// "invalid args" text. A non-object argument value has no keys.
Result<CommandArgs> decode_args(std::string_view command, const std::vector<ArgSpec>& args, const RawArgs& raw);

}  // namespace tolm::desktop
