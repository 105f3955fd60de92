#include "commands/command_args.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "tolm/base/record_errors.hpp"

namespace tolm::desktop {

ArgSpec text_arg(std::string key) { return {std::move(key), ArgKind::text}; }
ArgSpec optional_text_arg(std::string key) { return {std::move(key), ArgKind::optional_text}; }
ArgSpec optional_count_arg(std::string key) { return {std::move(key), ArgKind::optional_count}; }

ArgSpec record_arg(std::string key, std::vector<FieldSpec> fields) {
  return {std::move(key), ArgKind::record, record_reader(std::move(fields))};
}

ArgSpec record_arg(std::string key, RecordReader reader) { return {std::move(key), ArgKind::record, std::move(reader)}; }

const ordered_json& CommandArgs::at(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) throw std::out_of_range(fmt::format("no argument `{}`", key));
  return *it;
}

const std::string& CommandArgs::text(std::string_view key) const {
  const auto& v = at(key);
  if (!v.is_string()) throw std::out_of_range(fmt::format("argument `{}` is not a text", key));
  return v.get_ref<const std::string&>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  const auto& v = at(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw std::out_of_range(fmt::format("argument `{}` is not a text", key));
  return v.get<std::string>();
}

std::optional<std::uint64_t> CommandArgs::optional_count(std::string_view key) const {
  const auto& v = at(key);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number_unsigned()) throw std::out_of_range(fmt::format("argument `{}` is not a count", key));
  return v.get<std::uint64_t>();
}

const ordered_json& CommandArgs::record(std::string_view key) const { return at(key); }

Result<RawArgs> parse_raw_args(std::string_view text) {
  RawArgs raw;
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return raw;
  ParseOptions options;
  options.on_duplicate_key = [&](const std::string& arg, const std::string& key) {
    raw.duplicates.try_emplace(arg, fmt::format("duplicate field `{}`", key));
  };
  raw.value = TOLM_TRY(parse_json(text, options));
  return raw;
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace {

Result<ordered_json> decode_one(std::string_view command, const ArgSpec& arg, const json* given) {
  bool absent = given == nullptr || given->is_null();
  bool optional = arg.kind == ArgKind::optional_text || arg.kind == ArgKind::optional_count;
  if (given == nullptr && !optional) {
    return fail(fmt::format("command {} missing required key {}", command, arg.key));
  }
  if (absent && optional) return ordered_json(nullptr);
  switch (arg.kind) {
    case ArgKind::text:
    case ArgKind::optional_text:
      TOLM_TRY(check_kind(*given, FieldKind::text));
      return ordered_json(*given);
    case ArgKind::optional_count:
      TOLM_TRY(check_kind(*given, FieldKind::count));
      return ordered_json(*given);
    case ArgKind::record:
      if (arg.reader) return arg.reader(*given);
      if (!given->is_object() && !given->is_array()) return fail(invalid_type(*given, "a map or a sequence"));
      return ordered_json(*given);
  }
  return fail("unknown argument kind");
}

bool names_a_path(std::string_view key) { return key == "path" || key.ends_with("_path"); }

}  // namespace

Result<CommandArgs> decode_args(std::string_view command, const std::vector<ArgSpec>& args, const RawArgs& raw) {
  ordered_json values = ordered_json::object();
  for (const auto& arg : args) {
    const json* given = nullptr;
    if (raw.value.is_object()) {
      auto it = raw.value.find(arg.key);
      if (it != raw.value.end()) given = &*it;
    }
    if (given != nullptr) {
      if (auto dup = raw.duplicates.find(arg.key); dup != raw.duplicates.end()) {
        return fail(invalid_args_text(command, arg.key, dup->second));
      }
    }
    auto decoded = decode_one(command, arg, given);
    if (!decoded) return fail(invalid_args_text(command, arg.key, decoded.error()));
    // The system cuts a path at its first NUL, so such a path would name another file than the one checked.
    if (names_a_path(arg.key) && decoded->is_string() && decoded->get_ref<const std::string&>().find('\0') != std::string::npos) {
      return fail(invalid_args_text(command, arg.key, "path contains a NUL byte"));
    }
    values[arg.key] = std::move(*decoded);
  }
  return CommandArgs(std::move(values));
}

}  // namespace tolm::desktop
