// The client and the manager against a scripted server: the exchanges it sees, the time limits,
// paging faults, and servers that die or will not end.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "test_support.hpp"
#include <fmt/format.h>

#include "tolm/mcp/mcp_manager.hpp"
#include "tolm/mcp/mcp_result_text.hpp"

using namespace tolm;
using namespace std::chrono_literals;

namespace {

std::filesystem::path fake_server() { return test::source_dir() / "tests/core/mcp/fake_mcp_server.py"; }

// Debian's interpreter when present: a version manager's shim can take seconds to start.
std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Limits short enough for a test and long enough for python to start on a busy two-core machine.
McpLimits quick_limits() {
  return McpLimits{.initialize = 10'000ms, .list_page = 10'000ms, .call = 10'000ms, .close_grace = 300ms};
}

class FakeServer : public ::testing::Test {
 protected:
  std::vector<std::string> args(std::initializer_list<std::string> options) {
    std::vector<std::string> a{fake_server().string(), log_.string()};
    a.insert(a.end(), options);
    return a;
  }
  // Every message the server received, in order (its first line is its pid).
  std::vector<json> received() {
    std::vector<json> out;
    std::istringstream in(test::read_all(log_));
    for (std::string line; std::getline(in, line);) out.push_back(*parse_json(line));
    return out;
  }
  pid_t server_pid() { return received().at(0).at("pid").get<pid_t>(); }

  test::TempDir dir_;
  std::filesystem::path log_ = dir_ / "received.jsonl";
};

// Gone for good: a server is reaped by its keeper, or, killed together with it, by whoever inherits it.
bool process_gone(pid_t pid) {
  return test::wait_until([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

// Every server this test process started has been reaped (the suite starts no other children). Looks
// without reaping anything itself.
bool no_children_left() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD;
}

TEST_F(FakeServer, HandshakeAnnouncesTheRevisionAndOurNameThenListsTools) {
  auto manager = make_mcp_manager(quick_limits());
  auto count = manager->connect("fake", python(), args({}), json::object());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 9u);

  auto seen = received();
  ASSERT_GE(seen.size(), 4u);
  const json& init = seen[1];
  EXPECT_EQ(init["method"], "initialize");
  EXPECT_EQ(init["jsonrpc"], "2.0");
  EXPECT_EQ(init["params"]["protocolVersion"], "2025-11-25");
  EXPECT_EQ(init["params"]["capabilities"], json::object());
  EXPECT_EQ(init["params"]["clientInfo"]["name"], "tolm");
  EXPECT_TRUE(init["params"]["clientInfo"]["version"].is_string());
  EXPECT_EQ(seen[2], (json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}));
  EXPECT_EQ(seen[3]["method"], "tools/list");
  EXPECT_FALSE(seen[3]["params"].contains("cursor"));

  auto views = manager->connections();
  ASSERT_TRUE(views);
  ASSERT_EQ(views->size(), 1u);
  EXPECT_EQ((*views)[0].name, "fake");
  EXPECT_EQ((*views)[0].command, python());
  EXPECT_EQ((*views)[0].args, args({}));
  EXPECT_EQ((*views)[0].tools.at(0).name, "echo");
  EXPECT_EQ((*views)[0].tools.at(0).description, "the echo tool");
  EXPECT_EQ((*views)[0].tools.at(0).input_schema, (json{{"type", "object"}}));
}

// A server's diagnostics go to our own standard error, not into a pipe nobody reads.
TEST_F(FakeServer, TheServersStandardErrorIsOurs) {
  auto captured = dir_ / "stderr.txt";
  int saved = ::dup(2);
  int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, 2);
  ::close(file);
  auto manager = make_mcp_manager(quick_limits());
  auto count = manager->connect("loud", python(), args({"--stderr", "diagnostics of the server"}), json::object());
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(test::read_all(captured), "diagnostics of the server\n");
}

TEST_F(FakeServer, EmptyArgumentsAreSentAsAnEmptyObject) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  auto text = manager->call_tool("mcp__fake__echo", json::object());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "");
  auto call = received().back();
  EXPECT_EQ(call["method"], "tools/call");
  EXPECT_EQ(call["params"], (json{{"name", "echo"}, {"arguments", json::object()}}));
}

TEST_F(FakeServer, ServerRequestsGetPingAnsweredAndOthersRefused) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  auto text = manager->call_tool("mcp__fake__ask", json::object());
  ASSERT_TRUE(text) << text.error();
  auto replies = *parse_json(*text);
  EXPECT_EQ(replies[0], (json{{"jsonrpc", "2.0"}, {"id", "p1"}, {"result", json::object()}}));
  EXPECT_EQ(replies[1], (json{{"jsonrpc", "2.0"},
                              {"id", 77},
                              {"error", {{"code", -32601}, {"message", "Method not found"}}}}));
}

TEST_F(FakeServer, StrayLinesNotificationsAndUnknownAnswersAreSkipped) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  EXPECT_EQ(manager->call_tool("mcp__fake__noise", json::object()), "after the noise");
  EXPECT_EQ(manager->call_tool("mcp__fake__echo", json{{"text", "still in step"}}), "still in step");
}

TEST_F(FakeServer, ServerErrorsAndInvalidResultsFailTheCall) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  const std::pair<json, std::string> cases[] = {
      {json{{"result", {{"content", "oops"}}}},
       "MCP tool mcp__fake__raw failed: the tools/call answer has a content that is not an array"},
      {json{{"result", 5}}, "MCP tool mcp__fake__raw failed: the tools/call answer is not an object"},
  };
  for (const auto& [arguments, error] : cases) {
    auto r = manager->call_tool("mcp__fake__raw", arguments);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), error);
  }
  auto unknown = manager->call_tool("mcp__fake__missing", json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "MCP tool mcp__fake__missing failed: the server answered error -32602: Unknown tool: missing");
}

TEST_F(FakeServer, ToolsArePagedInOrder) {
  auto manager = make_mcp_manager(quick_limits());
  auto count = manager->connect("paged", python(), args({"--pages", "3"}), json::object());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 3u);
  auto tools = manager->connections()->at(0).tools;
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "t1");
  EXPECT_EQ(tools[2].name, "t3");
  std::vector<json> cursors;
  for (const auto& m : received())
    if (m.value("method", "") == "tools/list") cursors.push_back(m["params"].value("cursor", json()));
  EXPECT_EQ(cursors, (std::vector<json>{json(), "c1", "c2"}));
}

TEST_F(FakeServer, PagingStopsWhenACursorComesAgain) {
  auto manager = make_mcp_manager(quick_limits());
  auto count = manager->connect("loop", python(), args({"--pages", "5", "--repeat-cursor"}), json::object());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);  // page c1 named c1 again: no third request
}

TEST_F(FakeServer, HandshakeFailuresAreReportedAndNothingIsConnected) {
  auto limits = quick_limits();
  limits.initialize = 400ms;
  auto hasty = make_mcp_manager(limits);
  auto hung = hasty->connect("s", python(), args({"--hang-initialize"}), json::object());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "failed to initialize MCP server s: no answer within 400 ms");
  EXPECT_TRUE(hasty->connections()->empty());
  EXPECT_TRUE(no_children_left());

  auto manager = make_mcp_manager(quick_limits());
  const std::pair<std::string, std::string> cases[] = {
      {"--exit-initialize", "failed to initialize MCP server s: the server exited with status 3"},
      {"--error-initialize", "failed to initialize MCP server s: the server answered error -32600: go away"},
  };
  for (const auto& [option, error] : cases) {
    auto r = manager->connect("s", python(), args({option}), json::object());
    ASSERT_FALSE(r) << option;
    EXPECT_EQ(r.error(), error);
    EXPECT_TRUE(manager->connections()->empty());
    EXPECT_TRUE(no_children_left()) << option;
  }
  auto old = manager->connect("s", python(), args({"--revision", "2099-01-01"}), json::object());
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(),
            "failed to initialize MCP server s: the server chose protocol revision 2099-01-01, which this client "
            "does not speak");
  EXPECT_TRUE(manager->connect("s", python(), args({"--revision", "2025-06-18"}), json::object()));
}

TEST_F(FakeServer, StartAndListingFailures) {
  auto limits = quick_limits();
  limits.list_page = 300ms;
  auto manager = make_mcp_manager(limits);
  auto missing = manager->connect("nope", "tolm-no-such-server", {}, json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to start MCP server nope: No such file or directory (os error 2)");

  auto hung = manager->connect("slow", python(), args({"--hang-list"}), json::object());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error(), "failed to list MCP tools for slow: no answer within 300 ms");
  EXPECT_TRUE(manager->connections()->empty());
  // The request that timed out was cancelled.
  auto last = received().back();
  EXPECT_EQ(last["method"], "notifications/cancelled");
  EXPECT_EQ(last["params"]["reason"], "timed out");
}

// A server that let a call run out is ended with it: the next call starts the server afresh instead of
// waiting on the stuck one for the whole limit again.
TEST_F(FakeServer, ACallThatTimesOutEndsTheServerAndTheNextCallStartsItAfresh) {
  auto limits = quick_limits();
  limits.call = 1000ms;  // the echo after it must answer within this on a loaded machine too
  auto manager = make_mcp_manager(limits);
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  pid_t stuck = server_pid();
  auto r = manager->call_tool("mcp__fake__hang", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP tool mcp__fake__hang failed: no answer within 1 s");
  // The request was cancelled, then the server was ended.
  json cancel;
  for (const auto& m : received())
    if (m.value("method", "") == "notifications/cancelled") cancel = m;
  ASSERT_FALSE(cancel.is_null());
  EXPECT_TRUE(process_gone(stuck));
  EXPECT_EQ(manager->connections()->size(), 1u);  // still listed, with its tools

  EXPECT_EQ(manager->call_tool("mcp__fake__echo", json{{"text", "x"}}), "x");
  std::vector<pid_t> pids;
  for (const auto& m : received())
    if (m.contains("pid")) pids.push_back(m["pid"].get<pid_t>());
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_EQ(pids[0], stuck);
  EXPECT_TRUE(manager->disconnect("fake"));
  EXPECT_TRUE(no_children_left());
}

// A line without end would be buffered without end: past the bound the server is disconnected.
TEST_F(FakeServer, AMessageLineLongerThanTheBoundDisconnectsTheServer) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  pid_t flooding = server_pid();
  auto r = manager->call_tool("mcp__fake__flood", json{{"bytes", (16 << 20) + 65536}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "MCP tool mcp__fake__flood failed: the server sent a message line longer than 16 MiB; it was disconnected");
  EXPECT_TRUE(process_gone(flooding));  // killed and reaped
  EXPECT_EQ(manager->call_tool("mcp__fake__echo", json{{"text", "again"}}), "again");
}

// A result larger than what the built-in tools pass on is cut in the middle, saying how much is missing.
TEST_F(FakeServer, AHugeResultIsCutWithAMarker) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  const std::size_t size = 2u << 20;
  auto text = manager->call_tool("mcp__fake__big", json{{"bytes", size}});
  ASSERT_TRUE(text) << text.error();
  EXPECT_LT(text->size(), kMcpResultLimit + 100);
  EXPECT_TRUE(text->starts_with("xxxx"));
  EXPECT_TRUE(text->ends_with("xxEND"));
  const std::string marker = fmt::format("\n\n... [{} bytes omitted] ...\n\n", size - kMcpResultLimit);
  EXPECT_NE(text->find(marker), std::string::npos);
  EXPECT_EQ(text->size(), kMcpResultLimit + marker.size());
  // A result within the bound comes whole.
  EXPECT_EQ(manager->call_tool("mcp__fake__big", json{{"bytes", kMcpResultLimit}})->size(), kMcpResultLimit);
}

TEST(ToolResultCap, CutsOnCharacterBoundaries) {
  // "é" is two bytes: a cut through one moves to the character's edge on both sides.
  std::string text = "a\xc3\xa9" + std::string(10, 'b') + "\xc3\xa9z";
  std::string cut = cap_tool_result(text, 4);
  EXPECT_EQ(cut, "a\n\n... [14 bytes omitted] ...\n\nz") << cut;
  EXPECT_EQ(cap_tool_result(text, text.size()), text);
}

// A request larger than the pipe can hold, to a server that no longer reads, ends at the call's limit.
TEST_F(FakeServer, AServerThatStopsReadingCannotBlockAWrite) {
  auto limits = quick_limits();
  limits.call = 500ms;
  auto manager = make_mcp_manager(limits);
  ASSERT_TRUE(manager->connect("deaf", python(), args({"--deaf"}), json::object()));
  auto r = manager->call_tool("mcp__deaf__echo", json{{"text", std::string(4 << 20, 'x')}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP tool mcp__deaf__echo failed: the server stopped reading its input");
  // Half a message is on the pipe: that connection takes no more requests, and the next call starts the
  // server afresh (which goes deaf again after listing, so the call runs out).
  auto next = manager->call_tool("mcp__deaf__echo", json{{"text", "x"}});
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "MCP tool mcp__deaf__echo failed: no answer within 500 ms");
  EXPECT_TRUE(manager->disconnect("deaf"));
  EXPECT_TRUE(no_children_left());
}

TEST_F(FakeServer, AServerThatDiesMidCallIsReportedAndTolmGoesOn) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  auto r = manager->call_tool("mcp__fake__die", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP tool mcp__fake__die failed: the server exited with status 7");
  // It stays listed; the next call starts it afresh.
  pid_t pid = server_pid();
  EXPECT_EQ(manager->connections()->size(), 1u);
  EXPECT_EQ(manager->call_tool("mcp__fake__echo", json{{"text", "x"}}), "x");
  EXPECT_TRUE(process_gone(pid));  // reaped, not left a zombie
  EXPECT_TRUE(manager->disconnect("fake"));
  EXPECT_TRUE(no_children_left());
  EXPECT_TRUE(manager->connections()->empty());
}

// A server that ends while nobody calls it is reaped when its output closes, not at the next call.
TEST_F(FakeServer, AnIdleServerThatEndsIsReapedAtOnce) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  ASSERT_EQ(::kill(server_pid(), SIGTERM), 0);
  EXPECT_TRUE(test::wait_until(no_children_left));
  EXPECT_EQ(manager->call_tool("mcp__fake__echo", json{{"text", "x"}}), "x");  // started afresh
  EXPECT_TRUE(manager->disconnect("fake"));
  EXPECT_TRUE(no_children_left());
}

TEST_F(FakeServer, AServerThatIgnoresItsInputClosingAndTerminationIsKilled) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("stubborn", python(), args({"--stubborn"}), json::object()));
  pid_t pid = server_pid();
  EXPECT_TRUE(manager->disconnect("stubborn"));
  EXPECT_TRUE(process_gone(pid));
  EXPECT_TRUE(no_children_left());
}

TEST_F(FakeServer, ReconnectingEndsTheOldServerFirstAndAFailureLeavesTheNameFree) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  pid_t first = server_pid();
  std::filesystem::remove(log_);
  auto r = manager->connect("fake", python(), args({"--error-initialize"}), json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(process_gone(first));
  EXPECT_TRUE(manager->connections()->empty());
}

TEST_F(FakeServer, ServerWithNoToolsConnectsWithCountZero) {
  auto manager = make_mcp_manager(quick_limits());
  EXPECT_EQ(manager->connect("empty", python(), args({"--no-tools"}), json::object()), 0u);
  EXPECT_TRUE(manager->connections()->at(0).tools.empty());
}

// A keeper killed on its own (as the out-of-memory killer may) takes its server with it: the call in
// flight fails at once with the server's end, and the next call starts the server afresh.
TEST_F(FakeServer, AKilledKeeperEndsTheServerAndTheCallInFlight) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("fake", python(), args({}), json::object()));
  const pid_t server = server_pid();
  auto marker = dir_ / "call-arrived";
  auto pending = std::async(std::launch::async, [&] {
    return manager->call_tool("mcp__fake__hang", json{{"marker", marker.string()}});
  });
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(marker); }));
  // The server's parent is its keeper ("pid (name) state ppid ...").
  std::string stat = test::read_all("/proc/" + std::to_string(server) + "/stat");
  const pid_t keeper = std::stoi(stat.substr(stat.rfind(')') + 4));
  ASSERT_EQ(::kill(keeper, SIGKILL), 0);

  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP tool mcp__fake__hang failed: the server was ended by signal 9");
  EXPECT_TRUE(process_gone(server));
  EXPECT_EQ(manager->call_tool("mcp__fake__echo", json{{"text", "again"}}), "again");
  std::vector<pid_t> pids;
  for (const auto& m : received())
    if (m.contains("pid")) pids.push_back(m["pid"].get<pid_t>());
  EXPECT_EQ(pids.size(), 2u);  // a second server answered
  EXPECT_TRUE(manager->disconnect("fake"));
  EXPECT_TRUE(no_children_left());
}

// A tool call in progress holds no lock: listing, other calls and connects go on meanwhile.
TEST_F(FakeServer, ASlowCallBlocksNoOtherCaller) {
  auto manager = make_mcp_manager(quick_limits());
  ASSERT_TRUE(manager->connect("slow", python(), args({}), json::object()));
  auto marker = dir_ / "call-arrived";
  auto pending = std::async(std::launch::async, [&] {
    return manager->call_tool("mcp__slow__hang", json{{"marker", marker.string()}});
  });
  for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::exists(marker));

  auto other = std::async(std::launch::async, [&] {
    test::TempDir other_dir;
    std::vector<std::string> other_args{fake_server().string(), (other_dir / "log").string()};
    auto connected = manager->connect("other", python(), other_args, json::object());
    auto listed = manager->connections();
    auto echoed = manager->call_tool("mcp__other__echo", json{{"text", "meanwhile"}});
    return connected && listed && listed->size() == 2 && echoed == "meanwhile";
  });
  // Guard only: a held lock would keep these waiting until the slow call's 10 s limit.
  ASSERT_EQ(other.wait_for(8s), std::future_status::ready);
  EXPECT_TRUE(other.get());
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);

  // Disconnecting ends the server under the waiting call, which fails instead of waiting on.
  EXPECT_TRUE(manager->disconnect("slow"));
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP tool mcp__slow__hang failed: the connection was closed");
}

}  // namespace
