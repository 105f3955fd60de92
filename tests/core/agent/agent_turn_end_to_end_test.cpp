// Whole turns as the chat command runs them: the fake-ollama program as the model server (reached
// through OLLAMA_HOST), the real dispatcher and tools, a real MCP server from npm, and real shell hooks,
// in a temporary project.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_ollama_program.hpp"
#include "test_support.hpp"
#include "tolm/agent/agent_loop.hpp"
#include "tolm/mcp/mcp_manager.hpp"

namespace tolm {
namespace {

namespace fs = std::filesystem;

// The fake-ollama program serving one script; its requests are recorded to a file.
class ScriptedOllama {
 public:
  ScriptedOllama(const json& script, const fs::path& dir)
      : record_(dir / "requests.jsonl"), program_(write_script(script, dir / "script.json"), record_) {}

  int port() const { return program_.port(); }

  // Stops the server (so every request is on file) and answers the bodies of the chat requests.
  std::vector<json> chat_bodies() {
    program_.terminate();
    std::vector<json> bodies;
    std::string text = fs::exists(record_) ? test::read_all(record_) : "";
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      json line = json::parse(text.substr(start, nl - start));
      if (line["path"] == "/api/chat") bodies.push_back(json::parse(line["body"].get<std::string>()));
    }
    return bodies;
  }

 private:
  static fs::path write_script(const json& script, const fs::path& file) {
    test::write_all(file, script.dump());
    return file;
  }

  fs::path record_;
  test::FakeOllamaProgram program_;
};

json call(std::string name, json arguments) {
  return json{{"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}
json calls_reply(std::vector<json> calls) { return json{{"tool_calls", calls}}; }
json text_reply(std::string text) { return json{{"content", std::move(text)}}; }

class AgentTurnEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path server = test::source_dir() / "tests/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
    connected_ = connect_mcp_server("everything", "node", {server.string(), "stdio"}, json::object());
  }
  static void TearDownTestSuite() { (void)disconnect_mcp_server("everything"); }

  void SetUp() override {
    ASSERT_TRUE(connected_) << connected_.error() << " (run scripts/install-deps)";
    std::string log = "printf '%s %s\\n' \"$TOLM_EVENT\" \"$TOLM_CONTEXT\" >> '" + (state_ / "hooks.log").string() + "'";
    config_.extra = json::parse(default_config_text());
    config_.extra["hooks"] = {{"pre_chat", log}, {"post_edit", log}, {"post_command", json::array({log})},
                              {"post_chat", log}};
  }

  AgentRunResult run_turn(const json& script, std::string user_text) {
    fake_ = std::make_unique<ScriptedOllama>(script, state_.path());
    EXPECT_NE(fake_->port(), 0);
    // As the chat command does it: the address from OLLAMA_HOST, a 600 s client per turn.
    ::setenv("OLLAMA_HOST", ("127.0.0.1:" + std::to_string(fake_->port())).c_str(), 1);
    OllamaClient client(kChatTimeout);
    ::unsetenv("OLLAMA_HOST");
    std::vector<ChatMessage> messages = {ChatMessage{.role = "user", .content = std::move(user_text)}};
    return run_agent_turns(client, "qwen2.5-coder:7b", std::move(messages), config_, project_.path());
  }

  std::vector<std::string> hook_lines() {
    std::vector<std::string> lines;
    std::string text = fs::exists(state_ / "hooks.log") ? test::read_all(state_ / "hooks.log") : "";
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }

  static std::vector<const ChatMessage*> tool_messages(const AgentRunResult& run) {
    std::vector<const ChatMessage*> out;
    for (const auto& m : run.messages)
      if (m.role == "tool") out.push_back(&m);
    return out;
  }

  static inline Result<std::size_t> connected_ = 0;
  test::TempDir project_;
  test::TempDir state_;
  AppConfig config_;
  std::unique_ptr<ScriptedOllama> fake_;
};

TEST_F(AgentTurnEndToEnd, WritesReadsRunsAndAnswers) {
  json script = {{"chat", json::array({
                              calls_reply({call("write_file", {{"path", "notes/hello.txt"}, {"content", "Hello, Tolm!\n"}})}),
                              calls_reply({call("read_file", {{"path", "notes/hello.txt"}})}),
                              calls_reply({call("run_command", {{"command", "cat notes/hello.txt; exit 3"}}),
                                           call("mcp__everything__echo", {{"message", "from the model"}})}),
                              text_reply("The file says Hello, Tolm!"),
                          })}};
  auto run = run_turn(script, "Write a greeting and check it.");
  ASSERT_EQ(run.stop, TurnStop::answer) << run.final_text;

  const fs::path file = project_ / "notes/hello.txt";
  EXPECT_EQ(test::read_all(file), "Hello, Tolm!\n");
  auto tools = tool_messages(run);
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[0]->name, "write_file");
  EXPECT_EQ(tools[0]->content, "Wrote " + file.string() + " (1 lines, 13 bytes)");
  EXPECT_EQ(tools[1]->name, "read_file");
  EXPECT_EQ(tools[1]->content, "   1: Hello, Tolm!");
  EXPECT_EQ(tools[2]->name, "run_command");
  EXPECT_EQ(tools[2]->content, "Hello, Tolm!\n[exit code: 3]");
  EXPECT_EQ(tools[3]->name, "mcp__everything__echo");
  EXPECT_EQ(tools[3]->content, "Echo: from the model");
  EXPECT_EQ(run.final_text, "The file says Hello, Tolm!");
  EXPECT_EQ(run.messages.back().role, "assistant");
  EXPECT_EQ(run.messages.back().content, "The file says Hello, Tolm!");

  EXPECT_EQ(hook_lines(), (std::vector<std::string>{
                              "pre_chat {\"message\":\"Write a greeting and check it.\"}",
                              "post_edit {\"path\":\"notes/hello.txt\",\"tool\":\"write_file\"}",
                              "post_command {\"command\":\"cat notes/hello.txt; exit 3\"}",
                              "post_chat {\"rounds\":4}",
                          }));

  auto bodies = fake_->chat_bodies();
  ASSERT_EQ(bodies.size(), 4u);
  // Every request offers the same tools: the 19 non-desktop built-ins, then the server's.
  std::vector<std::string> offered;
  for (const auto& t : bodies[0]["tools"]) offered.push_back(t["function"]["name"]);
  EXPECT_EQ(offered[0], "read_file");
  EXPECT_NE(std::find(offered.begin(), offered.end(), "mcp__everything__echo"), offered.end());
  EXPECT_EQ(std::find(offered.begin(), offered.end(), "mouse_click"), offered.end());
  for (const auto& b : bodies) EXPECT_EQ(b["tools"], bodies[0]["tools"]);
  // The last request carries the whole conversation so far.
  EXPECT_EQ(bodies[3]["messages"].size(), run.messages.size() - 1);
}

TEST_F(AgentTurnEndToEnd, EndsOnTheThirdFailureInARow) {
  json script = {{"chat", json::array({
                              calls_reply({call("read_file", {{"path", "missing.txt"}}),
                                           call("run_command", {{"command", "rm -rf build"}})}),
                              calls_reply({call("write_file", {{"path", ".env"}, {"content", "KEY=1"}}),
                                           call("list_directory", {{"path", "."}})}),
                              text_reply("never requested"),
                          })}};
  auto run = run_turn(script, "Clean up.");
  ASSERT_EQ(run.stop, TurnStop::failures) << run.final_text;
  auto tools = tool_messages(run);
  ASSERT_EQ(tools.size(), 3u);  // the list_directory call after the third failure is dropped
  EXPECT_EQ(tools[0]->content, "[blocked: Error: not a file: " + (project_ / "missing.txt").string() + "]");
  EXPECT_EQ(tools[1]->content, "[blocked: Permission denied: destructive command: rm -rf]");
  EXPECT_EQ(tools[2]->content, "[blocked: Permission denied: protected path: .env]");
  EXPECT_EQ(run.final_text, "[blocked: Permission denied: protected path: .env]");
  EXPECT_FALSE(fs::exists(project_ / ".env"));
  EXPECT_EQ(hook_lines(), (std::vector<std::string>{
                              "pre_chat {\"message\":\"Clean up.\"}",
                              "post_command {\"command\":\"rm -rf build\"}",
                              "post_edit {\"path\":\".env\",\"tool\":\"write_file\"}",
                              "post_chat {\"rounds\":3}",
                          }));
  EXPECT_EQ(fake_->chat_bodies().size(), 2u);
}

TEST_F(AgentTurnEndToEnd, RecoversCallsWrittenAsText) {
  test::write_all(project_ / "README.md", "# demo\n");
  const std::string fenced =
      "I'll look at the folder first.\n```json\n{\"name\": \"list_directory\", \"arguments\": {\"path\": \".\"}}\n```";
  const std::string named = "Now the server: mcp__everything__echo {\"message\": \"recovered\"}";
  json script = {{"chat", json::array({text_reply(fenced), text_reply(named), text_reply("Both worked.")})}};
  auto run = run_turn(script, "Look around.");
  ASSERT_EQ(run.stop, TurnStop::answer) << run.final_text;

  auto tools = tool_messages(run);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]->name, "list_directory");
  EXPECT_NE(tools[0]->content.find("README.md"), std::string::npos) << tools[0]->content;
  EXPECT_EQ(tools[1]->name, "mcp__everything__echo");
  EXPECT_EQ(tools[1]->content, "Echo: recovered");
  EXPECT_EQ(run.final_text, "Both worked.");

  // The replies keep their text and carry the recovered calls, also in what goes back to the model.
  EXPECT_EQ(run.messages[1].content, fenced);
  ASSERT_EQ(run.messages[1].tool_calls.size(), 1u);
  EXPECT_EQ(run.messages[1].tool_calls[0].function.arguments, json({{"path", "."}}));
  auto bodies = fake_->chat_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2]["messages"][3]["tool_calls"][0]["function"]["name"], "mcp__everything__echo");
  EXPECT_EQ(hook_lines().back(), "post_chat {\"rounds\":2}");
}

}  // namespace
}  // namespace tolm
