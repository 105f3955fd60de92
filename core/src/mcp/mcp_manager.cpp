#include "tolm/mcp/mcp_manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "tolm/mcp/mcp_result_text.hpp"

namespace tolm {

namespace {

constexpr std::string_view kPrefix = "mcp__";
constexpr std::string_view kSeparator = "__";

using Environment = std::vector<std::pair<std::string, std::string>>;

// What a server is started from; two equal launches make the same server.
struct Launch {
  std::string command;
  std::vector<std::string> args;
  Environment env;
  bool operator==(const Launch&) const = default;
};

Launch launch_of(std::string_view command, const std::vector<std::string>& args, const json& env) {
  Launch launch{std::string(command), args, {}};
  if (env.is_object())
    for (const auto& [key, value] : env.items())  // json objects iterate in ascending key order
      if (value.is_string()) launch.env.emplace_back(key, value.get<std::string>());
  return launch;
}

struct Connection {
  Launch launch;
  std::vector<McpToolDescription> tools;
  std::shared_ptr<McpClient> client;  // may have ended: then the next call starts the server afresh
};

class ProcessManager final : public McpManager {
 public:
  explicit ProcessManager(McpLimits limits) : limits_(limits) {}

  ~ProcessManager() override {
    std::unordered_map<std::string, Connection> all;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return connecting_.empty() && background_ == 0; });
      all.swap(table_);
    }
    for (auto& [name, c] : all) c.client->close();
  }

  Result<std::vector<McpConnectionView>> connections() const override {
    std::vector<McpConnectionView> views;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return connecting_.empty(); });
      views.reserve(table_.size());
      for (const auto& [name, c] : table_) views.push_back({name, c.launch.command, c.launch.args, c.tools});
    }
    std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return views;
  }

  Result<std::string> call_tool(std::string_view full_name, const json& arguments) override {
    auto parts = split_mcp_tool_name(full_name);
    if (!parts) return fail(fmt::format("unknown MCP tool: {}", full_name));
    std::shared_ptr<McpClient> client;
    std::optional<Launch> restart;
    {
      std::unique_lock lock(mutex_);
      wait_turn(lock, parts->server);
      auto found = table_.find(parts->server);
      if (found == table_.end()) return fail(fmt::format("MCP server {} is not connected", parts->server));
      if (found->second.client->usable()) client = found->second.client;
      else {
        restart = found->second.launch;
        connecting_.insert(parts->server);
      }
    }
    if (restart) {
      auto started = start_and_install(parts->server, *restart);
      if (!started) return fail(fmt::format("MCP tool {} failed: {}", full_name, started.error()));
      client = std::move(*started);
    }
    auto result = client->call_tool(parts->tool, arguments);
    if (!result) {
      // A connection that ended (the server died, hung past the limit, flooded) is closed at once; its
      // entry stays, so the next call starts the server afresh.
      if (!client->usable()) client->close();
      return fail(fmt::format("MCP tool {} failed: {}", full_name, result.error()));
    }
    auto text = mcp_result_text(*result);
    if (!text) return fail(fmt::format("MCP tool {} failed: {}", full_name, text.error()));
    return cap_tool_result(std::move(*text));
  }

  Result<std::size_t> connect(std::string_view name, std::string_view command, const std::vector<std::string>& args,
                              const json& env) override {
    {
      std::unique_lock lock(mutex_);
      wait_turn(lock, name);
      connecting_.insert(std::string(name));
    }
    return connect_marked(name, launch_of(command, args, env));
  }

  Result<std::size_t> ensure_connected(std::string_view name, std::string_view command,
                                       const std::vector<std::string>& args, const json& env) override {
    {
      std::unique_lock lock(mutex_);
      wait_turn(lock, name);
      connecting_.insert(std::string(name));
    }
    return ensure_marked(name, launch_of(command, args, env));
  }

  void ensure_connected_in_background(std::string_view name, std::string_view command,
                                      const std::vector<std::string>& args, const json& env) override {
    {
      // Marked before the thread runs: readers wait for it from now on, and a destructor never frees
      // the table under it.
      std::unique_lock lock(mutex_);
      wait_turn(lock, name);
      connecting_.insert(std::string(name));
      ++background_;
    }
    std::thread([this, name = std::string(name), launch = launch_of(command, args, env)] {
      (void)ensure_marked(name, launch);
      std::lock_guard lock(mutex_);
      --background_;
      changed_.notify_all();
    }).detach();
  }

  Status disconnect(std::string_view name) override {
    std::shared_ptr<McpClient> removed;
    {
      std::unique_lock lock(mutex_);
      wait_turn(lock, name);
      auto found = table_.find(std::string(name));
      if (found == table_.end()) return {};
      removed = std::move(found->second.client);
      table_.erase(found);
    }
    removed->close();
    return {};
  }

 private:
  // Waits until no connect of that name is in progress; one start per name at a time.
  void wait_turn(std::unique_lock<std::mutex>& lock, std::string_view name) const {
    changed_.wait(lock, [&] { return !connecting_.contains(std::string(name)); });
  }

  // Starts the server of a name this caller has marked as connecting, installs it and lifts the mark.
  Result<std::shared_ptr<McpClient>> start_and_install(std::string_view name, const Launch& launch,
                                                       std::size_t* tool_count = nullptr) {
    auto started = start(name, launch);
    std::shared_ptr<McpClient> replaced;
    std::shared_ptr<McpClient> client;
    {
      std::lock_guard lock(mutex_);
      if (started) {
        auto& slot = table_[std::string(name)];
        replaced = std::move(slot.client);
        client = started->client;
        if (tool_count) *tool_count = started->tools.size();
        slot = std::move(*started);
      } else if (auto found = table_.find(std::string(name)); found != table_.end()) {
        // A server that cannot start any more is no longer connected.
        replaced = std::move(found->second.client);
        table_.erase(found);
      }
      connecting_.erase(std::string(name));
      changed_.notify_all();
    }
    if (replaced) replaced->close();
    if (!started) return fail(started.error());
    return client;
  }

  // For a name this caller has marked: keeps a live connection of the same launch, else connects.
  Result<std::size_t> ensure_marked(std::string_view name, const Launch& launch) {
    {
      std::lock_guard lock(mutex_);
      if (auto found = table_.find(std::string(name));
          found != table_.end() && found->second.launch == launch && found->second.client->usable()) {
        connecting_.erase(std::string(name));
        changed_.notify_all();
        return found->second.tools.size();
      }
    }
    return connect_marked(name, launch);
  }

  Result<std::size_t> connect_marked(std::string_view name, const Launch& launch) {
    std::size_t count = 0;
    TOLM_TRY(start_and_install(name, launch, &count));
    return count;
  }

  Result<Connection> start(std::string_view name, const Launch& launch) {
    ChildSpec spec;
    spec.argv.push_back(launch.command);
    spec.argv.insert(spec.argv.end(), launch.args.begin(), launch.args.end());
    spec.extra_env = launch.env;
    auto client = McpClient::start(std::move(spec), limits_);
    if (!client) return fail(fmt::format("failed to start MCP server {}: {}", name, client.error()));
    if (auto ready = (*client)->initialize(); !ready) {
      (*client)->close();
      return fail(fmt::format("failed to initialize MCP server {}: {}", name, ready.error()));
    }
    auto tools = (*client)->list_tools();
    if (!tools) {
      (*client)->close();
      return fail(fmt::format("failed to list MCP tools for {}: {}", name, tools.error()));
    }
    return Connection{launch, std::move(*tools), std::move(*client)};
  }

  McpLimits limits_;
  mutable std::mutex mutex_;  // guards the members below; never held while a server works
  mutable std::condition_variable changed_;
  std::unordered_map<std::string, Connection> table_;
  std::set<std::string, std::less<>> connecting_;  // names whose server is being started
  int background_ = 0;  // background connects not finished
};

}  // namespace

std::unique_ptr<McpManager> make_mcp_manager(McpLimits limits) { return std::make_unique<ProcessManager>(limits); }

Result<McpManager*> mcp_manager() {
  // Made once and never torn down: its servers are ended with the program's other children.
  static McpManager* const manager = make_mcp_manager().release();
  return manager;
}

Result<std::size_t> connect_mcp_server(std::string_view name, std::string_view command,
                                       const std::vector<std::string>& args, const json& env) {
  auto m = TOLM_TRY(mcp_manager());
  return m->connect(name, command, args, env);
}

Status disconnect_mcp_server(std::string_view name) {
  auto m = TOLM_TRY(mcp_manager());
  return m->disconnect(name);
}

std::string mcp_tool_name(std::string_view server, std::string_view tool) {
  return fmt::format("{}{}{}{}", kPrefix, server, kSeparator, tool);
}

std::optional<McpToolNameParts> split_mcp_tool_name(std::string_view full_name) {
  if (!full_name.starts_with(kPrefix)) return std::nullopt;
  auto rest = full_name.substr(kPrefix.size());
  auto at = rest.find(kSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  return McpToolNameParts{std::string(rest.substr(0, at)), std::string(rest.substr(at + kSeparator.size()))};
}

}  // namespace tolm
