// The project memory and the configured MCP servers: six commands, thin over the memory service, the
// built-in save_observation tool, the configuration and the MCP manager; and the connecting of the
// configured servers when the program starts.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/active_project.hpp"
#include "commands/mcp_startup.hpp"
#include "commands/register_commands.hpp"
#include "tolm/config/config.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"
#include "tolm/mcp/mcp_manager.hpp"
#include "tolm/mcp/mcp_servers.hpp"
#include "tolm/tools/memory.hpp"

namespace tolm::desktop {

namespace {

constexpr char kMcpServersKey[] = "mcp_servers";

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

ordered_json server_row(const std::string& name, const std::string& command, const std::vector<std::string>& args,
                        std::size_t tool_count, bool connected) {
  ordered_json row = ordered_json::object();
  row["name"] = name;
  row["command"] = command;
  row["args"] = args;
  row["tool_count"] = tool_count;
  row["connected"] = connected;
  return row;
}

// Connected servers first (by name, as started), then the configured ones not connected, in key order.
ordered_json mcp_server_rows(const std::vector<McpServerStatus>& connected, const json& configured) {
  ordered_json rows = ordered_json::array();
  std::set<std::string, std::less<>> connected_names;
  for (const auto& server : connected) {
    connected_names.insert(server.name);
    rows.push_back(server_row(server.name, server.command, server.args, server.tool_count, true));
  }
  if (!configured.is_object()) return rows;
  for (const auto& [name, entry] : configured.items()) {
    if (connected_names.contains(name)) continue;
    std::string command;
    std::vector<std::string> args;
    if (entry.is_object()) {
      if (auto it = entry.find("command"); it != entry.end() && it->is_string()) command = it->get<std::string>();
      if (auto it = entry.find("args"); it != entry.end() && it->is_array()) args = collect_string_items(*it);
    }
    rows.push_back(server_row(name, command, args, 0, false));
  }
  return rows;
}

Result<ordered_json> list_project_memory(const CommandArgs& args) {
  auto project_path = args.optional_text("project_path");
  auto dir = project_path ? std::filesystem::path(*project_path) : agent_cwd();
  auto entries = project_memory_entries(dir);
  if (!entries) return fail(entries.error());
  return memory_rows(*entries);
}

Result<ordered_json> save_observation(const CommandArgs& args) {
  const ordered_json& input = args.record("input");
  auto dir = project_dir(field(input, "project_path"));
  // Passed on unchecked: the tool writes the global memory for "global", the project's for anything else.
  std::string scope = field(input, "scope").is_string() ? field(input, "scope").get<std::string>() : "project";
  auto config = load_config();
  if (!config) return fail(config.error());
  json tool_args = {{"text", input.at("text").get<std::string>()}, {"scope", scope}};
  ToolResult result = execute_tool("save_observation", tool_args, *config, dir);
  if (!result.ok) return fail(std::move(result.text));
  return ordered_json(std::move(result.text));
}

Result<ordered_json> forget_memory(const CommandArgs& args) {
  const ordered_json& input = args.record("input");
  auto dir = project_dir(field(input, "project_path"));
  auto removed = forget_project_memory(dir, input.at("index").get<std::uint64_t>());
  if (!removed) return fail(removed.error());
  return ordered_json(removed->has_value());
}

Result<ordered_json> list_mcp_servers() {
  auto config = load_config();
  if (!config) return fail(config.error());
  // Connects the auto_connect entries that are not connected as configured; live ones keep running with
  // their calls. A server that fails simply shows as not connected.
  (void)sync_mcp_servers_from_config(*config);
  auto connected = list_connected_mcp_servers();
  std::vector<McpServerStatus> statuses = connected ? std::move(*connected) : std::vector<McpServerStatus>{};
  auto configured = config->extra.find(kMcpServersKey);
  return mcp_server_rows(statuses, configured != config->extra.end() ? *configured : json());
}

Result<ordered_json> add_mcp_server(const CommandArgs& args) {
  const ordered_json& input = args.record("input");
  std::string name = input.at("name").get<std::string>();
  std::string command = input.at("command").get<std::string>();
  std::vector<std::string> server_args = input.at("args").get<std::vector<std::string>>();

  auto saved = update_config([&](AppConfig& config) -> Status {
    json servers = json::object();
    if (auto it = config.extra.find(kMcpServersKey); it != config.extra.end() && it->is_object()) servers = *it;
    // The entry is replaced whole: env and env_vars of an earlier one are dropped. It connects at every
    // start of the program from now on.
    servers[name] = json{{"command", command}, {"args", server_args}, {"auto_connect", true}};
    config.extra[kMcpServersKey] = std::move(servers);
    return {};
  });
  if (!saved) return fail(saved.error());

  // The entry stays saved when the connect fails, so the list shows it as not connected.
  if (auto connected = connect_mcp_server(name, command, server_args, json::object()); !connected)
    return fail(connected.error());
  return nullptr;
}

Result<ordered_json> remove_mcp_server(const CommandArgs& args) {
  const std::string& name = args.text("name");
  (void)disconnect_mcp_server(name);  // not connected, or failing to stop: the entry goes all the same
  auto saved = update_config([&](AppConfig& config) -> Status {
    if (auto it = config.extra.find(kMcpServersKey); it != config.extra.end() && it->is_object()) it->erase(name);
    return {};
  });
  if (!saved) return fail(saved.error());
  return nullptr;
}

}  // namespace

void start_configured_mcp_servers() {
  // No readable configuration: nothing to start; the listing reports the loader's text later.
  if (auto config = load_config()) start_mcp_servers_from_config(*config);
}

void register_memory_mcp_commands(CommandRegistry& registry) {
  registry.add("list_project_memory", [](const CommandArgs& args, CommandContext&) { return list_project_memory(args); });
  registry.add("save_observation", [](const CommandArgs& args, CommandContext&) { return save_observation(args); });
  registry.add("forget_project_memory", [](const CommandArgs& args, CommandContext&) { return forget_memory(args); });
  registry.add("list_mcp_servers", [](const CommandArgs&, CommandContext&) { return list_mcp_servers(); });
  registry.add("add_mcp_server", [](const CommandArgs& args, CommandContext&) { return add_mcp_server(args); });
  registry.add("remove_mcp_server", [](const CommandArgs& args, CommandContext&) { return remove_mcp_server(args); });
}

}  // namespace tolm::desktop
