// The manager against real MCP servers from npm (tests/node_modules, installed by scripts/install-deps).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "test_support.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/mcp/mcp_manager.hpp"
#if __has_include("tolm/dispatch/tool_catalogue.hpp")
#include "tolm/dispatch/tool_catalogue.hpp"
// Defined only when the catalogue header can be found, so the test of the model's offer is
// compiled only where all_tool_payloads_from is available.
#define TOLM_HAVE_TOOL_CATALOGUE 1
#endif

using namespace tolm;
using namespace std::chrono_literals;

namespace {

// A missing package is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value. The path is returned all the same, so the connect that uses it goes on and
// fails as well.
std::string server_script(const std::string& package) {
  auto path = test::source_dir() / "tests/node_modules/@modelcontextprotocol" / package / "dist/index.js";
  EXPECT_TRUE(std::filesystem::exists(path)) << path << " is missing: run scripts/install-deps";
  return path.string();
}

// The script path has to stay first: CallsOnOneConnectionOverlap takes element 0 to build its own
// command line.
std::vector<std::string> everything_args() { return {server_script("server-everything"), "stdio"}; }

McpLimits test_limits() {
  // Node servers take up to a few seconds to start on a loaded two-core machine.
  return McpLimits{.initialize = 60'000ms, .list_page = 30'000ms, .call = 60'000ms, .close_grace = 500ms};
}

// One server-everything for the whole suite: starting node costs most of a second.
class Everything : public ::testing::Test {
 protected:
  // The result of the connect is kept instead of asserted, and SetUp reports it before a test body
  // runs. release() gives the manager to a raw static pointer, so TearDownTestSuite has to delete
  // it.
  static void SetUpTestSuite() {
    manager_ = make_mcp_manager(test_limits()).release();
    connected_ = manager_->connect("everything", "node", everything_args(), json::object());
  }
  static void TearDownTestSuite() {
    delete manager_;
    manager_ = nullptr;
  }
  // A fatal failure in SetUp makes gtest skip the test body, so the tests may use *connected_
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(connected_) << connected_.error(); }

  // Shared by the tests of this suite, so a test must leave "everything" connected and add no
  // other name: the listing test expects exactly one row.
  static inline McpManager* manager_ = nullptr;
  // The tool count that connect returned, or its error; the 0 is only a placeholder until
  // SetUpTestSuite assigns it.
  static inline Result<std::size_t> connected_ = 0;
};

TEST_F(Everything, ToolsAreListedAndReachableUnderTheirFullNames) {
  auto views = manager_->connections();
  ASSERT_TRUE(views);
  ASSERT_EQ(views->size(), 1u);
  const auto& c = views->front();
  EXPECT_EQ(c.name, "everything");
  EXPECT_EQ(c.command, "node");
  EXPECT_EQ(c.args, everything_args());
  // The count returned by connect and the listed tools must agree; the offer test relies on the
  // same count.
  EXPECT_EQ(c.tools.size(), *connected_);
  std::vector<std::string> names;
  for (const auto& t : c.tools) names.push_back(t.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "get-tiny-image"), names.end());
  for (const auto& t : c.tools) {
    EXPECT_TRUE(t.input_schema.is_object()) << t.name;
    EXPECT_TRUE(t.description && !t.description->empty()) << t.name;
  }
  // Builds the full name from its two parts, where the other tests write out the form
  // mcp__everything__echo by hand.
  auto echo = manager_->call_tool(mcp_tool_name(c.name, "echo"), json{{"message", "hello from tolm"}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ(*echo, "Echo: hello from tolm");
}

#ifdef TOLM_HAVE_TOOL_CATALOGUE
// The model's offer holds the server's tools under their full names, with the server's own schemas.
TEST_F(Everything, TheOfferHoldsTheServersToolsUnderTheirFullNames) {
  // The offer is searched by name prefix, so the count stays right even if it also holds tools
  // that do not come from this server.
  auto offer = all_tool_payloads_from(Result<McpManager*>(manager_));
  const json* echo = nullptr;
  std::size_t mcp_tools = 0;
  for (const auto& payload : offer) {
    const auto& name = payload["function"]["name"].get_ref<const std::string&>();
    if (name.starts_with("mcp__everything__")) ++mcp_tools;
    // This points into offer, which works because the loop variable is a reference; with a copy
    // per round the pointer would dangle after the loop.
    if (name == "mcp__everything__echo") echo = &payload;
  }
  EXPECT_EQ(mcp_tools, *connected_);
  ASSERT_NE(echo, nullptr);
  // auto makes a copy, so the iterator found below refers to a local vector and not to the listing
  // that connections() returned.
  auto tools = manager_->connections()->front().tools;
  auto listed = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t.name == "echo"; });
  ASSERT_NE(listed, tools.end());
  EXPECT_EQ((*echo)["function"]["parameters"], listed->input_schema);
  EXPECT_EQ((*echo)["function"]["parameters"]["properties"].contains("message"), true);
}
#endif

TEST_F(Everything, AnImageResultIsItsJsonWithTheBase64Data) {
  auto text = manager_->call_tool("mcp__everything__get-tiny-image", json::object());
  ASSERT_TRUE(text) << text.error();
  const std::string lead = "Here's the image you requested:\n\n";
  ASSERT_TRUE(text->starts_with(lead)) << *text;
  // The image is printed as indented JSON, so the first brace at the start of a line closes the
  // outer object; nested braces would be indented. The 2 added below takes in the newline and the
  // brace: with a lead of 33 characters and a match at 500, substr takes 469 characters, up to and
  // including position 501.
  auto image_end = text->find("\n}", lead.size());
  ASSERT_NE(image_end, std::string::npos);
  auto image = parse_json(text->substr(lead.size(), image_end + 2 - lead.size()));
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ((*image)["type"], "image");
  EXPECT_EQ((*image)["mimeType"], "image/png");
  EXPECT_FALSE(image->contains("annotations"));
  auto png = base64_decode((*image)["data"].get<std::string>());
  ASSERT_TRUE(png);
  // The eight bytes are the PNG signature, which shows that the data decodes to the binary image
  // and was not altered as text.
  EXPECT_EQ(png->substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(Everything, StructuredContentFollowsTheTextAsIndentedJson) {
  auto text = manager_->call_tool("mcp__everything__get-structured-content", json{{"location", "Chicago"}});
  ASSERT_TRUE(text) << text.error();
  // The first blank line is taken as the border between the two parts. This holds because the text
  // part is itself JSON without a blank line; otherwise the first parse would fail.
  auto split = text->find("\n\n");
  ASSERT_NE(split, std::string::npos) << *text;
  auto first = parse_json(text->substr(0, split));
  auto structured = parse_json(text->substr(split + 2));
  ASSERT_TRUE(first && structured) << *text;
  EXPECT_EQ(*first, *structured);  // this tool sends the same record both ways
  // Compares the characters, not just the parsed value, so a change of indentation or key order in
  // the rendering fails here.
  EXPECT_EQ(text->substr(split + 2), dump_pretty(*structured));
  EXPECT_TRUE(structured->contains("temperature"));
}

TEST_F(Everything, ResourcesAndLinksAreRenderedAsJson) {
  auto links = manager_->call_tool("mcp__everything__get-resource-links", json{{"count", 1}});
  ASSERT_TRUE(links) << links.error();
  // Everything after the first blank line is parsed as one document, which is why the call asks
  // for a count of 1.
  auto link = parse_json(links->substr(links->find("\n\n") + 2));
  ASSERT_TRUE(link) << *links;
  EXPECT_TRUE((*link)["uri"].get<std::string>().starts_with("demo://"));
  EXPECT_TRUE(link->contains("name"));
  // An image keeps its "type" in the rendered JSON, but a link is rendered without it.
  EXPECT_FALSE(link->contains("type"));

  auto embedded = manager_->call_tool("mcp__everything__get-resource-reference",
                                      json{{"resourceType", "Text"}, {"resourceId", 1}});
  ASSERT_TRUE(embedded) << embedded.error();
  // Searched as text because the resource is only a part of the result; the pattern also fixes the
  // blank line before it and the two-space indentation.
  EXPECT_NE(embedded->find("\n\n{\n  \"resource\": {\n"), std::string::npos) << *embedded;
  EXPECT_NE(embedded->find("\"uri\": \"demo://resource/dynamic/text/1\""), std::string::npos) << *embedded;
}

TEST_F(Everything, ErrorResultsAreTextForTheModel) {
  // Bad arguments and unknown tools come back as results marked as errors: the model reads their text.
  auto bad = manager_->call_tool("mcp__everything__echo", json::object());
  ASSERT_TRUE(bad) << bad.error();
  EXPECT_NE(bad->find("message"), std::string::npos) << *bad;
  auto unknown = manager_->call_tool("mcp__everything__no-such-tool", json::object());
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_NE(unknown->find("no-such-tool"), std::string::npos) << *unknown;
}

// Requests on one connection are matched by id: a quick call answers while a slow one is running.
TEST(RealServers, CallsOnOneConnectionOverlap) {
  // The server's input is copied to a file on its way, so the test sees the slow request sent.
  const auto sent = test::home() / "sent.jsonl";
  auto manager = make_mcp_manager(test_limits());
  // tee passes the requests on to node while copying them, and node's answers go straight to the
  // shell's output. The paths stand in single quotes for sh, so they must not contain one
  // themselves.
  const std::string pipeline = "tee -a '" + sent.string() + "' | exec node '" + everything_args()[0] + "' stdio";
  ASSERT_TRUE(manager->connect("e", "sh", {"-c", pipeline}, json::object()));
  // The lambda uses manager by reference. The future is declared after it and so destroyed first,
  // and its destructor waits for the call, so the manager outlives the thread even when an
  // assertion ends the test early.
  auto slow = std::async(std::launch::async, [&] {
    return manager->call_tool("mcp__e__trigger-long-running-operation", json{{"duration", 6}, {"steps", 2}});
  });
  // Without this wait the echo could be sent before the slow request, and the test would show
  // nothing about overlapping.
  ASSERT_TRUE(test::wait_until([&] { return test::read_all(sent).find("trigger-long-running-operation") != std::string::npos; }, 60s));
  EXPECT_EQ(manager->call_tool("mcp__e__echo", json{{"message", "quick"}}), "Echo: quick");
  // A wait of zero only asks whether the slow call is still running. It must come after the echo's
  // answer: the 6 second operation leaves room for that, and a ready future would mean the echo
  // did not overtake it.
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);
  auto done = slow.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_NE(done->find("Long running operation completed"), std::string::npos) << *done;
}

TEST(RealServers, TheCallTimeLimitFiresAndTheServerStaysUsable) {
  auto limits = test_limits();
  limits.call = 1500ms;  // the echo after it must answer within this on a loaded machine too
  auto manager = make_mcp_manager(limits);
  ASSERT_TRUE(manager->connect("e", "node", everything_args(), json::object()));
  // The operation takes 5 seconds against a limit of 1.5, so the limit is reached first. The
  // server may still be busy with it when the echo below is sent.
  auto r = manager->call_tool("mcp__e__trigger-long-running-operation", json{{"duration", 5}, {"steps", 1}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP tool mcp__e__trigger-long-running-operation failed: no answer within 1500 ms");
  EXPECT_EQ(manager->call_tool("mcp__e__echo", json{{"message", "after"}}), "Echo: after");
}

TEST(RealServers, OnlyTextValuesOfTheEnvironmentAreSet) {
  auto manager = make_mcp_manager(test_limits());
  // The number and the boolean must be left out altogether, not turned into "5" or "true".
  json env = {{"TOLM_MCP_TEXT", "yes"}, {"TOLM_MCP_NUMBER", 5}, {"TOLM_MCP_FLAG", true}};
  ASSERT_TRUE(manager->connect("e", "node", everything_args(), env));
  auto text = manager->call_tool("mcp__e__get-env", json::object());
  ASSERT_TRUE(text) << text.error();
  auto vars = parse_json(*text);
  ASSERT_TRUE(vars) << *text;
  EXPECT_EQ((*vars)["TOLM_MCP_TEXT"], "yes");
  EXPECT_FALSE(vars->contains("TOLM_MCP_NUMBER"));
  EXPECT_FALSE(vars->contains("TOLM_MCP_FLAG"));
  EXPECT_EQ((*vars)["HOME"], test::home().string());  // the application's own environment is passed on
}

// The pid of the server (the child of one of this process's children, its keeper) whose environment
// holds the given entry.
pid_t server_with_env(const std::string& entry) {
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    const std::string name = proc.path().filename().string();
    // Skips entries of /proc that are not processes, such as "self" or "meminfo", before stoi
    // would throw on them.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t parent = test::parent_of(std::stoi(name));
    // Accepts grandchildren only: the keeper is a direct child, so its parent's parent is not this
    // process and it is passed over.
    if (parent <= 0 || test::parent_of(parent) != ::getpid()) continue;
    auto env = test::read_all(proc.path() / "environ");
    // Entries in environ end with a NUL byte. Including it makes the value match to its end, so
    // "doomed" does not match "doomed2".
    if (env.find(entry + '\0') != std::string::npos) return std::stoi(proc.path().filename().string());
  }
  return -1;
}

// A server killed under Tolm fails its calls with the cause; the other servers and the table go on.
TEST(RealServers, ACrashedServerLeavesTolmWorking) {
  auto manager = make_mcp_manager(test_limits());
  test::TempDir memory_dir;
  ASSERT_TRUE(manager->connect("memory", "node", {server_script("server-memory")},
                               json{{"MEMORY_FILE_PATH", (memory_dir / "memory.jsonl").string()}}));
  ASSERT_TRUE(manager->connect("doomed", "node", everything_args(), json{{"TOLM_MCP_MARK", "doomed"}}));
  pid_t pid = server_with_env("TOLM_MCP_MARK=doomed");
  // Must stop the test when nothing was found: kill with -1 would signal every process this user
  // may signal.
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);

  auto r = manager->call_tool("mcp__doomed__echo", json{{"message", "x"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP tool mcp__doomed__echo failed: the server was ended by signal 9");
  auto views = manager->connections();
  ASSERT_TRUE(views);
  EXPECT_EQ(views->size(), 2u);  // listed until disconnected
  auto still = manager->call_tool("mcp__memory__read_graph", json::object());
  ASSERT_TRUE(still) << still.error();
  EXPECT_TRUE(manager->disconnect("doomed"));
  // The name can be used again after the disconnect, and the echo below shows that the new server
  // answers under it.
  EXPECT_TRUE(manager->connect("doomed", "node", everything_args(), json::object()));
  EXPECT_EQ(manager->call_tool("mcp__doomed__echo", json{{"message", "back"}}), "Echo: back");
}

TEST(RealServers, MemoryServerKeepsWhatItIsTold) {
  auto manager = make_mcp_manager(test_limits());
  test::TempDir dir;
  auto file = dir / "memory.jsonl";
  auto count = manager->connect("memory", "node", {server_script("server-memory")},
                                json{{"MEMORY_FILE_PATH", file.string()}});
  ASSERT_TRUE(count) << count.error();
  EXPECT_GT(*count, 0u);
  // Braces around a single value make a one-element JSON array, while lists of name and value
  // pairs make objects. So "observations" here and "entities" below are arrays.
  json entity = {{"name", "Tolm"}, {"entityType", "program"}, {"observations", {"speaks MCP"}}};
  auto created = manager->call_tool("mcp__memory__create_entities", json{{"entities", {entity}}});
  ASSERT_TRUE(created) << created.error();
  auto found = manager->call_tool("mcp__memory__search_nodes", json{{"query", "Tolm"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_NE(found->find("speaks MCP"), std::string::npos) << *found;
  // Finding the text in this file also shows that MEMORY_FILE_PATH reached the server.
  EXPECT_NE(test::read_all(file).find("speaks MCP"), std::string::npos);
}

TEST(RealServers, FilesystemServerReadsInsideItsFolderAndRefusesOutside) {
  auto manager = make_mcp_manager(test_limits());
  test::TempDir allowed;
  test::write_all(allowed / "notes.txt", "first line\nsecond line\n");
  // The folder argument is the only one the server is given, so /etc/hostname below lies outside
  // it.
  auto count = manager->connect("fs", "node", {server_script("server-filesystem"), allowed.path().string()},
                                json::object());
  ASSERT_TRUE(count) << count.error();
  auto read = manager->call_tool("mcp__fs__read_text_file", json{{"path", (allowed / "notes.txt").string()}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_NE(read->find("first line\nsecond line"), std::string::npos) << *read;
  auto listing = manager->call_tool("mcp__fs__list_directory", json{{"path", allowed.path().string()}});
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_NE(listing->find("notes.txt"), std::string::npos) << *listing;
  auto outside = manager->call_tool("mcp__fs__read_text_file", json{{"path", "/etc/hostname"}});
  ASSERT_TRUE(outside) << outside.error();  // a refusal is the tool's own error result, read by the model
  EXPECT_NE(outside->find("denied"), std::string::npos) << *outside;
}

}  // namespace
