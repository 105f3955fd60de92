#pragma once
// The decoded arguments of one call, and the decoding of the page's argument object against a
// command's argument list.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_table.hpp"
#include "commands/record_reader.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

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

// Decodes the arguments in table order; the first failure answers the "invalid args" text. A record
// argument is read by `reader`; without one it must be an object or an array and is passed as given.
// A non-object argument value has no keys.
Result<CommandArgs> decode_args(const CommandSpec& command, const RawArgs& raw, const RecordReader& reader);

}  // namespace tolm::desktop
