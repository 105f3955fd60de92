#pragma once
// The process-wide MCP client manager: a table of connected servers (children speaking JSON-RPC over
// their standard input and output), their tool lists, and tool calls routed to them.
#include <chrono>
#include <cstddef>
#include <functional>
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

// A server whose last connect failed: it is not connected and the error says why.
struct McpFailureView {
  std::string name;
  std::string error;
  bool operator==(const McpFailureView&) const = default;
};

// Decides whether a connect may start: it calls `mark` (which registers the connect, so a disconnect
// from then on cancels it) only when the server is still wanted, under whatever lock guards that
// decision, and answers why not otherwise. Connects of configured servers pass one that checks the
// entry in config.json under the configuration's lock, so a connect that waited behind a slow server
// starts nothing the user removed or changed meanwhile.
using McpStartCheck = std::function<Status(const std::function<void()>& mark)>;

// When a configured server (one connected with a start check) failed, it is tried again in the
// background after `first`, then after twice as long each time, up to `longest`.
struct McpRetry {
  std::chrono::milliseconds first{5'000};
  std::chrono::milliseconds longest{300'000};
};

class McpManager {
 public:
  virtual ~McpManager() = default;
  // A copy of the table of connected servers, sorted by name; fails with "failed to lock MCP
  // connections". Never waits: a server still connecting is not in it yet. A server whose connection
  // ended stays listed: its next call starts it afresh.
  virtual Result<std::vector<McpConnectionView>> connections() const = 0;
  // The servers whose last connect failed and that are not connected, sorted by name.
  virtual std::vector<McpFailureView> failures() const { return {}; }
  // Runs "mcp__server__tool" on its server and answers the result as text, cut to kMcpResultLimit.
  // The table is not locked while the server works, so a slow tool holds up no other caller. A server
  // whose connection ended (it exited, or an earlier call timed out) is started afresh first; a call
  // waits only for a connect of its own server.
  virtual Result<std::string> call_tool(std::string_view full_name, const json& arguments) = 0;
  // Connects (after disconnecting a connection of that name and cancelling a connect of it in flight)
  // and answers the number of tools listed. env: the string values are added to the server's
  // environment; other values are skipped.
  virtual Result<std::size_t> connect(std::string_view name, std::string_view command,
                                      const std::vector<std::string>& args, const json& env,
                                      const McpStartCheck& check = {}) = 0;
  // Like connect, but a live connection started with the same command, args and env is kept as it is
  // (its calls in flight go on), a connect of the same launch in flight is waited for, and one that
  // failed answers its error at once (its retries run in the background); only a missing or
  // differently configured server is started. The default (for managers that keep no processes) is
  // connect.
  virtual Result<std::size_t> ensure_connected(std::string_view name, std::string_view command,
                                               const std::vector<std::string>& args, const json& env,
                                               const McpStartCheck& check = {}) {
    return connect(name, command, args, env, check);
  }
  // ensure_connected on a thread of its own, without waiting; nothing when the server is connected as
  // wanted, its failure is being retried, or the same start is already queued. The default runs it at once.
  virtual void ensure_connected_in_background(std::string_view name, std::string_view command,
                                              const std::vector<std::string>& args, const json& env,
                                              const McpStartCheck& check = {}) {
    (void)ensure_connected(name, command, args, env, check);
  }
  // The servers with a connect in flight or queued to run in the background, sorted by name.
  virtual std::vector<std::string> connecting() const { return {}; }
  // Ends the named server, cancels a connect of it in flight and its retries; a name that is not
  // connected is no failure. Never waits for a connect.
  virtual Status disconnect(std::string_view name) = 0;
};

// A manager of its own with the given time limits (MCP_MANAGER uses the defaults).
std::unique_ptr<McpManager> make_mcp_manager(McpLimits limits = {}, McpRetry retry = {});

// MCP_MANAGER: created on first use; the creation error text when that failed (it stays for the process).
Result<McpManager*> mcp_manager();

Result<std::size_t> connect_mcp_server(std::string_view name, std::string_view command,
                                       const std::vector<std::string>& args, const json& env,
                                       const McpStartCheck& check = {});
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
