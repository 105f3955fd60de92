// The manager's table by name against the scripted server: connecting, replacing, keeping and ending
// servers.
#include "tolm/mcp/mcp_manager.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

using namespace tolm;
using namespace std::chrono_literals;

namespace {

std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

McpLimits quick_limits() {
  return McpLimits{.initialize = 10'000ms, .list_page = 10'000ms, .call = 10'000ms, .close_grace = 300ms};
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class Manager : public ::testing::Test {
 protected:
  // The scripted server's arguments; each server logs to a file named after `log`.
  std::vector<std::string> args(const std::string& log, std::initializer_list<std::string> options = {}) {
    std::vector<std::string> a{(test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string(),
                               (dir_ / log).string()};
    a.insert(a.end(), options);
    return a;
  }
  // The pids of every server started with that log, in start order.
  std::vector<pid_t> pids(const std::string& log) {
    std::vector<pid_t> out;
    if (!std::filesystem::exists(dir_ / log)) return out;
    std::istringstream in(test::read_all(dir_ / log));
    for (std::string line; std::getline(in, line);)
      if (auto m = parse_json(line); m && m->contains("pid")) out.push_back((*m)["pid"].get<pid_t>());
    return out;
  }
  // True once a server started with that log received its initialize request.
  bool initializing(const std::string& log) {
    return std::filesystem::exists(dir_ / log) && test::read_all(dir_ / log).find("\"initialize\"") != std::string::npos;
  }
  std::vector<std::string> names() { return names(*manager_); }
  std::vector<std::string> names(const McpManager& manager) {
    std::vector<std::string> out;
    auto rows = manager.connections();
    EXPECT_TRUE(rows) << rows.error();
    if (rows)
      for (const auto& row : *rows) out.push_back(row.name);
    return out;
  }

  test::TempDir dir_;
  std::unique_ptr<McpManager> manager_ = make_mcp_manager(quick_limits());
};

TEST_F(Manager, ConnectsListsAndDisconnectsByName) {
  ASSERT_EQ(manager_->connect("beta", python(), args("beta"), json::object()), 9u);
  ASSERT_EQ(manager_->connect("alpha", python(), args("alpha", {"--pages", "2"}), json::object()), 2u);
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta"}));
  auto rows = manager_->connections();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->at(0).args, args("alpha", {"--pages", "2"}));
  ASSERT_EQ(rows->at(0).tools.size(), 2u);
  EXPECT_EQ(rows->at(0).tools[1].name, "t2");

  auto alpha = pids("alpha");
  ASSERT_EQ(alpha.size(), 1u);
  EXPECT_TRUE(manager_->disconnect("alpha"));
  EXPECT_TRUE(gone(alpha[0]));
  EXPECT_EQ(names(), std::vector<std::string>{"beta"});
  auto call = manager_->call_tool("mcp__alpha__t1", json::object());
  ASSERT_FALSE(call);
  EXPECT_EQ(call.error(), "MCP server alpha is not connected");
  EXPECT_EQ(pids("alpha").size(), 1u);  // a disconnected server is not started again by a call

  // The other server goes on; names that are not connected end quietly.
  EXPECT_EQ(manager_->call_tool("mcp__beta__echo", json{{"text", "still here"}}), "still here");
  EXPECT_TRUE(manager_->disconnect("alpha"));
  EXPECT_TRUE(manager_->disconnect("never-connected"));
  EXPECT_EQ(names(), std::vector<std::string>{"beta"});
}

// connect always starts afresh, even with the very same command; the old server is ended.
TEST_F(Manager, ASecondConnectOfANameReplacesItsServer) {
  ASSERT_TRUE(manager_->connect("s", python(), args("s"), json::object()));
  ASSERT_TRUE(manager_->connect("s", python(), args("s"), json{{"TOLM_MCP_X", "second"}}));
  auto started = pids("s");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(gone(started[0]));
  EXPECT_EQ(::kill(started[1], 0), 0);
  EXPECT_EQ(names(), std::vector<std::string>{"s"});
  EXPECT_EQ(manager_->call_tool("mcp__s__getenv", json{{"name", "TOLM_MCP_X"}}), "second");

  ASSERT_EQ(manager_->connect("s", python(), args("s", {"--no-tools"}), json::object()), 0u);
  auto rows = manager_->connections();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->at(0).tools.empty());
  EXPECT_EQ(rows->at(0).args, args("s", {"--no-tools"}));
}

// ensure_connected compares the launch: command, arguments and the environment's text values.
TEST_F(Manager, EnsureConnectedKeepsTheSameLaunchAndRestartsAnyOther) {
  const json env = {{"TOLM_MCP_B", "1"}, {"TOLM_MCP_A", "2"}};
  ASSERT_EQ(manager_->ensure_connected("s", python(), args("s"), env), 9u);

  // Environment values that are no text are skipped, so they change nothing.
  const json same_env = {{"TOLM_MCP_A", "2"}, {"TOLM_MCP_B", "1"}, {"TOLM_MCP_N", 5}, {"TOLM_MCP_O", nullptr}};
  ASSERT_EQ(manager_->ensure_connected("s", python(), args("s"), same_env), 9u);
  ASSERT_EQ(pids("s").size(), 1u);
  EXPECT_EQ(manager_->call_tool("mcp__s__getenv", json{{"name", "TOLM_MCP_N"}}), "<unset>");

  struct Change {
    const char* what;
    std::vector<std::string> args;
    json env;
  };
  const std::vector<Change> changes = {
      {"an argument", args("s", {"--stderr", "x"}), env},
      {"an environment value", args("s", {"--stderr", "x"}), json{{"TOLM_MCP_A", "2"}, {"TOLM_MCP_B", "3"}}},
      {"an environment variable less", args("s", {"--stderr", "x"}), json{{"TOLM_MCP_A", "2"}}},
  };
  std::size_t expected_starts = 1;
  for (const auto& c : changes) {
    ASSERT_TRUE(manager_->ensure_connected("s", python(), c.args, c.env)) << c.what;
    auto started = pids("s");
    ASSERT_EQ(started.size(), ++expected_starts) << c.what;
    EXPECT_TRUE(gone(started[started.size() - 2])) << c.what;
  }
  EXPECT_EQ(manager_->call_tool("mcp__s__getenv", json{{"name", "TOLM_MCP_B"}}), "<unset>");
  EXPECT_EQ(names(), std::vector<std::string>{"s"});
}

TEST_F(Manager, EnsureConnectedRestartsAServerThatEnded) {
  ASSERT_TRUE(manager_->ensure_connected("s", python(), args("s"), json::object()));
  auto died = manager_->call_tool("mcp__s__die", json::object());
  ASSERT_FALSE(died);
  EXPECT_EQ(names(), std::vector<std::string>{"s"});  // an ended server stays listed

  ASSERT_EQ(manager_->ensure_connected("s", python(), args("s"), json::object()), 9u);
  auto started = pids("s");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(gone(started[0]));
  EXPECT_EQ(manager_->call_tool("mcp__s__echo", json{{"text", "again"}}), "again");
}

// A changed launch that cannot start ends the old server and frees the name.
TEST_F(Manager, EnsureConnectedThatFailsLeavesNothingUnderTheName) {
  ASSERT_TRUE(manager_->ensure_connected("s", python(), args("s"), json::object()));
  auto first = pids("s");
  ASSERT_EQ(first.size(), 1u);
  auto failed = manager_->ensure_connected("s", python(), args("s", {"--error-initialize"}), json::object());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to initialize MCP server s: ")) << failed.error();
  EXPECT_TRUE(gone(first[0]));
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(manager_->call_tool("mcp__s__echo", json{{"text", "x"}}).error(), "MCP server s is not connected");
}

// A server that never answers initialize: long enough that only a cancel or the test's end stops it.
McpLimits patient_limits() {
  McpLimits limits = quick_limits();
  limits.initialize = 600'000ms;
  return limits;
}

// A start check that counts its calls and lets every connect start.
struct CountingCheck {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  McpStartCheck check() const {
    return [calls = calls](const std::function<void()>& mark) -> Status {
      ++*calls;
      mark();
      return {};
    };
  }
};

// Readers of the table see the servers connected now: one still connecting holds up no listing, no
// tool offer and no call of another server; a disconnect cancels it at once.
TEST_F(Manager, ReadersNeverWaitForAServerStillConnecting) {
  auto manager = make_mcp_manager(patient_limits());
  // A listing's connect that waits on the silent server, and a start-up connect of another.
  auto listing = std::async(std::launch::async, [&] {
    return manager->ensure_connected("silent", python(), args("silent", {"--hang-initialize"}), json::object());
  });
  manager->ensure_connected_in_background("quick", python(), args("quick"), json::object());
  ASSERT_TRUE(test::wait_until([&] {
    auto rows = manager->connections();
    return initializing("silent") && rows && rows->size() == 1u;
  }));
  EXPECT_EQ(manager->connections()->at(0).name, "quick");
  EXPECT_TRUE(manager->failures().empty());  // still connecting, not failed
  EXPECT_EQ(manager->call_tool("mcp__quick__echo", json{{"text", "now"}}), "now");
  EXPECT_EQ(listing.wait_for(0s), std::future_status::timeout);

  EXPECT_TRUE(manager->disconnect("silent"));
  auto answer = listing.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "connecting MCP server silent was cancelled");
  auto silent = pids("silent");
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_TRUE(test::wait_until([&] { return gone(silent[0]); }));
  EXPECT_TRUE(manager->failures().empty());
  EXPECT_EQ(names(*manager), std::vector<std::string>{"quick"});
}

// A connect of a new launch replaces one in flight: the old process ends, the waiter learns it was
// cancelled, and only the new server is installed.
TEST_F(Manager, ANewConnectCancelsTheOneInFlight) {
  auto manager = make_mcp_manager(patient_limits());
  auto first = std::async(std::launch::async, [&] {
    return manager->ensure_connected("s", python(), args("s", {"--hang-initialize"}), json::object());
  });
  ASSERT_TRUE(test::wait_until([&] { return initializing("s"); }));
  ASSERT_EQ(manager->connect("s", python(), args("s2"), json::object()), 9u);
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "connecting MCP server s was cancelled");
  EXPECT_TRUE(test::wait_until([&] { return gone(pids("s")[0]); }));
  auto rows = manager->connections();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).args, args("s2"));
}

// A server that failed with a start check answers its error at once to the next ensure (no new start)
// and is retried in the background until it comes up.
TEST_F(Manager, AFailedConfiguredServerAnswersAtOnceAndIsRetriedInTheBackground) {
  auto manager = make_mcp_manager(quick_limits(), McpRetry{.first = 20ms, .longest = 100ms});
  const auto program = dir_ / "server.sh";
  CountingCheck counting;
  auto failed = manager->ensure_connected("s", program.string(), {}, json::object(), counting.check());
  ASSERT_FALSE(failed);
  const std::string missing = failed.error();
  EXPECT_TRUE(missing.starts_with("failed to start MCP server s: ")) << missing;
  EXPECT_EQ(manager->failures(), (std::vector<McpFailureView>{{"s", missing}}));
  // The retries keep failing the same way, each one asking the check again.
  ASSERT_TRUE(test::wait_until([&] { return *counting.calls >= 3; }));
  auto again = manager->ensure_connected("s", program.string(), {}, json::object(), counting.check());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), missing);

  // The program appears (renamed into place whole); a retry connects it.
  const auto draft = dir_ / "server.draft";
  test::write_all(draft, "#!/bin/sh\nexec " + python() + " " + args("s")[0] + " " + (dir_ / "s").string() + "\n");
  std::filesystem::permissions(draft, std::filesystem::perms::owner_all);
  std::filesystem::rename(draft, program);
  ASSERT_TRUE(test::wait_until([&] { return names(*manager) == std::vector<std::string>{"s"}; }));
  EXPECT_TRUE(manager->failures().empty());
  EXPECT_EQ(manager->call_tool("mcp__s__echo", json{{"text", "up"}}), "up");
}

// A configured server that ended and then fails to start again on the next call is retried in the
// background like any other failed connect.
TEST_F(Manager, AConfiguredServerThatEndedAndFailsToRestartIsRetried) {
  auto manager = make_mcp_manager(quick_limits(), McpRetry{.first = 20ms, .longest = 100ms});
  const auto program = dir_ / "server.sh";
  const auto install = [&] {  // renamed into place whole
    const auto draft = dir_ / "server.draft";
    test::write_all(draft, "#!/bin/sh\nexec " + python() + " " + args("s")[0] + " " + (dir_ / "s").string() + "\n");
    std::filesystem::permissions(draft, std::filesystem::perms::owner_all);
    std::filesystem::rename(draft, program);
  };
  install();
  CountingCheck counting;
  ASSERT_TRUE(manager->ensure_connected("s", program.string(), {}, json::object(), counting.check()));
  const int before = *counting.calls;
  ASSERT_FALSE(manager->call_tool("mcp__s__die", json::object()));
  std::filesystem::remove(program);

  auto restart = manager->call_tool("mcp__s__echo", json{{"text", "x"}});
  ASSERT_FALSE(restart);
  EXPECT_TRUE(restart.error().starts_with("MCP tool mcp__s__echo failed: failed to start MCP server s: "))
      << restart.error();
  EXPECT_TRUE(names(*manager).empty());
  ASSERT_EQ(manager->failures().size(), 1u);
  ASSERT_TRUE(test::wait_until([&] { return *counting.calls >= before + 2; }));  // retried, asking the check

  install();
  ASSERT_TRUE(test::wait_until([&] { return names(*manager) == std::vector<std::string>{"s"}; }));
  EXPECT_EQ(manager->call_tool("mcp__s__echo", json{{"text", "up"}}), "up");
}

// A refused start check starts nothing, keeps no failure and retries nothing.
TEST_F(Manager, ARefusedStartCheckStartsNothing) {
  auto manager = make_mcp_manager(quick_limits(), McpRetry{.first = 1ms, .longest = 1ms});
  auto refuse = [](const std::function<void()>&) -> Status { return fail("MCP server s is no longer configured"); };
  EXPECT_EQ(manager->ensure_connected("s", python(), args("s"), json::object(), refuse).error(),
            "MCP server s is no longer configured");
  EXPECT_EQ(manager->connect("s", python(), args("s"), json::object(), refuse).error(),
            "MCP server s is no longer configured");
  manager->ensure_connected_in_background("s", python(), args("s"), json::object(), refuse);
  manager.reset();  // waits for the background connect
  EXPECT_FALSE(std::filesystem::exists(dir_ / "s"));  // the server would have logged its start
}

}  // namespace
