// Servers from the configuration, the listing and the summary, against the scripted server.
#include "tolm/mcp/mcp_servers.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <sstream>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "test_support.hpp"

using namespace tolm;
using test::wait_until;
using namespace std::chrono_literals;

namespace {

std::string fake_server() { return (test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string(); }
// The absolute path is preferred; the bare name needs a search of PATH when the server is started.
std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Each step that waits for an answer gets ten seconds, so a slow machine does not fail a test,
// while closing gets only 300 ms.
McpLimits quick_limits() {
  return McpLimits{.initialize = 10'000ms, .list_page = 10'000ms, .call = 10'000ms, .close_grace = 300ms};
}

class Servers : public ::testing::Test {
 protected:
  // An "mcp_servers" entry that starts the scripted server with its own log.
  json entry(const std::string& log, std::initializer_list<std::string> options = {}) {
    // The script comes first, its log path second and the options last;
    // ArgumentsAreTheTextItemsOnly picks args[0] and args[1] by this order.
    json args = json::array({fake_server(), (dir_ / log).string()});
    for (const auto& o : options) args.push_back(o);
    return json{{"command", python()}, {"args", args}, {"auto_connect", true}};
  }
  // Takes any JSON value, not only an object, so that a test can also put a wrongly shaped value
  // under the key.
  AppConfig config_with(json servers) {
    AppConfig config;
    config.extra["mcp_servers"] = std::move(servers);
    return config;
  }
  std::vector<std::string> names(McpManager& manager) {
    std::vector<std::string> out;
    auto rows = list_connected_mcp_servers(manager);
    // EXPECT is used because ASSERT can only stand in a function returning void. A failed listing
    // is therefore recorded as a failure and gives an empty vector, and the check below guards the
    // dereference.
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& row : *rows) out.push_back(row.name);
    return out;
  }

  // Members are destroyed in reverse order, so the manager goes before the directory that holds
  // the logs of its servers. Keep this order of declaration.
  test::TempDir dir_;
  std::unique_ptr<McpManager> manager_ = make_mcp_manager(quick_limits());
};

// A missing key, an array and a string are all accepted as "no servers" and are not errors. The
// array holds an entry that would connect inside an object, so it is the container's shape that is
// tested.
TEST_F(Servers, NothingToSyncWithoutAnObjectOfServers) {
  AppConfig none;
  EXPECT_TRUE(sync_mcp_servers_from_config(*manager_, none));
  EXPECT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(json::array({entry("x")}))));
  EXPECT_TRUE(sync_mcp_servers_from_config(*manager_, config_with("servers")));
  EXPECT_TRUE(names(*manager_).empty());
}

// Apart from the plain string at the end, each rejected entry starts out connectable and gets one
// change, so its absence shows that this one property decides. Only the JSON value true marks an
// entry: "true" and 1 do not. Skipped entries do not make the sync fail.
TEST_F(Servers, OnlyEntriesMarkedWithTrueAndACommandAreConnected) {
  json servers = json::object();
  servers["marked"] = entry("marked");
  servers["text-true"] = entry("t");
  servers["text-true"]["auto_connect"] = "true";
  servers["one"] = entry("o");
  servers["one"]["auto_connect"] = 1;
  servers["unmarked"] = entry("u");
  servers["unmarked"].erase("auto_connect");
  servers["no-command"] = entry("n");
  servers["no-command"].erase("command");
  servers["number-command"] = entry("c");
  servers["number-command"]["command"] = 5;
  servers["not-an-object"] = "python3";
  EXPECT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(servers)));
  EXPECT_EQ(names(*manager_), std::vector<std::string>{"marked"});
}

TEST_F(Servers, ArgumentsAreTheTextItemsOnly) {
  json servers = {{"mixed", entry("mixed")}};
  auto& args = servers["mixed"]["args"];
  // The right side copies args[0] and args[1] into a new array before the assignment replaces the
  // old one. The 5 and the null must be dropped, not turned into text, or the script would get its
  // log path in the wrong position.
  args = json::array({args[0], 5, args[1], nullptr});
  EXPECT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(servers)));
  auto rows = list_connected_mcp_servers(*manager_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).args, (std::vector<std::string>{fake_server(), (dir_ / "mixed").string()}));
  EXPECT_EQ(rows->at(0).command, python());
  // Nine is the number of tools the scripted server lists when started without options, so adding
  // a tool to the script changes this number.
  EXPECT_EQ(rows->at(0).tool_count, 9u);
  // A nested array is dropped as a whole; its "c" is not lifted into the list.
  EXPECT_EQ(collect_string_items(json::array({"a", 1, "b", true, json::array({"c"})})),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_string_items(json::array()).empty());
}

// The presence of "env" decides, not its usefulness: in the "env-text" row it is a string, and the
// variable stays unset although "env_vars" has a value for it.
TEST_F(Servers, EnvironmentComesFromEnvOrElseEnvVars) {
  struct Case {
    const char* name;
    json env;      // the value under "env", null for no key at all
    json env_vars;  // likewise for "env_vars"
    const char* seen;
  };
  const Case cases[] = {
      {"env", json{{"TOLM_MCP_X", "from env"}, {"TOLM_MCP_N", 2}}, json{{"TOLM_MCP_X", "from env_vars"}}, "from env"},
      {"env-vars", nullptr, json{{"TOLM_MCP_X", "from env_vars"}}, "from env_vars"},
      {"env-text", "TOLM_MCP_X=1", json{{"TOLM_MCP_X", "from env_vars"}}, "<unset>"},
      {"neither", nullptr, nullptr, "<unset>"},
  };
  json servers = json::object();
  for (const auto& c : cases) {
    json e = entry(c.name);
    // A null in the table leaves the key out altogether, so these rows test an absent key and not
    // a JSON null.
    if (!c.env.is_null()) e["env"] = c.env;
    if (!c.env_vars.is_null()) e["env_vars"] = c.env_vars;
    servers[c.name] = e;
  }
  ASSERT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(servers)));
  for (const auto& c : cases) {
    auto seen = manager_->call_tool(mcp_tool_name(c.name, "getenv"), json{{"name", "TOLM_MCP_X"}});
    EXPECT_EQ(seen, c.seen) << c.name;
    // Only the first row sets this variable, and it does so with the number 2. Seeing it unset
    // there shows that values which are not text are not passed on.
    EXPECT_EQ(manager_->call_tool(mcp_tool_name(c.name, "getenv"), json{{"name", "TOLM_MCP_N"}}), "<unset>");
  }
}

// One broken entry is reported but keeps neither earlier nor later entries from connecting.
TEST_F(Servers, AFailingEntryIsReportedAndTheOthersStillConnect) {
  json servers = {{"a", entry("a")}, {"b", entry("b")}, {"c", entry("c")}};
  // The name b lies between a and c in key order: a shows that an earlier connection is kept, c
  // that the sync goes on after the failure.
  servers["b"]["command"] = "tolm-no-such-server";
  auto synced = sync_mcp_servers_from_config(*manager_, config_with(servers));
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), "failed to start MCP server b: No such file or directory (os error 2)");
  EXPECT_EQ(names(*manager_), (std::vector<std::string>{"a", "c"}));
}

// The pids the scripted server logged, one per start.
std::vector<pid_t> started_pids(const std::filesystem::path& log) {
  std::vector<pid_t> pids;
  std::istringstream in(test::read_all(log));
  // Each line is parsed on its own, and a line that is not JSON or has no "pid" is passed over, so
  // other log records do not disturb the count.
  for (std::string line; std::getline(in, line);)
    if (auto m = parse_json(line); m && m->contains("pid")) pids.push_back((*m)["pid"].get<pid_t>());
  return pids;
}

// Signal 0 delivers nothing and only tests whether the process exists. ESRCH is checked because
// kill also fails with EPERM for a process that does exist. A child that has ended but has not
// been waited for still exists, so this also requires it to have been reaped.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A sync (every listing runs one) leaves a live server of an unchanged entry alone, with the call it is
// serving; only a changed entry is restarted.
TEST_F(Servers, ASyncKeepsALiveServerAndItsCallAndRestartsOnlyAChangedEntry) {
  json servers = {{"a", entry("a")}};
  ASSERT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(servers)));
  auto marker = dir_ / "call-arrived";
  // The call blocks until its connection ends, so it needs its own thread while the test goes on
  // syncing.
  auto pending = std::async(std::launch::async, [&] {
    return manager_->call_tool("mcp__a__hang", json{{"marker", marker.string()}});
  });
  // The marker shows that the call has reached the server. Without this wait the next sync could
  // run before there is a call to disturb.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));

  ASSERT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(servers)));
  auto pids = started_pids(dir_ / "a");
  // One logged pid after two syncs means that the second one did not start the server again.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(::kill(pids[0], 0), 0);
  // Asking with a zero wait only polls. It can answer timeout because the task was launched with
  // std::launch::async; a deferred task would answer deferred.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout);  // still waiting for its answer

  // The command and arguments stay the same, so a difference in the environment alone must count
  // as a changed entry.
  servers["a"]["env"] = json{{"TOLM_MCP_X", "changed"}};
  ASSERT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(servers)));
  pids = started_pids(dir_ / "a");
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(gone(pids[0]));
  // This returns because the restart closed the old connection. The call ends with an error and is
  // not sent again to the new server.
  auto ended = pending.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "MCP tool mcp__a__hang failed: the connection was closed");
  EXPECT_EQ(manager_->call_tool("mcp__a__getenv", json{{"name", "TOLM_MCP_X"}}), "changed");
  EXPECT_EQ(names(*manager_), std::vector<std::string>{"a"});
}

// At the program's start the servers connect in the background: readers do not wait for them, and a
// listing afterwards starts nothing more (the failed one answers its error, its retries are the
// manager's).
TEST_F(Servers, ServersStartedInTheBackgroundJoinTheTableWhenReady) {
  json servers = {{"a", entry("a")}, {"b", entry("b")}};
  servers["b"]["command"] = "tolm-no-such-server";
  // The entries have to be in the file first: with McpEntryCheck::config_file an entry is launched
  // only if the file still has it in the same form.
  ASSERT_TRUE(save_config(config_with(servers)));
  start_mcp_servers_from_config(*manager_, config_with(servers), McpEntryCheck::config_file);
  ASSERT_TRUE(wait_until([&] { return names(*manager_) == std::vector<std::string>{"a"}; }));
  // That a is listed says nothing about b, so the failure is waited for separately.
  ASSERT_TRUE(wait_until([&] { return manager_->failures().size() == 1u; }));
  const std::string error = "failed to start MCP server b: No such file or directory (os error 2)";
  EXPECT_EQ(manager_->failures(), (std::vector<McpFailureView>{{"b", error}}));
  EXPECT_EQ(manager_->call_tool("mcp__a__echo", json{{"text", "ready"}}), "ready");
  EXPECT_EQ(sync_mcp_servers_from_config(*manager_, config_with(servers), McpEntryCheck::config_file),
            Status(fail(error)));
  // Still one start after the background launch, the call and the second sync.
  EXPECT_EQ(started_pids(dir_ / "a").size(), 1u);
}

// A checked sync that waits on a silent server starts nothing removed meanwhile and starts a changed
// entry as the file has it now, never as it was when the sync began.
TEST_F(Servers, ACheckedSyncFollowsTheFileNotItsSnapshot) {
  McpLimits patient = quick_limits();
  // With the usual ten seconds the silent server could time out while the file is being changed.
  // The long limit makes the disconnect below the event that ends the wait.
  patient.initialize = 600'000ms;
  auto manager = make_mcp_manager(patient);
  // The server a is reached first and never answers initialize, which holds the sync there while b
  // and c are still to come.
  json servers = {{"a", entry("a", {"--hang-initialize"})}, {"b", entry("b")}, {"c", entry("c")}};
  const AppConfig snapshot = config_with(servers);
  ASSERT_TRUE(save_config(snapshot));
  auto sync = std::async(std::launch::async,
                         [&] { return sync_mcp_servers_from_config(*manager, snapshot, McpEntryCheck::config_file); });
  // Waiting for the request in the log makes sure the sync is already working from its snapshot
  // when the file changes.
  ASSERT_TRUE(wait_until([&] {
    return std::filesystem::exists(dir_ / "a") && test::read_all(dir_ / "a").find("initialize") != std::string::npos;
  }));
  // Both changes must be in the file before a is released, since the sync goes on to b and c right
  // after that.
  ASSERT_TRUE(update_config([](AppConfig& config) -> Status {
    config.extra["mcp_servers"].erase("b");
    config.extra["mcp_servers"]["c"]["env"] = json{{"TOLM_MCP_X", "changed"}};
    return {};
  }));
  // The entry leaves the file before its connection is closed, so the file no longer lists a when
  // the sync stops waiting for it.
  ASSERT_TRUE(update_config([](AppConfig& config) -> Status {
    config.extra["mcp_servers"].erase("a");
    return {};
  }));
  ASSERT_TRUE(manager->disconnect("a"));  // as the removal does after changing the file
  EXPECT_FALSE(sync.get());
  // The scripted server writes its log when it starts, so a missing log shows that b was never
  // launched.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "b"));
  EXPECT_TRUE(names(*manager).empty());  // c's snapshot launch was refused
  // Launches called off because the file changed are not kept as failures.
  EXPECT_TRUE(manager->failures().empty());

  // The next sync of the file as it is connects c with its new environment.
  auto now = load_config();
  ASSERT_TRUE(now);
  ASSERT_TRUE(sync_mcp_servers_from_config(*manager, *now, McpEntryCheck::config_file));
  EXPECT_EQ(manager->call_tool("mcp__c__getenv", json{{"name", "TOLM_MCP_X"}}), "changed");
  // One start in total: c ran only with the new environment and never as the snapshot had it.
  EXPECT_EQ(started_pids(dir_ / "c").size(), 1u);
}

TEST_F(Servers, ListingAndSummaryAreInNameOrder) {
  // The first description is 60 + 1 + 39 = 100 characters but 101 bytes, because é takes two bytes
  // in UTF-8. A cut that counted bytes would keep one y fewer than the expected 19.
  json tools = json::array({
      {{"name", "long"}, {"description", std::string(60, 'x') + "\xc3\xa9" + std::string(39, 'y')},
       {"inputSchema", {{"type", "object"}}}},
      {{"name", "multi"}, {"description", "line one\nline two"}, {"inputSchema", {{"type", "object"}}}},
      {{"name", "bare"}, {"inputSchema", {{"type", "object"}}}},
      {{"name", "blank"}, {"description", ""}, {"inputSchema", {{"type", "object"}}}},
  });
  test::write_all(dir_ / "tools.json", dump_compact(tools));
  // The entries are written with b first to show that the listing does not follow the order of
  // writing.
  json servers = {{"b", entry("b", {"--tools-file", (dir_ / "tools.json").string()})},
                  {"a", entry("a", {"--no-tools"})}};
  ASSERT_TRUE(sync_mcp_servers_from_config(*manager_, config_with(servers)));

  auto rows = list_connected_mcp_servers(*manager_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->at(0).name, "a");
  EXPECT_EQ(rows->at(0).tool_count, 0u);
  EXPECT_EQ(rows->at(1).name, "b");
  EXPECT_EQ(rows->at(1).tool_count, 4u);

  // The 100-character description keeps its first 80 characters (é counts as one).
  std::string cut = std::string(60, 'x') + "\xc3\xa9" + std::string(19, 'y');
  // Servers are sorted by name, but tools keep the order in which their server lists them. Line
  // breaks in a description are kept. A missing description is replaced by "no description", while
  // an empty one stays empty, so the text ends in a space with no line break after it.
  EXPECT_EQ(connected_mcp_summary(*manager_),
            "- **a**: no tools\n"
            "- **b**: long, multi, bare, blank\n"
            "  - `mcp__b__long`: " + cut + "\n"
            "  - `mcp__b__multi`: line one\nline two\n"
            "  - `mcp__b__bare`: no description\n"
            "  - `mcp__b__blank`: ");
}

// With no servers there is no heading or placeholder, so a caller can test the summary for
// emptiness.
TEST_F(Servers, SummaryOfNothingIsEmpty) {
  EXPECT_EQ(connected_mcp_summary(*manager_), "");
  auto rows = list_connected_mcp_servers(*manager_);
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
}

// Called without a manager, the free functions share one for the whole process, unlike the
// fixture's own. The test needs it to be empty at the start and disconnects its server again at
// the end, so that other tests in the process do not see it.
TEST_F(Servers, TheProcessWideManagerServesTheFreeFunctions) {
  EXPECT_EQ(connected_mcp_summary(), "");
  auto count = connect_mcp_server("global", python(), {fake_server(), (dir_ / "g").string()}, json::object());
  ASSERT_TRUE(count) << count.error();
  auto rows = list_connected_mcp_servers();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).name, "global");
  // Only the beginning is compared, which leaves the rest of the script's tool list free to
  // change.
  EXPECT_TRUE(connected_mcp_summary().starts_with("- **global**: echo, hang"));
  auto manager = mcp_manager();
  ASSERT_TRUE(manager);
  EXPECT_EQ((*manager)->call_tool("mcp__global__echo", json{{"text", "hi"}}), "hi");
  EXPECT_TRUE(disconnect_mcp_server("global"));
  EXPECT_TRUE(list_connected_mcp_servers()->empty());
  EXPECT_TRUE(disconnect_mcp_server("global"));
}

}  // namespace
