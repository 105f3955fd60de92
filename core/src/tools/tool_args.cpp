#include "tolm/tools/tool_args.hpp"

#include "tolm/base/os_error.hpp"
#include "tolm/config/config.hpp"

namespace tolm {

namespace {

const json* find_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> string_arg(const json& args, std::string_view key) {
  const json* v = find_arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::uint64_t> count_arg(const json& args, std::string_view key) {
  const json* v = find_arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<bool> flag_arg(const json& args, std::string_view key) {
  const json* v = find_arg(args, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

bool has_arg(const json& args, std::string_view key) { return find_arg(args, key) != nullptr; }

ToolResult missing_arg(std::string_view key) {
  return ToolResult::failure("Missing required arg: " + std::string(key));
}

std::filesystem::path resolve_tool_path(const std::string& text, const std::filesystem::path& cwd) {
  std::filesystem::path p = expand_home(std::filesystem::path(text));
  if (p.is_absolute()) return p;
  return cwd / p;
}

ToolResult io_failure(int errnum) { return ToolResult::error(os_error_text(errnum)); }

ToolResult io_failure(const std::error_code& ec) { return ToolResult::error(os_error_text(ec)); }

ToolResult error_failure(std::string_view text) { return ToolResult::error(text); }

}  // namespace tolm
