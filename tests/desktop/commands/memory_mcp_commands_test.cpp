// The project-memory and MCP-server commands through the dispatcher, in a temporary HOME, against the
// real memory files and real MCP servers from npm (tests/node_modules).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "../command_harness.hpp"
#include "commands/active_project.hpp"
#include "commands/mcp_startup.hpp"
#include "fake_ollama.hpp"
#include "test_support.hpp"
#include "tolm/config/config.hpp"
#include "tolm/mcp/mcp_manager.hpp"
#include "tolm/mcp/mcp_servers.hpp"
#include "tolm/tools/memory.hpp"

using namespace tolm;
using tolm::test::CommandHarness;
namespace fs = std::filesystem;

namespace {

// Worked out at each call, so it follows the home folder of the test that is running.
fs::path config_file() { return test::home() / ".tolm" / "config.json"; }

// A missing script is reported with EXPECT because ASSERT returns without a value and cannot be
// used in a function that returns one. The path is returned in either case.
std::string memory_server_script() {
  auto path = test::source_dir() / "tests/node_modules/@modelcontextprotocol/server-memory/dist/index.js";
  EXPECT_TRUE(fs::exists(path)) << path << " is missing: run scripts/install-deps";
  return path.string();
}

// Writes "mcp_servers" as given, keeping the rest of the configuration.
void configure_servers(const json& servers) {
  // Without a file load_config answers the defaults, so this also creates the configuration in a
  // new home. A failed ASSERT leaves this helper but not the test that called it.
  auto config = load_config();
  ASSERT_TRUE(config) << config.error();
  config->extra["mcp_servers"] = servers;
  ASSERT_TRUE(save_config(*config));
}

// Gives null when the key is absent or the configuration cannot be loaded; the second case is also
// reported as a failure.
json configured_servers() {
  auto config = load_config();
  EXPECT_TRUE(config) << config.error();
  return config ? config->extra.value("mcp_servers", json()) : json();
}

// The MCP manager lives for the whole process: whatever a test connected is closed when it ends.
class McpCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    // The order matters. A retry of a failed server or a connect still under way can end in a
    // connected server, so those are stopped after the first round and the connected list is
    // emptied once more at the end.
    auto connected = list_connected_mcp_servers();
    ASSERT_TRUE(connected) << connected.error();
    for (const auto& server : *connected) EXPECT_TRUE(disconnect_mcp_server(server.name));
    for (const auto& failed : failed_mcp_servers()) EXPECT_TRUE(disconnect_mcp_server(failed.name));  // its retries
    // Connects a listing started in the background: cancelled, and waited for until none is left.
    EXPECT_TRUE(test::wait_until([] {
      for (const auto& name : connecting_mcp_servers()) (void)disconnect_mcp_server(name);
      return connecting_mcp_servers().empty();
    }));
    connected = list_connected_mcp_servers();  // what such a connect installed before it was cancelled
    ASSERT_TRUE(connected) << connected.error();
    for (const auto& server : *connected) EXPECT_TRUE(disconnect_mcp_server(server.name));
  }
  // Lists until `done` holds for the rows (a listing starts connects in the background and answers at once).
  Result<ordered_json> list_until(const std::function<bool(const ordered_json&)>& done) {
    // Begins as a failure so that there is a result before the first listing. When the wait runs
    // out, the message below shows the last rows or the last error.
    Result<ordered_json> rows = fail(std::string("not listed"));
    bool reached = test::wait_until([&] {
      rows = h.call("list_mcp_servers");
      // A listing that fails counts as not there yet and is tried again; `done` is called with
      // real rows only.
      return rows && done(*rows);
    });
    EXPECT_TRUE(reached) << (rows ? rows->dump() : rows.error());
    // The last answer is returned even when the condition was not met, so callers still check it
    // before they read rows.
    return rows;
  }
  CommandHarness h;
};

// The commands called through this take their whole record under the one argument "input"; the
// record may be an object or the array form.
ordered_json input(ordered_json record) { return ordered_json{{"input", std::move(record)}}; }

// Date, hour and minute without seconds. It is used with regex_match, so the heading may hold
// nothing else.
const std::regex kHeading(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})");

}  // namespace

// ---- project memory ----

TEST(ProjectMemory, ListsNothingForAProjectWithoutObservations) {
  test::TempDir project;
  CommandHarness h;
  EXPECT_EQ(h.text("list_project_memory", ordered_json{{"project_path", project.path().string()}}), "ok:[]");
  // A null path and a missing argument mean the same: the agent's working directory, which has no
  // observations here either.
  EXPECT_EQ(h.text("list_project_memory", R"({"project_path":null})"), "ok:[]");
  EXPECT_EQ(h.text("list_project_memory"), "ok:[]");
}

TEST(ProjectMemory, SavedObservationsAreListedInOrderWithTheirHeadings) {
  test::TempDir project;
  std::string dir = project.path().string();
  CommandHarness h;
  // The harness answers "ok:" followed by the value as JSON, hence the quotes inside the expected
  // text. The spaces around the observation are trimmed before it is stored, as the listing below
  // shows.
  EXPECT_EQ(h.text("save_observation", input({{"text", "  uses tabs  "}, {"project_path", dir}})),
            "ok:\"Saved observation (" + project_memory_dir_name(dir) + ")\"");
  // The array form: [text, scope, project_path].
  EXPECT_TRUE(h.call("save_observation", input(ordered_json::array({"tests run with ctest", nullptr, dir}))));

  auto rows = h.call("list_project_memory", ordered_json{{"project_path", dir}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["text"], "uses tabs");
  EXPECT_EQ((*rows)[1]["text"], "tests run with ctest");
  for (const auto& row : *rows) {
    // This works because ordered_json keeps the order in which the keys were added; a sorting json
    // type would hide a change of the order.
    EXPECT_EQ(row.begin().key(), "heading");  // field order: heading, text
    EXPECT_TRUE(std::regex_match(row["heading"].get<std::string>(), kHeading)) << row;
  }
}

TEST(ProjectMemory, TheScopeChoosesTheGlobalOrTheProjectFile) {
  struct Case {
    ordered_json scope;  // null: left out
    bool global;
  };
  // Just the exact word "global" selects the global file. A different case, an unknown word and a
  // scope left out fall back to the project, without an error.
  const Case cases[] = {{nullptr, false}, {"project", false}, {"global", true}, {"Global", false}, {"team", false}};
  for (const auto& c : cases) {
    test::TempDir project;
    std::string dir = project.path().string();
    // The rows share one home folder, so the files of the row before are removed. Otherwise the
    // existence checks below could see a file that this row did not write.
    fs::remove_all(test::home() / ".tolm" / "observations");
    ordered_json record = {{"text", "note"}, {"project_path", dir}};
    if (!c.scope.is_null()) record["scope"] = c.scope;
    CommandHarness h;
    auto saved = h.call("save_observation", input(record));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(fs::exists(global_observations_path()), c.global) << c.scope;
    EXPECT_EQ(fs::exists(project_observations_path(dir)), !c.global) << c.scope;
    EXPECT_EQ(*saved, c.global ? "Saved observation (global)"
                               : "Saved observation (" + project_memory_dir_name(dir) + ")");
  }
}

TEST(ProjectMemory, WithoutAProjectPathTheAgentWorkingDirectoryIsUsed) {
  test::TempDir project;
  // Resolved first because a temporary folder can lie behind a symbolic link. The test compares
  // the path with agent_cwd() and then looks the memory up by it, and the memory goes by the
  // path's spelling.
  fs::path root = fs::canonical(project.path());
  ASSERT_TRUE(desktop::set_active_project(root.string()));
  ASSERT_EQ(desktop::agent_cwd(), root);
  CommandHarness h;
  ASSERT_TRUE(h.call("save_observation", input({{"text", "from the active project"}})));
  // Read through the tool's own function with the explicit root, so the test shows where the
  // observation was stored and not just that the command finds it again.
  auto entries = project_memory_entries(root);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].body, "from the active project");

  auto listed = h.call("list_project_memory", R"({"project_path":null})");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["text"], "from the active project");
  // Entries are counted from 1, so this removes the first and here the last one.
  EXPECT_EQ(h.text("forget_project_memory", input({{"index", 1}})), "ok:true");
  EXPECT_EQ(h.text("list_project_memory"), "ok:[]");
}

TEST(ProjectMemory, TheProjectPathIsUsedAsWrittenNotNormalised) {
  test::TempDir project;
  std::string plain = project.path().string();
  // The same folder in another spelling. The memory's place is derived from the text of the path,
  // so what was saved under the plain form is not found under this one.
  std::string dotted = plain + "/.";
  CommandHarness h;
  ASSERT_TRUE(h.call("save_observation", input({{"text", "one"}, {"project_path", plain}})));
  EXPECT_EQ(h.text("list_project_memory", ordered_json{{"project_path", dotted}}), "ok:[]");
}

TEST(ProjectMemory, ForgetRemovesOnlyAnExistingEntry) {
  test::TempDir project;
  std::string dir = project.path().string();
  CommandHarness h;
  for (const char* text : {"first", "second", "third"})
    ASSERT_TRUE(h.call("save_observation", input({{"text", text}, {"project_path", dir}})));
  fs::path file = project_observations_path(dir);
  const std::string before = test::read_all(file);

  struct Case {
    std::uint64_t index;
    std::string answer;
  };
  // With three entries the valid indexes are 1 to 3, so 0 and 4 lie just outside. The third value
  // is the largest 64-bit number: adding one to it gives 0, and a signed type would turn it
  // negative. In each case the answer is false and the file keeps its bytes.
  for (const Case& c : {Case{0, "ok:false"}, Case{4, "ok:false"}, Case{18446744073709551615u, "ok:false"}}) {
    EXPECT_EQ(h.text("forget_project_memory", input({{"index", c.index}, {"project_path", dir}})), c.answer)
        << c.index;
    EXPECT_EQ(test::read_all(file), before) << c.index;
  }

  // The array form: [index, project_path].
  EXPECT_EQ(h.text("forget_project_memory", input(ordered_json::array({1, dir}))), "ok:true");
  auto rows = h.call("list_project_memory", ordered_json{{"project_path", dir}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0]["text"], "second");
  EXPECT_EQ((*rows)[1]["text"], "third");
  // The remaining entries move up after a removal. With "first" gone, index 2 means "third"; after
  // that one entry is left and the same index answers false.
  EXPECT_EQ(h.text("forget_project_memory", input({{"index", 2}, {"project_path", dir}})), "ok:true");
  EXPECT_EQ(h.text("forget_project_memory", input({{"index", 2}, {"project_path", dir}})), "ok:false");
}

TEST(ProjectMemory, ForgetWithoutAnObservationsFileAnswersFalseAndCreatesNothing) {
  test::TempDir project;
  CommandHarness h;
  EXPECT_EQ(h.text("forget_project_memory", input({{"index", 1}, {"project_path", project.path().string()}})),
            "ok:false");
  // Asking to forget something must not leave an empty folder or file behind.
  EXPECT_FALSE(fs::exists(test::home() / ".tolm" / "observations"));
}

TEST(ProjectMemory, MalformedInputsAreRefusedBeforeTheCommandRuns) {
  struct Case {
    std::string command;
    std::string args;
  };
  // Each row breaks one argument: a required field is missing, a text is a number, or an index is
  // negative or written as text. A null project path is accepted elsewhere, but a number is not.
  const Case cases[] = {
      {"save_observation", R"({"input":{"scope":"global"}})"},
      {"save_observation", R"({"input":{"text":5}})"},
      {"save_observation", R"({"input":{"text":"x","project_path":3}})"},
      {"forget_project_memory", R"({"input":{"index":-1}})"},
      {"forget_project_memory", R"({"input":{"index":"1"}})"},
      {"forget_project_memory", R"({"input":{}})"},
      {"list_project_memory", R"({"project_path":7})"},
  };
  CommandHarness h;
  for (const auto& c : cases) {
    auto answer = h.text(c.command, c.args);
    EXPECT_TRUE(answer.starts_with("err:invalid args `")) << c.command << " " << c.args << " -> " << answer;
  }
  // Had a save gone ahead in spite of a bad argument, the folder would exist now.
  EXPECT_FALSE(fs::exists(test::home() / ".tolm" / "observations"));
}

TEST(ProjectMemory, TheToolsFailureTextIsTheCommandsError) {
  test::TempDir project;
  // A file where the observations folder belongs makes the tool's write fail.
  test::write_all(test::home() / ".tolm" / "observations", "not a folder");
  CommandHarness h;
  auto answer = h.text("save_observation", input({{"text", "x"}, {"project_path", project.path().string()}}));
  // The tool reports a failure as a text that begins with "Error: ". The command has to turn that
  // into an error instead of answering it as a success.
  EXPECT_TRUE(answer.starts_with("err:Error: ")) << answer;
  // Reading is more lenient than writing: with a file in the folder's place the listing is empty
  // and not an error.
  EXPECT_EQ(h.text("list_project_memory", ordered_json{{"project_path", project.path().string()}}), "ok:[]");
}

// ---- configuration failures ----

TEST_F(McpCommands, AMalformedConfigurationFailsTheCommandsThatReadIt) {
  test::TempDir project;
  std::string dir = project.path().string();
  test::write_all(config_file(), "{ not json");
  auto loader = load_config();
  ASSERT_FALSE(loader);
  // The expected text is taken from the loader itself, so the commands have to pass its message on
  // without rewording it.
  const std::string refused = "err:" + loader.error();

  struct Case {
    std::string command;
    ordered_json args;
    std::string answer;
  };
  const Case cases[] = {
      {"save_observation", input({{"text", "x"}, {"project_path", dir}}), refused},
      {"list_mcp_servers", ordered_json::object(), refused},
      {"add_mcp_server", input({{"name", "m"}, {"command", "node"}, {"args", {memory_server_script()}}}), refused},
      {"remove_mcp_server", ordered_json{{"name", "m"}}, refused},
      // The memory listing and removal do not read the configuration.
      {"list_project_memory", ordered_json{{"project_path", dir}}, "ok:[]"},
      {"forget_project_memory", input({{"index", 1}, {"project_path", dir}}), "ok:false"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.text(c.command, c.args), c.answer) << c.command;
  // A command that fell back to defaults and saved them would wipe out what the user can still
  // repair by hand. The file must therefore keep its bytes, and the refused observation must not
  // have been written either.
  EXPECT_EQ(test::read_all(config_file()), "{ not json");
  EXPECT_FALSE(fs::exists(project_observations_path(dir)));
  auto connected = list_connected_mcp_servers();
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->empty());  // the add connected nothing
}

// ---- MCP servers ----

TEST_F(McpCommands, ConfiguredEntriesAreListedInKeyOrderAsNotConnected) {
  // Values of the wrong type are read as empty rather than refused: the command 42 becomes "", a
  // text in place of the argument list becomes [], and from zeta's list just the texts "srv" and
  // "--flag" remain. Even an entry that is no object gets a row. No entry has auto_connect, so the
  // listing starts nothing and the rows stay predictable.
  configure_servers(json::parse(R"({
    "zeta": {"command": "uvx", "args": ["srv", 3, true, "--flag", null, {"a": 1}]},
    "alpha": {"command": 42, "args": "not a list", "env": {"K": "V"}},
    "mid": "not an object",
    "beta": {}
  })"));
  EXPECT_EQ(h.text("list_mcp_servers"),
            "ok:["
            R"({"name":"alpha","command":"","args":[],"tool_count":0,"connected":false,"connecting":false,"error":null},)"
            R"({"name":"beta","command":"","args":[],"tool_count":0,"connected":false,"connecting":false,"error":null},)"
            R"({"name":"mid","command":"","args":[],"tool_count":0,"connected":false,"connecting":false,"error":null},)"
            R"({"name":"zeta","command":"uvx","args":["srv","--flag"],"tool_count":0,"connected":false,"connecting":false,"error":null}])");
}

TEST_F(McpCommands, WithoutAServerObjectNothingIsListed) {
  // Values that are no object and an object without entries list alike; the end of the test
  // removes the key altogether.
  for (const char* servers : {"null", "[]", R"("text")", "{}"}) {
    configure_servers(json::parse(servers));
    EXPECT_EQ(h.text("list_mcp_servers"), "ok:[]") << servers;
  }
  auto config = load_config();
  ASSERT_TRUE(config) << config.error();
  config->extra.erase("mcp_servers");
  ASSERT_TRUE(save_config(*config));
  EXPECT_EQ(h.text("list_mcp_servers"), "ok:[]");
}

TEST_F(McpCommands, AServerThatCannotStartStaysSavedAndListsAsNotConnected) {
  // A path inside the temporary home that nobody creates, so the start fails on any machine.
  const std::string missing = (test::home() / "no-such-server").string();
  auto answer = h.text("add_mcp_server", input({{"name", "ghost"}, {"command", missing}, {"args", {"-v", "x y"}}}));
  EXPECT_TRUE(answer.starts_with("err:failed to start MCP server ghost: ")) << answer;
  // The entry is stored although the command failed, so the user can correct it instead of typing
  // it again. auto_connect is added by the command; the input did not have it.
  EXPECT_EQ(configured_servers(),
            json::parse(R"({"ghost":{"command":")" + missing + R"(","args":["-v","x y"],"auto_connect":true}})"));
  // The listing shows the same reason as the failed add. substr(4) cuts off the four characters of
  // "err:" to get at the bare message.
  EXPECT_EQ(h.text("list_mcp_servers"),
            R"(ok:[{"name":"ghost","command":")" + missing + R"(","args":["-v","x y"],"tool_count":0,"connected":false,"connecting":false,)" +
                R"("error":")" + answer.substr(4) + R"("}])");
}

TEST_F(McpCommands, AddReplacesTheEarlierEntryWholeAndKeepsTheOthers) {
  // The old entry has fields that the new one lacks. Merging would keep env and the false
  // auto_connect, so a server added now would inherit old settings; the expected result has
  // neither.
  configure_servers(json::parse(R"({
    "ghost": {"command": "old", "args": ["a"], "env": {"TOKEN": "t"}, "env_vars": {"X": "1"}, "auto_connect": false},
    "other": {"command": "keep", "env": {"K": "V"}}
  })"));
  const std::string missing = (test::home() / "no-such-server").string();
  // The array form: [name, command] with args left out.
  auto answer = h.text("add_mcp_server", input(ordered_json::array({"ghost", missing})));
  EXPECT_TRUE(answer.starts_with("err:failed to start MCP server ghost: ")) << answer;
  EXPECT_EQ(configured_servers(), json::parse(R"({"ghost":{"command":")" + missing +
                                              R"(","args":[],"auto_connect":true},"other":{"command":"keep","env":{"K":"V"}}})"));
}

TEST_F(McpCommands, AddedServerIsConnectedListedFirstAndRemoved) {
  // The names are chosen for the order: sorted by key alone, memory would stand between aaa and
  // zzz. Its place in the first row shows that connected servers come before the others.
  configure_servers(json::parse(R"({"aaa": {"command": "x"}, "zzz": {"command": "y", "args": ["1"]}})"));
  const std::string script = memory_server_script();
  // The command answers after the connect has finished, which is why the next listing can be
  // checked without waiting.
  EXPECT_EQ(h.text("add_mcp_server", input({{"name", "memory"}, {"command", "node"}, {"args", {script}}})), "ok:null");
  EXPECT_EQ(configured_servers()["memory"],
            json::parse(R"({"command":"node","args":[")" + script + R"("],"auto_connect":true})"));

  auto rows = h.call("list_mcp_servers");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u) << *rows;
  const auto& memory = (*rows)[0];
  EXPECT_EQ(memory["name"], "memory");
  EXPECT_EQ(memory["command"], "node");
  EXPECT_EQ(memory["args"], ordered_json::array({script}));
  EXPECT_EQ(memory["connected"], true);
  EXPECT_GT(memory["tool_count"].get<std::size_t>(), 0u);
  EXPECT_EQ((*rows)[1]["name"], "aaa");
  EXPECT_EQ((*rows)[1]["connected"], false);
  EXPECT_EQ((*rows)[2]["name"], "zzz");
  EXPECT_EQ((*rows)[2]["args"], ordered_json::array({"1"}));

  EXPECT_EQ(h.text("remove_mcp_server", ordered_json{{"name", "memory"}}), "ok:null");
  auto connected = list_connected_mcp_servers();
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->empty());
  // The removal takes out one entry and leaves the others as they were, including those that are
  // not connected.
  EXPECT_EQ(configured_servers(), json::parse(R"({"aaa": {"command": "x"}, "zzz": {"command": "y", "args": ["1"]}})"));
  rows = h.call("list_mcp_servers");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 2u) << *rows;
}

TEST_F(McpCommands, ListingConnectsTheAutoConnectEntries) {
  const std::string script = memory_server_script();
  const std::string missing = (test::home() / "no-such-server").string();
  // The three entries differ in how a connect goes: one works, one cannot start, and one has the
  // text "true" where the boolean is needed and so is not started.
  configure_servers(json{{"auto", {{"command", "node"}, {"args", {script}}, {"auto_connect", true}}},
                         {"broken", {{"command", missing}, {"auto_connect", true}}},
                         {"manual", {{"command", "node"}, {"args", {script}}, {"auto_connect", "true"}}}});
  // The broken entry lists as not connected, with the error of its connect.
  auto rows = list_until([](const ordered_json& r) {
    // The row count is tested first because the indexes after it are not checked by the json type.
    // The wait covers both outcomes, since the two connects end independently of each other.
    return r.size() == 3 && r[0]["connected"] == true && r[1]["error"].is_string() && r[1]["connecting"] == false;
  });
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u) << *rows;
  EXPECT_EQ((*rows)[0]["name"], "auto");
  EXPECT_EQ((*rows)[0]["connected"], true);
  EXPECT_EQ((*rows)[1]["name"], "broken");
  EXPECT_EQ((*rows)[1]["command"], missing);
  EXPECT_EQ((*rows)[1]["connected"], false);
  EXPECT_TRUE((*rows)[1]["error"].get<std::string>().starts_with("failed to start MCP server broken: "))
      << (*rows)[1];
  EXPECT_EQ((*rows)[0]["error"], nullptr);
  EXPECT_EQ((*rows)[1]["connecting"], false);
  EXPECT_EQ((*rows)[2]["name"], "manual");
  EXPECT_EQ((*rows)[2]["connected"], false);
  EXPECT_EQ((*rows)[2]["connecting"], false);  // not an auto_connect entry
}

// An added server is connected at once and again at every start of the program, before any listing.
TEST_F(McpCommands, AnAddedServerConnectsAtOnceAndAtEveryStart) {
  const std::string script = memory_server_script();
  ASSERT_EQ(h.text("add_mcp_server", input({{"name", "memory"}, {"command", "node"}, {"args", {script}}})), "ok:null");
  auto connected = list_connected_mcp_servers();
  ASSERT_TRUE(connected) << connected.error();
  ASSERT_EQ(connected->size(), 1u);

  // The program ends (its servers with it) and starts again.
  ASSERT_TRUE(disconnect_mcp_server("memory"));
  desktop::start_configured_mcp_servers();
  // The start call does not wait for the connects, so the result has to be polled. The lambda
  // tests for an error before it reads the size.
  ASSERT_TRUE(test::wait_until([&] {
    connected = list_connected_mcp_servers();
    return connected && connected->size() == 1u;
  }));
  EXPECT_EQ(connected->at(0).name, "memory");
  EXPECT_GT(connected->at(0).tool_count, 0u);
}

// Listing does not restart a live server: a call it is serving goes on.
TEST_F(McpCommands, ListingLeavesALiveServerAndItsCallAlone) {
  test::TempDir dir;
  const auto log = dir / "received.jsonl";
  // Takes the system's interpreter when it is there and otherwise leaves the search to PATH.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string fake = (test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string();
  configure_servers(json{{"fake", {{"command", python}, {"args", {fake, log.string()}}, {"auto_connect", true}}}});
  auto rows = list_until([](const ordered_json& r) { return r.size() == 1 && r[0]["connected"] == true; });
  ASSERT_TRUE(rows) << rows.error();

  auto manager = mcp_manager();
  ASSERT_TRUE(manager);
  const auto marker = dir / "call-arrived";
  // The tool does not return while its server lives, so the call needs a thread of its own.
  auto pending = std::async(std::launch::async, [&] {
    return (*manager)->call_tool("mcp__fake__hang", json{{"marker", marker.string()}});
  });
  // The server creates the marker when the call has reached it. Listing earlier might find no call
  // in progress and the test would pass without showing anything. The limit is 2000 waits of 10
  // ms, about 20 seconds.
  for (int i = 0; i < 2000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));

  rows = h.call("list_mcp_servers");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ((*rows)[0]["connected"], true);
  // A wait of zero seconds just looks at the state; timeout means that the call has not returned.
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still being served
  // One start only: the server logs its pid first.
  std::size_t starts = 0;
  std::istringstream lines(test::read_all(log));
  for (std::string line; std::getline(lines, line);) starts += line.starts_with("{\"pid\"");
  EXPECT_EQ(starts, 1u);

  // Must come before the future is read: the call ends with its server, so asking for its result
  // first would block for good.
  ASSERT_TRUE(disconnect_mcp_server("fake"));
  EXPECT_FALSE(pending.get());  // ended with its server
}

// A server that never answers its initialize: the listing answers at once, its row saying it is
// connecting, while the other servers connect beside it; no turn waits for it (it offers the tools of
// the servers connected now), the user's removal and edit of the others hold, and replacing the
// silent server ends its connect.
TEST_F(McpCommands, ASilentServerIsListedAsConnectingAndHoldsUpNothing) {
  test::TempDir dir;
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string fake = (test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string();
  // Each server logs to a file of its own in the temporary folder, and options for the script
  // follow the log path. The log name is part of the arguments, so another name makes it a
  // different entry.
  auto entry = [&](const std::string& log, std::initializer_list<std::string> options = {}) {
    json args = json::array({fake, (dir / log).string()});
    for (const auto& o : options) args.push_back(o);
    return json{{"command", python}, {"args", args}, {"auto_connect", true}};
  };
  auto started = [&](const std::string& log) {
    // One pid per start of the server, in the order of the starts. A log that does not exist yet
    // gives an empty list, which means not started.
    std::vector<pid_t> pids;
    if (!fs::exists(dir / log)) return pids;
    std::istringstream lines(test::read_all(dir / log));
    for (std::string line; std::getline(lines, line);)
      if (auto m = parse_json(line); m && m->contains("pid")) pids.push_back((*m)["pid"].get<pid_t>());
    return pids;
  };
  // Rows are looked up by name because connected servers move to the front and the positions
  // change while the connects finish. A name without a row gives null, whose fields equal neither
  // true nor false, so a condition on it does not hold.
  auto row = [](const ordered_json& rows, const std::string& name) {
    for (const auto& r : rows)
      if (r["name"] == name) return r;
    return ordered_json();
  };
  configure_servers(json{{"a", entry("a", {"--hang-initialize"})}, {"b", entry("b")}, {"c", entry("c")}});
  // Answered while a cannot have finished. The state of b and c is not checked here, since they
  // may or may not be connected by then.
  auto first = h.call("list_mcp_servers");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 3u) << *first;
  EXPECT_EQ(row(*first, "a")["connected"], false);
  EXPECT_EQ(row(*first, "a")["connecting"], true);
  EXPECT_EQ(row(*first, "a")["error"], nullptr);

  // b and c connect while a still says it is connecting, after its initialize arrived.
  auto rows = list_until([&](const ordered_json& r) {
    return row(r, "b")["connected"] == true && row(r, "c")["connected"] == true;
  });
  ASSERT_TRUE(rows) << rows.error();
  // Waits until a has received its initialize. From then on "connecting" means a running server
  // that keeps silent and not one that is still being launched.
  ASSERT_TRUE(test::wait_until(
      [&] { return fs::exists(dir / "a") && test::read_all(dir / "a").find("\"initialize\"") != std::string::npos; }));
  rows = h.call("list_mcp_servers");
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(row(*rows, "a")["connecting"], true) << *rows;
  EXPECT_EQ(row(*rows, "b")["connecting"], false) << *rows;
  EXPECT_EQ(started("a").size(), 1u);  // the listings started a once

  {
    // The reply is queued before the turn begins, and OLLAMA_HOST points at the fake server just
    // inside this block, so later calls do not depend on it.
    fakes::FakeOllama ollama;
    ollama.push_text("Hello.");
    test::ScopedEnv host("OLLAMA_HOST", ollama.base_url());
    auto turn = h.call("send_message", input(ordered_json::parse(R"({"messages":[{"role":"user","content":"hi"}]})")));
    ASSERT_TRUE(turn) << turn.error();
    EXPECT_EQ((*turn)["message"]["content"], "Hello.");
    ASSERT_EQ(ollama.chat_requests().size(), 1u);
    // The tools are read from the request the model received, so this shows what the turn really
    // offered: b's tools are there, and a's are missing instead of delaying it.
    const std::string offered = dump_compact(ollama.chat_requests()[0].body_json()["tools"]);
    EXPECT_EQ(offered.find("mcp__a__"), std::string::npos);
    EXPECT_NE(offered.find("mcp__b__echo"), std::string::npos);
  }

  EXPECT_EQ(h.text("remove_mcp_server", ordered_json{{"name", "b"}}), "ok:null");
  json changed = entry("c");
  changed["env"] = json{{"TOLM_MCP_X", "changed"}};
  // Written as a whole, so the entries have to agree with the removal above: b is left out, and c
  // gets an environment variable that its running process does not have.
  configure_servers(json{{"a", entry("a", {"--hang-initialize"})}, {"c", changed}});  // edited by hand
  // Taken before the replacement, because the new server logs to a2 and the old pid is then needed
  // to see the first process end.
  const pid_t silent = started("a").at(0);
  // The same name with a server that does answer. The success shows that the add does not wait for
  // the silent connect it replaces.
  EXPECT_EQ(h.text("add_mcp_server", input({{"name", "a"}, {"command", python}, {"args", {fake, (dir / "a2").string()}}})),
            "ok:null");
  // Signal 0 sends nothing and tests whether the process exists. A process that has ended but was
  // not reaped still counts as existing, so this also waits for the reaping.
  EXPECT_TRUE(test::wait_until([&] { return ::kill(silent, 0) != 0; }));

  // The next listings follow the file: b is gone, c is started again as the file has it now.
  rows = list_until([&](const ordered_json& r) {
    // Connected rows alone are not enough: c was connected with its old settings too. Its second
    // logged start shows that the edited entry was taken up, and the empty list that no connect is
    // still running.
    return r.size() == 2 && r[0]["connected"] == true && r[1]["connected"] == true && started("c").size() == 2 &&
           connecting_mcp_servers().empty();
  });
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ((*rows)[0]["name"], "a");
  EXPECT_EQ((*rows)[0]["args"][1], (dir / "a2").string());
  EXPECT_EQ((*rows)[1]["name"], "c");
  auto manager = mcp_manager();
  ASSERT_TRUE(manager);
  // Asks the running server for the variable, so the edited env must have reached the new process
  // and not just the listing.
  EXPECT_EQ((*manager)->call_tool("mcp__c__getenv", json{{"name", "TOLM_MCP_X"}}), "changed");
  EXPECT_EQ(started("b").size(), 1u);
  EXPECT_EQ(started("c").size(), 2u);
}

// A server that failed shows its error at once on the next listing, which does not try it again.
TEST_F(McpCommands, AFailedServerListsItsErrorAtOnceWithoutAnotherStart) {
  test::TempDir dir;
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string fake = (test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string();
  const auto log = dir / "log";
  // The script starts but answers its initialize with an error, so the failure comes later than
  // with a command that cannot be run, and has its own wording.
  configure_servers(json{{"bad", {{"command", python}, {"args", {fake, log.string(), "--error-initialize"}},
                                  {"auto_connect", true}}}});
  auto first = list_until([](const ordered_json& r) { return r.size() == 1 && r[0]["error"].is_string() && r[0]["connecting"] == false;
  });
  ASSERT_TRUE(first) << first.error();
  const auto error = (*first)[0]["error"];
  ASSERT_TRUE(error.is_string()) << *first;
  EXPECT_TRUE(error.get<std::string>().starts_with("failed to initialize MCP server bad: ")) << error;
  // Read once the failure has settled. A further start would add its pid to the log, so equal
  // bytes after the second listing mean that no process was started.
  const std::string seen = test::read_all(log);
  auto second = h.call("list_mcp_servers");
  ASSERT_TRUE(second) << second.error();
  // The whole rows are compared: the error is kept, and the server does not go back to connecting
  // because somebody looked.
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(test::read_all(log), seen);  // no new start: the retries run on their own schedule
}

TEST_F(McpCommands, RemoveDisconnectsEvenWhenTheConfigurationCannotBeRead) {
  // Connected directly and not through the add command, so the server runs without an entry and
  // the configuration file can be spoiled afterwards.
  auto count = connect_mcp_server("memory", "node", {memory_server_script()}, json::object());
  ASSERT_TRUE(count) << count.error();
  test::write_all(config_file(), "[1,");
  auto loader = load_config();
  ASSERT_FALSE(loader);
  // The error of the configuration is reported, yet the server is gone: the disconnect does not
  // depend on the file being readable. Otherwise a damaged file would leave the user with a server
  // that cannot be stopped.
  EXPECT_EQ(h.text("remove_mcp_server", ordered_json{{"name", "memory"}}), "err:" + loader.error());
  auto connected = list_connected_mcp_servers();
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->empty());
  // Nothing was written over the damaged file.
  EXPECT_EQ(test::read_all(config_file()), "[1,");
}

TEST_F(McpCommands, RemovingAServerThatConnectedWithoutAnEntryDisconnectsIt) {
  // Connected outside the configuration (as a hand-edited auto_connect entry that was later deleted).
  auto count = connect_mcp_server("loose", "node", {memory_server_script()}, json::object());
  ASSERT_TRUE(count) << count.error();
  // A name without an entry is no error; the running server is what the removal has to find.
  EXPECT_EQ(h.text("remove_mcp_server", ordered_json{{"name", "loose"}}), "ok:null");
  auto connected = list_connected_mcp_servers();
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->empty());
}

TEST_F(McpCommands, RemovingAnUnknownNameRewritesTheConfigurationUnchanged) {
  configure_servers(json::parse(R"({"kept": {"command": "x", "auto_connect": false}})"));
  // The file was written by save_config, so it already has the program's own format. Loading and
  // saving it again must give the same bytes, or each removal would disturb the file.
  const std::string before = test::read_all(config_file());
  EXPECT_EQ(h.text("remove_mcp_server", ordered_json{{"name", "unknown"}}), "ok:null");
  EXPECT_EQ(test::read_all(config_file()), before);

  // With no configuration file the defaults are written.
  fs::remove(config_file());
  EXPECT_EQ(h.text("remove_mcp_server", ordered_json{{"name", "unknown"}}), "ok:null");
  ASSERT_TRUE(fs::exists(config_file()));
  auto config = load_config();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->extra["mcp_servers"], json::object());  // the default, empty
}

TEST_F(McpCommands, MalformedServerInputsAreRefused) {
  // A missing name, a missing command, a list with a number in it, a text in place of the list,
  // and an array form with a fourth element where three are known.
  const char* cases[] = {
      R"({"input":{"command":"node"}})",
      R"({"input":{"name":"m"}})",
      R"({"input":{"name":"m","command":"node","args":["a",1]}})",
      R"({"input":{"name":"m","command":"node","args":"a"}})",
      R"({"input":["m","node",[],"extra"]})",
  };
  for (const char* args : cases) {
    auto answer = h.text("add_mcp_server", args);
    EXPECT_TRUE(answer.starts_with("err:invalid args `input` for command `add_mcp_server`: ")) << args << answer;
  }
  EXPECT_TRUE(h.text("remove_mcp_server", "{}").starts_with("err:invalid args `name`"));
  // Since add saves its entry before it connects, the absence of the file shows that the inputs
  // were refused before anything was stored.
  EXPECT_FALSE(fs::exists(config_file()));
}
