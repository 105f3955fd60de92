#include "tolm/mcp/mcp_manager.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>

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
  McpStartCheck check;                // what it was connected with; a failed restart is retried with it
};

using Clock = std::chrono::steady_clock;

std::string cancelled_text(std::string_view name) { return fmt::format("connecting MCP server {} was cancelled", name); }

// One connect of a name in flight. A newer connect or a disconnect cancels it: its process is
// closed, its waiters get the cancellation at once, and what it started is never installed.
struct Attempt {
  Launch launch;
  std::shared_ptr<McpClient> client;           // once its process started
  std::optional<Result<std::size_t>> outcome;  // the tool count or error, once it ended or was cancelled
  bool cancelled = false;
};

// The last connect of a name failed.
struct Failure {
  Launch launch;
  std::string error;
  std::chrono::milliseconds wait{0};  // before the next retry
  Clock::time_point retry_at;
  std::uint64_t retrier = 0;  // the background thread retrying it; 0: none (no start check was given)
};

struct Installed {
  std::shared_ptr<McpClient> client;
  std::size_t tool_count = 0;
};

class ProcessManager final : public McpManager {
 public:
  ProcessManager(McpLimits limits, McpRetry retry) : limits_(limits), retry_(retry) {}

  ~ProcessManager() override {
    std::vector<std::shared_ptr<McpClient>> cancelled;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      while (!attempts_.empty())
        if (auto client = cancel_attempt(attempts_.begin()->first)) cancelled.push_back(std::move(client));
      changed_.notify_all();
    }
    for (auto& client : cancelled) client->close();
    std::unordered_map<std::string, Connection> all;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return background_ == 0; });
      all.swap(table_);
    }
    for (auto& [name, c] : all) c.client->close();
  }

  Result<std::vector<McpConnectionView>> connections() const override {
    std::vector<McpConnectionView> views;
    {
      std::lock_guard lock(mutex_);
      views.reserve(table_.size());
      for (const auto& [name, c] : table_) views.push_back({name, c.launch.command, c.launch.args, c.tools});
    }
    std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return views;
  }

  std::vector<McpFailureView> failures() const override {
    std::vector<McpFailureView> views;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [name, f] : failures_)
        if (!table_.contains(name)) views.push_back({name, f.error});
    }
    std::sort(views.begin(), views.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return views;
  }

  Result<std::string> call_tool(std::string_view full_name, const json& arguments) override {
    auto parts = split_mcp_tool_name(full_name);
    if (!parts) return fail(fmt::format("unknown MCP tool: {}", full_name));
    std::shared_ptr<McpClient> client;
    std::shared_ptr<Attempt> restart;
    McpStartCheck check;
    {
      std::unique_lock lock(mutex_);
      // Only a connect of this call's own server is waited for.
      changed_.wait(lock, [&] { return !attempts_.contains(parts->server); });
      auto found = table_.find(parts->server);
      if (found == table_.end()) return fail(fmt::format("MCP server {} is not connected", parts->server));
      if (found->second.client->usable()) client = found->second.client;
      else {
        restart = begin_attempt(parts->server, found->second.launch);
        check = found->second.check;
      }
    }
    if (restart) {
      auto started = run_attempt(parts->server, restart, check);
      if (!started) return fail(fmt::format("MCP tool {} failed: {}", full_name, started.error()));
      client = std::move(started->client);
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
                              const json& env, const McpStartCheck& check) override {
    const std::string key(name);
    const Launch launch = launch_of(command, args, env);
    std::shared_ptr<Attempt> attempt;
    std::shared_ptr<McpClient> cancelled;
    TOLM_TRY(checked(check, [&] {
      std::lock_guard lock(mutex_);
      cancelled = cancel_attempt(key);
      failures_.erase(key);
      attempt = begin_attempt(key, launch);
    }));
    if (cancelled) cancelled->close();
    auto installed = TOLM_TRY(run_attempt(key, attempt, check));
    return installed.tool_count;
  }

  Result<std::size_t> ensure_connected(std::string_view name, std::string_view command,
                                       const std::vector<std::string>& args, const json& env,
                                       const McpStartCheck& check) override {
    return ensure(std::string(name), launch_of(command, args, env), check);
  }

  void ensure_connected_in_background(std::string_view name, std::string_view command,
                                      const std::vector<std::string>& args, const json& env,
                                      const McpStartCheck& check) override {
    std::lock_guard lock(mutex_);
    std::pair<std::string, Launch> wanted{std::string(name), launch_of(command, args, env)};
    // Connected as wanted, or failed and retried already: nothing to start. The same start queued or
    // running: it answers for this one too (a listing each second adds no threads).
    if (std::holds_alternative<Result<std::size_t>>(ensure_need(wanted.first, wanted.second))) return;
    if (std::find(queued_.begin(), queued_.end(), wanted) != queued_.end()) return;
    queued_.push_back(wanted);
    run_in_background([this, wanted, check] {
      (void)ensure(wanted.first, wanted.second, check);
      std::lock_guard done(mutex_);
      if (auto it = std::find(queued_.begin(), queued_.end(), wanted); it != queued_.end()) queued_.erase(it);
    });
  }

  std::vector<std::string> connecting() const override {
    std::vector<std::string> names;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [name, attempt] : attempts_) names.push_back(name);
      for (const auto& [name, launch] : queued_) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }

  Status disconnect(std::string_view name) override {
    const std::string key(name);
    std::shared_ptr<McpClient> cancelled;
    std::shared_ptr<McpClient> removed;
    {
      std::lock_guard lock(mutex_);
      cancelled = cancel_attempt(key);
      failures_.erase(key);  // its retrier stops
      if (auto found = table_.find(key); found != table_.end()) {
        removed = std::move(found->second.client);
        table_.erase(found);
      }
      changed_.notify_all();
    }
    if (cancelled) cancelled->close();
    if (removed) removed->close();
    return {};
  }

 private:
  // Runs `mark` through the start check (or at once without one).
  static Status checked(const McpStartCheck& check, const std::function<void()>& mark) {
    if (check) return check(mark);
    mark();
    return {};
  }

  // What ensure_connected needs next for a name, seen under the mutex.
  std::variant<Result<std::size_t>, std::shared_ptr<Attempt>, std::monostate> ensure_need(const std::string& name,
                                                                                         const Launch& launch) {
    if (auto found = table_.find(name);
        found != table_.end() && found->second.launch == launch && found->second.client->usable())
      return found->second.tools.size();
    // Retried in the background: its last error stands until then.
    if (auto failed = failures_.find(name);
        failed != failures_.end() && failed->second.launch == launch && failed->second.retrier != 0)
      return fail(failed->second.error);
    if (auto running = attempts_.find(name); running != attempts_.end() && running->second->launch == launch)
      return running->second;  // the same connect in flight: waited for
    return std::monostate{};   // a start of its own
  }

  Result<std::size_t> ensure(const std::string& name, const Launch& launch, const McpStartCheck& check) {
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        auto need = ensure_need(name, launch);
        if (auto* done = std::get_if<Result<std::size_t>>(&need)) return std::move(*done);
        if (auto* same = std::get_if<std::shared_ptr<Attempt>>(&need)) {
          auto running = *same;
          changed_.wait(lock, [&] { return running->outcome.has_value(); });
          return *running->outcome;
        }
      }
      std::shared_ptr<Attempt> attempt;
      std::shared_ptr<McpClient> cancelled;
      bool ending = false;
      TOLM_TRY(checked(check, [&] {
        std::lock_guard lock(mutex_);
        ending = stopping_;  // a background connect that comes late starts nothing
        if (ending || !std::holds_alternative<std::monostate>(ensure_need(name, launch))) return;
        cancelled = cancel_attempt(name);  // a connect of another launch
        attempt = begin_attempt(name, launch);
      }));
      if (cancelled) cancelled->close();
      if (ending) return fail(cancelled_text(name));
      if (!attempt) continue;  // another connect got there first: its outcome is this one's
      auto installed = TOLM_TRY(run_attempt(name, attempt, check));
      return installed.tool_count;
    }
  }

  // Marks a connect of `name` in flight (mutex held); the caller runs it with run_attempt.
  std::shared_ptr<Attempt> begin_attempt(const std::string& name, const Launch& launch) {
    auto attempt = std::make_shared<Attempt>();
    attempt->launch = launch;
    attempts_[name] = attempt;
    return attempt;
  }

  // Cancels the connect of `name` in flight (mutex held); answers its process for the caller to close
  // outside the lock.
  std::shared_ptr<McpClient> cancel_attempt(const std::string& name) {
    auto found = attempts_.find(name);
    if (found == attempts_.end()) return nullptr;
    auto attempt = std::move(found->second);
    attempts_.erase(found);
    attempt->cancelled = true;
    attempt->outcome = fail(cancelled_text(name));
    changed_.notify_all();
    return attempt->client;
  }

  // Runs a marked connect: the process, its handshake and tool listing. What connected is installed
  // only while the attempt is still the name's current one; a failure of a server with a start check
  // is retried in the background.
  Result<Installed> run_attempt(const std::string& name, const std::shared_ptr<Attempt>& attempt,
                                const McpStartCheck& check) {
    ChildSpec spec;
    spec.argv.push_back(attempt->launch.command);
    spec.argv.insert(spec.argv.end(), attempt->launch.args.begin(), attempt->launch.args.end());
    spec.extra_env = attempt->launch.env;
    auto client = McpClient::start(std::move(spec), limits_);
    if (!client)
      return finish(name, attempt, fail(fmt::format("failed to start MCP server {}: {}", name, client.error())), check);
    bool cancelled = false;
    {
      std::lock_guard lock(mutex_);
      cancelled = attempt->cancelled;
      if (!cancelled) attempt->client = *client;
    }
    if (cancelled) {
      (*client)->close();
      return finish(name, attempt, fail(std::string()), check);
    }
    // A cancel from now on closes the process, which ends the handshake at once.
    return finish(name, attempt, handshake(name, attempt->launch, *client), check);
  }

  Result<Connection> handshake(const std::string& name, const Launch& launch,
                               const std::shared_ptr<McpClient>& client) const {
    if (auto ready = client->initialize(); !ready) {
      client->close();
      return fail(fmt::format("failed to initialize MCP server {}: {}", name, ready.error()));
    }
    auto tools = client->list_tools();
    if (!tools) {
      client->close();
      return fail(fmt::format("failed to list MCP tools for {}: {}", name, tools.error()));
    }
    return Connection{launch, std::move(*tools), client, {}};
  }

  // Ends an attempt: installs what connected, or keeps the server's failure.
  Result<Installed> finish(const std::string& name, const std::shared_ptr<Attempt>& attempt, Result<Connection> outcome,
                           const McpStartCheck& check) {
    std::shared_ptr<McpClient> to_close;
    Result<Installed> answer = fail(std::string());
    {
      std::lock_guard lock(mutex_);
      if (attempt->cancelled) {
        if (outcome) to_close = outcome->client;
        answer = fail(attempt->outcome->error());
      } else if (outcome) {
        attempts_.erase(name);
        attempt->outcome = outcome->tools.size();
        answer = Installed{outcome->client, outcome->tools.size()};
        auto& slot = table_[name];
        to_close = std::move(slot.client);
        slot = std::move(*outcome);
        slot.check = check;
        failures_.erase(name);
      } else {
        attempts_.erase(name);
        attempt->outcome = fail(outcome.error());
        answer = fail(outcome.error());
        // A server that cannot start any more is no longer connected.
        if (auto found = table_.find(name); found != table_.end()) {
          to_close = std::move(found->second.client);
          table_.erase(found);
        }
        record_failure(name, attempt->launch, outcome.error(), check);
      }
      changed_.notify_all();
    }
    if (to_close) to_close->close();
    return answer;
  }

  // Keeps the error for the listing and, for a configured server (one with a start check), retries it
  // in the background with a growing wait (mutex held).
  void record_failure(const std::string& name, const Launch& launch, const std::string& error,
                      const McpStartCheck& check) {
    auto [found, fresh] = failures_.try_emplace(name);
    Failure& f = found->second;
    if (fresh || f.launch != launch) {
      f = Failure{launch, error, retry_.first, {}, 0};
    } else {
      f.error = error;
      f.wait = std::min(f.wait * 2, retry_.longest);
    }
    f.retry_at = Clock::now() + f.wait;
    if (!check || f.retrier != 0 || stopping_) return;
    f.retrier = ++last_retrier_;
    run_in_background([this, name, launch, check, id = f.retrier] { retry(name, launch, check, id); });
  }

  // Retries a failed server until it connects, its record goes (a disconnect, a new connect, a refused
  // start check) or the manager ends.
  void retry(const std::string& name, const Launch& launch, const McpStartCheck& check, std::uint64_t id) {
    auto owned = [&]() -> Failure* {  // mutex held
      auto found = failures_.find(name);
      return found != failures_.end() && found->second.retrier == id ? &found->second : nullptr;
    };
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        while (!stopping_ && owned() && (attempts_.contains(name) || Clock::now() < owned()->retry_at)) {
          if (attempts_.contains(name)) changed_.wait(lock);
          else changed_.wait_until(lock, Clock::time_point(owned()->retry_at));  // a copy: the record may go
        }
        if (stopping_ || !owned()) return;
      }
      std::shared_ptr<Attempt> attempt;
      auto allowed = checked(check, [&] {
        std::lock_guard lock(mutex_);
        if (!stopping_ && owned() && !attempts_.contains(name)) attempt = begin_attempt(name, launch);
      });
      if (!allowed) {
        // The entry went or changed: nothing is left to retry, and its old error is no longer news.
        std::lock_guard lock(mutex_);
        if (owned()) failures_.erase(name);
        return;
      }
      if (attempt) (void)run_attempt(name, attempt, check);
    }
  }

  // Runs `task` on a thread of its own that the destructor waits for (mutex held).
  void run_in_background(std::function<void()> task) {
    ++background_;
    try {
      std::thread([this, task = std::move(task)] {
        task();
        std::lock_guard lock(mutex_);
        --background_;
        changed_.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      --background_;  // no thread: the server stays as it is until the next listing
    }
  }

  McpLimits limits_;
  McpRetry retry_;
  mutable std::mutex mutex_;  // guards the members below; never held while a server works
  mutable std::condition_variable changed_;
  std::unordered_map<std::string, Connection> table_;
  std::unordered_map<std::string, std::shared_ptr<Attempt>> attempts_;  // connects in flight, by name
  std::unordered_map<std::string, Failure> failures_;                   // last connect failed, by name
  std::vector<std::pair<std::string, Launch>> queued_;  // background connects not finished
  std::uint64_t last_retrier_ = 0;
  int background_ = 0;  // background threads not finished
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<McpManager> make_mcp_manager(McpLimits limits, McpRetry retry) {
  return std::make_unique<ProcessManager>(limits, retry);
}

Result<McpManager*> mcp_manager() {
  // Made once and never torn down: its servers are ended with the program's other children.
  static McpManager* const manager = make_mcp_manager().release();
  return manager;
}

Result<std::size_t> connect_mcp_server(std::string_view name, std::string_view command,
                                       const std::vector<std::string>& args, const json& env,
                                       const McpStartCheck& check) {
  auto m = TOLM_TRY(mcp_manager());
  return m->connect(name, command, args, env, check);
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
