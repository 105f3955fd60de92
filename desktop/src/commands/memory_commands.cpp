// The project memory: three commands, thin over the memory service and the built-in save_observation
// tool.
#include <filesystem>
#include <string>
#include <vector>

#include "commands/active_project.hpp"
#include "commands/command_topics.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/memory.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"

namespace tolm::desktop {

namespace {

using enum CommandMode;
using enum FieldKind;
using enum Presence;

// A field of a read record; null when absent (the readers give every field, so this is only a guard).
const ordered_json& field(const ordered_json& record, const std::string& key) {
  static const ordered_json null_value;
  auto it = record.find(key);
  return it != record.end() ? *it : null_value;
}

// The given text unchanged (not checked, not made absolute), else the agent's working directory.
// The memory file is chosen from this exact text, so two spellings of one folder are two memories.
std::filesystem::path project_dir(const ordered_json& project_path) {
  if (project_path.is_string()) return std::filesystem::path(project_path.get<std::string>());
  return agent_cwd();
}

ordered_json memory_rows(const std::vector<ObservationEntry>& entries) {
  ordered_json rows = ordered_json::array();
  for (const auto& entry : entries) {
    ordered_json row = ordered_json::object();
    row["heading"] = entry.heading;
    row["text"] = entry.body;
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<ordered_json> list_project_memory(const CommandArgs& args, CommandContext&) {
  auto project_path = args.optional_text("project_path");
  auto dir = project_path ? std::filesystem::path(*project_path) : agent_cwd();
  return memory_rows(TOLM_TRY(project_memory_entries(dir)));
}

Result<ordered_json> save_observation(const CommandArgs& args, CommandContext&) {
  const ordered_json& input = args.record("input");
  auto dir = project_dir(field(input, "project_path"));
  // Passed on unchecked: the tool writes the global memory for "global", the project's for anything else.
  std::string scope = field(input, "scope").is_string() ? field(input, "scope").get<std::string>() : "project";
  const AppConfig config = TOLM_TRY(load_config());
  json tool_args = {{"text", input.at("text").get<std::string>()}, {"scope", scope}};
  ToolResult result = execute_tool("save_observation", tool_args, config, dir);
  if (!result.ok) return fail(std::move(result.text));
  return ordered_json(std::move(result.text));
}

Result<ordered_json> forget_memory(const CommandArgs& args, CommandContext&) {
  const ordered_json& input = args.record("input");
  auto dir = project_dir(field(input, "project_path"));
  const auto removed = TOLM_TRY(forget_project_memory(dir, input.at("index").get<std::uint64_t>()));
  return ordered_json(removed.has_value());
}

}  // namespace

CommandTable memory_commands() {
  return {
      {"save_observation", quick,
       {record_arg("input", {{"text", text}, {"scope", text, nullable}, {"project_path", text, nullable}})},
       save_observation},
      {"list_project_memory", quick, {optional_text_arg("project_path")}, list_project_memory},
      {"forget_project_memory", quick,
       {record_arg("input", {{"index", count}, {"project_path", text, nullable}})}, forget_memory},
  };
}

}  // namespace tolm::desktop
