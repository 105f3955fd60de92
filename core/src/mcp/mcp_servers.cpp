/*
 * Connects the MCP servers marked in the configuration and reports what the manager knows about
 * them. auto_connect_entries picks the usable entries out of config.extra, and the sync functions
 * connect them one after another while the start functions hand them to the manager's background
 * connect. Either way an entry can carry a check that reads the stored configuration again before
 * the connect is marked. The remaining functions turn the manager's views into rows, name lists or
 * a Markdown summary. The overloads without a manager parameter get theirs from mcp_manager(), and
 * differ in whether they pass on its error or act as if there were nothing to report.
 */
#include "tolm/mcp/mcp_servers.hpp"

#include <fmt/format.h>

#include <optional>

#include "tolm/common/utf8.hpp"
#include "tolm/config/store_locks.hpp"

namespace tolm {

namespace {

// Applies to each tool's description separately, not to the summary as a whole.
constexpr std::size_t kSummaryDescriptionChars = 80;

// An entry's environment: "env" when the key is there (an object, else nothing), "env_vars" only
// when "env" is absent altogether.
json entry_environment(const json& entry) {
  // The order matters, since the first key found decides. With "env" set to null and "env_vars"
  // set to an object, the result is an empty object.
  for (const char* key : {"env", "env_vars"}) {
    auto found = entry.find(key);
    if (found != entry.end()) return found->is_object() ? *found : json::object();
  }
  return json::object();
}

}  // namespace

// Skips elements that are not strings instead of failing: ["-y", 3, "x"] gives "-y" and "x". A
// value that is not an array gives an empty list.
std::vector<std::string> collect_string_items(const json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& item : array)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

namespace {

// The defaulted comparison covers every field, and mcp_entry_check uses it to detect a changed
// entry. A field added here therefore also counts as a change when it differs.
struct ServerEntry {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  json env;
  bool operator==(const ServerEntry&) const = default;
};

// The entries marked for automatic connection, in ascending byte order of their names.
std::vector<ServerEntry> auto_connect_entries(const AppConfig& config) {
  std::vector<ServerEntry> out;
  auto servers = config.extra.find("mcp_servers");
  if (servers == config.extra.end() || !servers->is_object()) return out;
  for (const auto& [name, entry] : servers->items()) {
    if (!entry.is_object()) continue;
    auto auto_connect = entry.find("auto_connect");
    // Needs the JSON boolean true; the string "true" or the number 1 leaves the entry out.
    if (auto_connect == entry.end() || *auto_connect != json(true)) continue;
    auto command = entry.find("command");
    // An entry without a string command is passed over silently, so neither sync nor start reports
    // it.
    if (command == entry.end() || !command->is_string()) continue;
    std::vector<std::string> args;
    if (auto a = entry.find("args"); a != entry.end()) args = collect_string_items(*a);
    out.push_back({name, command->get<std::string>(), std::move(args), entry_environment(entry)});
  }
  return out;
}

// With McpEntryCheck::none the manager gets a default-constructed check; otherwise the check holds
// its own copy of the entry.
McpStartCheck check_of(const ServerEntry& entry, McpEntryCheck check) {
  if (check == McpEntryCheck::none) return {};
  return mcp_entry_check(entry.name, entry.command, entry.args, entry.env);
}

}  // namespace

// The values are moved into the returned function, so it owns what it compares and can run after
// the caller's entry is gone. It calls mark only if the entry is still there and equal; on every
// failure it returns an error with mark not called.
McpStartCheck mcp_entry_check(std::string name, std::string command, std::vector<std::string> args, json env) {
  return [wanted = ServerEntry{std::move(name), std::move(command), std::move(args), std::move(env)}](
             const std::function<void()>& mark) -> Status {
    // Held until the connect is marked: a removal (which changes the file first, then disconnects)
    // either comes before the check or finds the connect to cancel.
    auto lock = lock_store(Store::config);
    // Loads the configuration afresh, since the one the entry came from may be out of date by the
    // time the check runs.
    auto config = TOLM_TRY(load_config());
    std::optional<ServerEntry> current;
    // Goes through the same filter as the first reading, so an entry whose auto_connect was
    // switched off is also reported as no longer configured.
    for (auto& entry : auto_connect_entries(config))
      if (entry.name == wanted.name) current = std::move(entry);
    if (!current) return fail(fmt::format("MCP server {} is no longer configured", wanted.name));
    // Compares exactly, including the order of the arguments: ["a", "b"] against ["b", "a"] is a
    // change.
    if (*current != wanted) return fail(fmt::format("MCP server {} was changed in the configuration", wanted.name));
    mark();
    return {};
  };
}

// Tries every entry and returns the error of the first one that failed, in name order. If a
// connects while b and c fail, the result is b's error, and c has still been tried.
Status sync_mcp_servers_from_config(McpManager& manager, const AppConfig& config, McpEntryCheck check) {
  std::optional<std::string> first_failure;
  for (const auto& entry : auto_connect_entries(config)) {
    // One broken server must not keep the others from connecting.
    auto connected = manager.ensure_connected(entry.name, entry.command, entry.args, entry.env, check_of(entry, check));
    if (!connected && !first_failure) first_failure = connected.error();
  }
  if (first_failure) return fail(*first_failure);
  return {};
}

Status sync_mcp_servers_from_config(const AppConfig& config) {
  auto m = TOLM_TRY(mcp_manager());
  return sync_mcp_servers_from_config(*m, config, McpEntryCheck::config_file);
}

// Returns no outcome, as the connects go on in the background; connecting_mcp_servers and
// failed_mcp_servers ask the manager for its state.
void start_mcp_servers_from_config(McpManager& manager, const AppConfig& config, McpEntryCheck check) {
  for (const auto& entry : auto_connect_entries(config))
    manager.ensure_connected_in_background(entry.name, entry.command, entry.args, entry.env, check_of(entry, check));
}

void start_mcp_servers_from_config(const AppConfig& config) {
  // Without a manager nothing is started and nothing is reported, unlike the sync overload, which
  // returns the error.
  if (auto m = mcp_manager()) start_mcp_servers_from_config(**m, config, McpEntryCheck::config_file);
}

// An unavailable manager gives an empty list, which a caller cannot tell from a manager without
// failures.
std::vector<McpFailureView> failed_mcp_servers() {
  auto m = mcp_manager();
  return m ? (*m)->failures() : std::vector<McpFailureView>{};
}

std::vector<std::string> connecting_mcp_servers() {
  auto m = mcp_manager();
  return m ? (*m)->connecting() : std::vector<std::string>{};
}

// The strings are moved out of the local views; of a server's tools only the number is kept.
Result<std::vector<McpServerStatus>> list_connected_mcp_servers(const McpManager& manager) {
  auto views = TOLM_TRY(manager.connections());
  std::vector<McpServerStatus> rows;
  rows.reserve(views.size());
  for (auto& v : views) rows.push_back({std::move(v.name), std::move(v.command), std::move(v.args), v.tools.size()});
  return rows;
}

Result<std::vector<McpServerStatus>> list_connected_mcp_servers() {
  auto m = TOLM_TRY(mcp_manager());
  return list_connected_mcp_servers(*m);
}

// Writes one line for each server with its tool names, then an indented line for each tool. A
// failed query gives the same empty string as having no servers connected.
std::string connected_mcp_summary(const McpManager& manager) {
  auto views = manager.connections();
  if (!views) return std::string();
  std::vector<std::string> lines;
  for (const auto& server : *views) {
    std::string names;
    for (std::size_t i = 0; i < server.tools.size(); ++i) {
      if (i) names += ", ";
      names += server.tools[i].name;
    }
    lines.push_back(fmt::format("- **{}**: {}", server.name, names.empty() ? "no tools" : names));
    for (const auto& tool : server.tools) {
      // The fixed words stand in for an absent description only; one that is present but empty
      // stays empty.
      std::string_view description =
          tool.description ? take_chars(*tool.description, kSummaryDescriptionChars) : "no description";
      lines.push_back(fmt::format("  - `{}`: {}", mcp_tool_name(server.name, tool.name), description));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Puts the line break between lines, so the text does not end with one.
    if (i) text += "\n";
    text += lines[i];
  }
  return text;
}

std::string connected_mcp_summary() {
  auto m = mcp_manager();
  if (!m) return std::string();
  return connected_mcp_summary(**m);
}

}  // namespace tolm
