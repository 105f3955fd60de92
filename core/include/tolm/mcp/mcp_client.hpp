#pragma once
// A small MCP client over a child's standard input and output: JSON-RPC 2.0, one message per line.
// One reader thread per connection matches answers to requests, answers the server's "ping" and
// refuses every other server request; server notifications are ignored.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tolm/base/child_handle.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/base/unique_fd.hpp"
#include "tolm/common/child_process.hpp"

namespace tolm {

// The protocol revision this client announces.
inline constexpr std::string_view kMcpProtocolRevision = "2025-11-25";

// Time limits of one connection, so no hung server can hang its caller.
struct McpLimits {
  std::chrono::milliseconds initialize{30'000};  // the initialize exchange
  std::chrono::milliseconds list_page{30'000};   // each tools/list page
  std::chrono::milliseconds call{300'000};       // each tools/call
  // Ending a server: after its input is closed it gets this long to exit, then it is terminated and
  // gets this long again, then its process group is killed.
  std::chrono::milliseconds close_grace{1'000};
  // The longest message line read; a server that sends more without a line feed is disconnected.
  std::size_t max_line = 16u << 20;
};

struct McpToolDescription {
  std::string name;
  std::optional<std::string> description;
  json input_schema = json::object();  // "inputSchema" as the server gave it
};

class McpClient {
 public:
  // Starts the server (standard input and output piped, standard error inherited, own process group).
  // The error is the system's text.
  static Result<std::shared_ptr<McpClient>> start(ChildSpec spec, McpLimits limits);

  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;
  ~McpClient();  // ends the server when that was not done yet

  // The initialize exchange, then the initialized notification. Errors are descriptions of the cause.
  Status initialize();
  // Every tool across all pages, in order; paging stops when the server names a cursor a second time.
  Result<std::vector<McpToolDescription>> list_tools();
  // The raw result object of one tools/call.
  Result<json> call_tool(std::string_view tool, const json& arguments);

  // False once the connection ended: the server exited, sent a line past max_line (it is killed then)
  // or let a request time out. Its owner then closes it and starts the server afresh when needed.
  bool usable() const;

  // Ends the server: closes its input, waits, terminates, waits, kills its process group, reaps it.
  // Pending and later requests fail. Safe to call more than once and from several threads.
  void close();

  pid_t pid() const { return pid_; }

 private:
  McpClient(SpawnedChild child, McpLimits limits);

  using Clock = std::chrono::steady_clock;
  Result<json> request(std::string_view method, json params, std::chrono::milliseconds limit, bool cancellable);
  Status send(const json& message, Clock::time_point deadline);
  void reader_loop();
  void handle_message(const json& message);
  void mark_closed(std::string reason);
  // Marks the connection closed and kills the server's group; its reaping is left to close().
  void abandon(std::string reason);
  std::string end_reason();
  void reap_if_ended();
  bool wait_exit(std::chrono::milliseconds limit);

  // The server's pid for looking at its exit without reaping it; the reader does that while close()
  // may reap, so it is kept apart from the handle.
  const pid_t pid_;
  // Reaped by close() after stopping_ is set, or before that by the reader once the server ended.
  ChildHandle process_;
  UniqueFd stdin_;       // closed by close() under write_mutex_
  UniqueFd stdout_;      // the reader's; closed once the reader is done
  UniqueFd wake_read_, wake_write_;  // a byte written makes the reader stop
  McpLimits limits_;

  std::mutex write_mutex_;  // one message on the pipe at a time

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::optional<Result<json>>> pending_;
  std::optional<std::string> closed_;  // why no more answers come
  bool stopping_ = false;

  std::once_flag close_once_;
  std::thread reader_;
};

}  // namespace tolm
