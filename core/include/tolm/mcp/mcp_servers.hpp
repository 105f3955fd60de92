#pragma once
// MCP servers from the configuration ("mcp_servers"), the listing of connected servers and the
// Markdown summary of their tools.
#include <cstddef>
#include <string>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"
#include "tolm/mcp/mcp_manager.hpp"

namespace tolm {

struct McpServerStatus {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::size_t tool_count = 0;
  bool operator==(const McpServerStatus&) const = default;
};

// Whether each connect first checks its entry against config.json, read under the configuration's
// lock just before the server starts, so a connect that waited behind a slow server starts nothing the
// user removed or changed meanwhile. A configured server that fails is then retried in the background.
enum class McpEntryCheck { none, config_file };

// Connects every entry of "mcp_servers" whose auto_connect is true and that is not connected as
// configured, in name order; a live connection of an unchanged entry is left alone with its calls, and
// one whose last connect failed answers that error at once (its retries run in the background).
// Every entry is tried; the answer is the error text of the first that failed. The process-wide form
// checks entries against config.json.
Status sync_mcp_servers_from_config(const AppConfig& config);
Status sync_mcp_servers_from_config(McpManager& manager, const AppConfig& config,
                                    McpEntryCheck check = McpEntryCheck::none);

// The same, each server on a thread of its own, without waiting (the program's start).
void start_mcp_servers_from_config(const AppConfig& config);
void start_mcp_servers_from_config(McpManager& manager, const AppConfig& config,
                                   McpEntryCheck check = McpEntryCheck::none);

// The start check of one entry: config.json still holds it with auto_connect true and the same
// command, args and environment; else "MCP server {} is no longer configured" or "MCP server {} was
// changed in the configuration".
McpStartCheck mcp_entry_check(std::string name, std::string command, std::vector<std::string> args, json env);

// The servers whose last connect failed, with their errors, sorted by name.
std::vector<McpFailureView> failed_mcp_servers();

// The servers with a connect running or queued, sorted by name.
std::vector<std::string> connecting_mcp_servers();

// One row per connected server, sorted by name.
Result<std::vector<McpServerStatus>> list_connected_mcp_servers();
Result<std::vector<McpServerStatus>> list_connected_mcp_servers(const McpManager& manager);

// "- **name**: tool, tool" and one "  - `mcp__name__tool`: description" line per tool; empty when
// nothing is connected or the table cannot be read.
std::string connected_mcp_summary();
std::string connected_mcp_summary(const McpManager& manager);

// The string items of a JSON array, in order; every other item is left out.
std::vector<std::string> collect_string_items(const json& array);

}  // namespace tolm
