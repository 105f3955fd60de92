#pragma once
// The process-wide MCP client manager: a table of connected servers (children speaking JSON-RPC over
// their standard input and output), their tool lists, and tool calls routed to them.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/mcp/mcp_client.hpp"

namespace tolm {

// What readers of the table see of one connection.
struct McpConnectionView {
  std::string name;
  std::string command;
  std::vector<std::string> args;
  std::vector<McpToolDescription> tools;
};

class McpManager {
 public:
  virtual ~McpManager() = default;
  // A copy of the table, sorted by server name; fails with "failed to lock MCP connections". Waits for
  // connects in progress, so servers still starting (at start-up) are in it once ready. A server whose
  // connection ended stays listed: its next call starts it afresh.
  virtual Result<std::vector<McpConnectionView>> connections() const = 0;
  // Runs "mcp__server__tool" on its server and answers the result as text, cut to kMcpResultLimit.
  // The table is not locked while the server works, so a slow tool holds up no other caller. A server
  // whose connection ended (it exited, or an earlier call timed out) is started afresh first.
  virtual Result<std::string> call_tool(std::string_view full_name, const json& arguments) = 0;
  // Connects (after disconnecting a connection of that name) and answers the number of tools listed.
  // env: the string values are added to the server's environment; other values are skipped.
  virtual Result<std::size_t> connect(std::string_view name, std::string_view command,
                                      const std::vector<std::string>& args, const json& env) = 0;
  // Like connect, but a live connection started with the same command, args and env is kept as it is
  // (its calls in flight go on); only a missing, ended or differently configured one is (re)started.
  // The default (for managers that keep no processes) is connect.
  virtual Result<std::size_t> ensure_connected(std::string_view name, std::string_view command,
                                               const std::vector<std::string>& args, const json& env) {
    return connect(name, command, args, env);
  }
  // ensure_connected on a thread of its own; callers of connections() and call_tool wait for it.
  // The default runs it at once.
  virtual void ensure_connected_in_background(std::string_view name, std::string_view command,
                                              const std::vector<std::string>& args, const json& env) {
    (void)ensure_connected(name, command, args, env);
  }
  // Ends the named server; a name that is not connected is no failure.
  virtual Status disconnect(std::string_view name) = 0;
};

// A manager of its own with the given time limits (MCP_MANAGER uses the defaults of McpLimits).
std::unique_ptr<McpManager> make_mcp_manager(McpLimits limits = {});

// MCP_MANAGER: created on first use; the creation error text when that failed (it stays for the process).
Result<McpManager*> mcp_manager();

Result<std::size_t> connect_mcp_server(std::string_view name, std::string_view command,
                                       const std::vector<std::string>& args, const json& env);
Status disconnect_mcp_server(std::string_view name);

// The name the model sees: "mcp__" + server + "__" + tool.
std::string mcp_tool_name(std::string_view server, std::string_view tool);

struct McpToolNameParts {
  std::string server;
  std::string tool;
  bool operator==(const McpToolNameParts&) const = default;
};
// Splits at the first "__" after the "mcp__" prefix; none when the name is not of that form.
std::optional<McpToolNameParts> split_mcp_tool_name(std::string_view full_name);

}  // namespace tolm
