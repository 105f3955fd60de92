// The configured MCP servers: three commands, thin over the configuration and the MCP manager.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_topics.hpp"
#include "tolm/config/config.hpp"
#include "tolm/mcp/mcp_manager.hpp"
#include "tolm/mcp/mcp_servers.hpp"

namespace tolm::desktop {

namespace {

using enum CommandMode;
using enum FieldKind;
using enum Presence;

constexpr char kMcpServersKey[] = "mcp_servers";

ordered_json server_row(const std::string& name, const std::string& command, const std::vector<std::string>& args,
                        std::size_t tool_count, bool connected, bool connecting, const std::string* error) {
  ordered_json row = ordered_json::object();
  row["name"] = name;
  row["command"] = command;
  row["args"] = args;
  row["tool_count"] = tool_count;
  row["connected"] = connected;
  row["connecting"] = connecting;
  row["error"] = error ? ordered_json(*error) : ordered_json(nullptr);
  return row;
}

// Connected servers first (by name, as started), then the configured ones not connected, in key order,
// each saying whether a connect of it runs now, with the error of its last failed connect (null when
// there is none).
ordered_json mcp_server_rows(const std::vector<McpServerStatus>& connected, const std::vector<std::string>& connecting,
                             const std::vector<McpFailureView>& failed, const json& configured) {
  ordered_json rows = ordered_json::array();
  std::set<std::string, std::less<>> connected_names;
  for (const auto& server : connected) {
    connected_names.insert(server.name);
    rows.push_back(server_row(server.name, server.command, server.args, server.tool_count, true, false, nullptr));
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
    auto failure = std::find_if(failed.begin(), failed.end(), [&](const auto& f) { return f.name == name; });
    bool is_connecting = std::binary_search(connecting.begin(), connecting.end(), name);
    rows.push_back(
        server_row(name, command, args, 0, false, is_connecting, failure != failed.end() ? &failure->error : nullptr));
  }
  return rows;
}

Result<ordered_json> list_mcp_servers(const CommandArgs&, CommandContext&) {
  const AppConfig config = TOLM_TRY(load_config());
  // Starts, in the background, the auto_connect entries that are not connected as configured and answers
  // at once: a server still connecting is listed as such. Live ones keep running with their calls, and
  // one whose connect failed shows its error without being tried again here (it is retried in the
  // background). An entry removed or changed before its connect starts is not started as it was.
  start_mcp_servers_from_config(config);
  // Taken before the connected ones: a connect that ends in between shows as connected, not as neither.
  const std::vector<std::string> connecting = connecting_mcp_servers();
  auto connected = list_connected_mcp_servers();
  std::vector<McpServerStatus> statuses = connected ? std::move(*connected) : std::vector<McpServerStatus>{};
  // The rows follow the file as it is now, not as it was when the sync began.
  const AppConfig now = TOLM_TRY(load_config());
  auto configured = now.extra.find(kMcpServersKey);
  return mcp_server_rows(statuses, connecting, failed_mcp_servers(),
                         configured != now.extra.end() ? *configured : json());
}

Result<ordered_json> add_mcp_server(const CommandArgs& args, CommandContext&) {
  const ordered_json& input = args.record("input");
  std::string name = input.at("name").get<std::string>();
  std::string command = input.at("command").get<std::string>();
  std::vector<std::string> server_args = input.at("args").get<std::vector<std::string>>();

  TOLM_TRY(update_config([&](AppConfig& config) -> Status {
    json servers = json::object();
    if (auto it = config.extra.find(kMcpServersKey); it != config.extra.end() && it->is_object()) servers = *it;
    // The entry is replaced whole: env and env_vars of an earlier one are dropped. It connects at every
    // start of the program from now on.
    servers[name] = json{{"command", command}, {"args", server_args}, {"auto_connect", true}};
    config.extra[kMcpServersKey] = std::move(servers);
    return {};
  }));

  // The entry stays saved when the connect fails, so the list shows it as not connected. A connect of
  // the name in flight (a listing's) is cancelled; this one starts only while the entry is still ours.
  TOLM_TRY(connect_mcp_server(name, command, server_args, json::object(),
                              mcp_entry_check(name, command, server_args, json::object())));
  return nullptr;
}

Result<ordered_json> remove_mcp_server(const CommandArgs& args, CommandContext&) {
  const std::string& name = args.text("name");
  // The entry goes first: a connect that checks it from now on starts nothing, and the disconnect
  // then ends the server and cancels a connect already past its check.
  auto saved = update_config([&](AppConfig& config) -> Status {
    if (auto it = config.extra.find(kMcpServersKey); it != config.extra.end() && it->is_object()) it->erase(name);
    return {};
  });
  // Ended even when the file could not be changed; not connected, or failing to stop, is no failure.
  (void)disconnect_mcp_server(name);
  if (!saved) return fail(saved.error());
  return nullptr;
}

}  // namespace

CommandTable mcp_commands() {
  return {
      {"list_mcp_servers", peer, {}, list_mcp_servers},
      {"add_mcp_server", peer,
       {record_arg("input", {{"name", text}, {"command", text}, {"args", text_list, defaulted, ordered_json::array()}})},
       add_mcp_server},
      {"remove_mcp_server", peer, {text_arg("name")}, remove_mcp_server},
  };
}

}  // namespace tolm::desktop
