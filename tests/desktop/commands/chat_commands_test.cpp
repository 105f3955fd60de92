// The chat turn and the transcript commands through the dispatcher, in a temporary HOME.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "../command_harness.hpp"
#include "commands/active_project.hpp"
#include "commands/chat_turn.hpp"
#include "commands/transcript_views.hpp"
#include "fake_ollama.hpp"
#include "test_support.hpp"
#include "transcript_lines.hpp"
#include "tolm/config/config.hpp"
#include "tolm/agent/context_window.hpp"
#include "tolm/agent/transcripts.hpp"
#include "tolm/config/config.hpp"

using namespace tolm;
using tolm::test::CommandHarness;
namespace fs = std::filesystem;

namespace {

const std::regex kSessionId(R"(\d{8}_\d{6}_[0-9a-f]{6})");

fs::path transcripts() { return test::home() / ".tolm" / "transcripts"; }

ChatMessage user(std::string text) { return ChatMessage{.role = "user", .content = std::move(text)}; }
ChatMessage assistant(std::string text) { return ChatMessage{.role = "assistant", .content = std::move(text)}; }

// What the turn runner was handed.
struct TurnCall {
  std::string model;
  std::vector<ChatMessage> messages;
  AppConfig config;
  fs::path cwd;
  std::string client_base;
};

// A runner that records its call and answers from a script instead of the agent loop.
struct ScriptedTurn {
  std::vector<TurnCall> calls;
  std::function<Result<AgentRunResult>(std::vector<ChatMessage>)> answer = [](std::vector<ChatMessage> m) {
    m.push_back(assistant("done"));
    return Result<AgentRunResult>(AgentRunResult{.messages = std::move(m), .final_text = "done"});
  };

  desktop::TurnRunner runner() {
    return [this](const OllamaClient& client, const std::string& model, std::vector<ChatMessage> messages,
                  const AppConfig& config, const fs::path& cwd) {
      calls.push_back({model, messages, config, cwd, client.base_url()});
      return answer(std::move(messages));
    };
  }
};

// A harness whose send_message runs `turn`.
struct TurnHarness : CommandHarness {
  explicit TurnHarness(ScriptedTurn& turn)
      : CommandHarness(test::rows_with({{"send_message", desktop::send_message_body(turn.runner())}})) {}
};

std::string input(const std::string& record) { return R"({"input":)" + record + "}"; }

// The stored conversations (the folder also keeps marks of deleted ones).
std::vector<std::string> transcript_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(transcripts(), ec)) {
    if (e.path().extension() == ".jsonl") out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(SendMessage, RunsTheTurnAndStoresItsTranscriptUnderANewId) {
  ScriptedTurn turn;
  TurnHarness h(turn);
  test::TempDir project;
  fs::path dir = fs::canonical(project.path());
  ASSERT_TRUE(desktop::set_active_project(dir.string()));
  ::setenv("OLLAMA_HOST", "127.0.0.1:5999", 1);

  auto answer = h.call("send_message", input(R"({"messages":[{"role":"user","content":"hi"}]})"));
  ::unsetenv("OLLAMA_HOST");
  ASSERT_TRUE(answer) << answer.error();
  const std::string id = (*answer)["session_id"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, kSessionId)) << id;
  EXPECT_EQ(dump_compact(*answer),
            R"({"message":{"role":"assistant","content":"done"},"model":"qwen2.5-coder:7b","messages":[)"
            R"({"role":"user","content":"hi"},{"role":"assistant","content":"done"}],"session_id":")" +
                id + R"("})");

  ASSERT_EQ(turn.calls.size(), 1u);
  EXPECT_EQ(turn.calls[0].model, "qwen2.5-coder:7b");
  EXPECT_EQ(turn.calls[0].messages, std::vector<ChatMessage>{user("hi")});
  EXPECT_EQ(turn.calls[0].cwd, dir);
  EXPECT_EQ(turn.calls[0].client_base, "http://127.0.0.1:5999");  // the chat client's own address

  auto stored = load_transcript(id);
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->metadata);
  EXPECT_EQ(stored->metadata->extra, (json{{"mode", "agent"}, {"model", "qwen2.5-coder:7b"}, {"project", dir.string()}}));
  EXPECT_EQ(stored->messages, (std::vector<ChatMessage>{user("hi"), assistant("done")}));
}

TEST(SendMessage, TakesTheModelAndSessionIdFromTheInputWhenGiven) {
  struct Case {
    std::string record;
    std::string model;       // the model the turn used
    std::string session_id;  // empty: a new one
  };
  const std::string msgs = R"([{"role":"user","content":"hi"}])";
  const Case cases[] = {
      {R"({"messages":)" + msgs + R"(,"model":""})", "", ""},
      {R"({"messages":)" + msgs + R"(,"model":null,"session_id":null})", "from-config", ""},
      {R"({"messages":)" + msgs + R"(,"model":"llama3.1:8b","session_id":"20260101_000000_abcdef"})", "llama3.1:8b",
       "20260101_000000_abcdef"},
      {"[" + msgs + R"(,"m"])", "m", ""},
      {"[" + msgs + R"(,null,"my-id"])", "from-config", "my-id"},
      {"[" + msgs + "]", "from-config", ""},
  };
  for (const auto& c : cases) {
    ScriptedTurn turn;
    TurnHarness h(turn);
    ASSERT_TRUE(save_config(AppConfig{.default_model = "from-config"}));
    auto answer = h.call("send_message", input(c.record));
    ASSERT_TRUE(answer) << c.record << ": " << answer.error();
    EXPECT_EQ((*answer)["model"], c.model) << c.record;
    ASSERT_EQ(turn.calls.size(), 1u);
    EXPECT_EQ(turn.calls[0].model, c.model);
    const std::string id = (*answer)["session_id"].get<std::string>();
    if (c.session_id.empty()) {
      EXPECT_TRUE(std::regex_match(id, kSessionId)) << id;
    } else {
      EXPECT_EQ(id, c.session_id);
    }
    auto stored = load_transcript(id);
    ASSERT_TRUE(stored && stored->metadata) << c.record;
    EXPECT_EQ(stored->metadata->extra["model"], c.model);
  }
}

TEST(SendMessage, AnswersTheLastAssistantMessageWholeOrANewOneWithTheFinalText) {
  const ChatMessage with_calls{.role = "assistant",
                               .content = "",
                               .tool_calls = {ToolCall{{"write_file", json{{"path", "a.txt"}}}}},
                               .images = {"aGk="}};
  struct Case {
    std::vector<ChatMessage> after;  // appended by the turn
    std::string final_text;
    std::string message;  // expected `message` as JSON
  };
  const Case cases[] = {
      {{assistant("first"), ChatMessage{.role = "tool", .content = "ok", .name = "write_file"}, with_calls}, "x",
       R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"write_file","arguments":{"path":"a.txt"}}}],"images":["aGk="]})"},
      {{assistant("early"), ChatMessage{.role = "tool", .content = "result", .name = "t"}}, "x",
       R"({"role":"assistant","content":"early"})"},
      {{ChatMessage{.role = "tool", .content = "result", .name = "t"}}, "the final text",
       R"({"role":"assistant","content":"the final text"})"},
      {{}, "", R"({"role":"assistant","content":""})"},
  };
  for (const auto& c : cases) {
    ScriptedTurn turn;
    turn.answer = [&](std::vector<ChatMessage> m) {
      m.insert(m.end(), c.after.begin(), c.after.end());
      return Result<AgentRunResult>(AgentRunResult{.messages = std::move(m), .final_text = c.final_text});
    };
    TurnHarness h(turn);
    auto answer = h.call("send_message", input(R"({"messages":[{"role":"user","content":"go"}]})"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(dump_compact((*answer)["message"]), c.message);
    EXPECT_EQ((*answer)["messages"].size(), 1 + c.after.size());
  }
}

TEST(SendMessage, AFailedTurnAnswersItsTextAndLeavesTheTranscriptAsItWas) {
  ScriptedTurn turn;
  turn.answer = [](std::vector<ChatMessage>) -> Result<AgentRunResult> { return fail("model went away"); };
  TurnHarness h(turn);
  ASSERT_TRUE(save_transcript("s1", {user("before")}));
  const std::string before = test::read_all(transcripts() / "s1.jsonl");
  EXPECT_EQ(h.text("send_message", input(R"({"messages":[{"role":"user","content":"hi"}],"session_id":"s1"})")),
            "err:model went away");
  EXPECT_EQ(test::read_all(transcripts() / "s1.jsonl"), before);
  EXPECT_EQ(h.text("send_message", input(R"({"messages":[{"role":"user","content":"hi"}]})")), "err:model went away");
  EXPECT_EQ(transcript_files(), std::vector<std::string>{"s1.jsonl"});
}

TEST(SendMessage, RefusesSessionIdsThatAreNoPlainNameBeforeAnythingElse) {
  for (std::string id : {"../x", "a/b", "/etc/passwd", ""}) {
    ScriptedTurn turn;
    TurnHarness h(turn);
    test::write_all(test::home() / ".tolm" / "config.json", "not json");  // not even read
    auto answer = h.call("send_message", input(R"({"messages":[],"session_id":)" + dump_compact(json(id)) + "}"));
    ASSERT_FALSE(answer) << id;
    EXPECT_TRUE(answer.error().starts_with("invalid session id: ")) << answer.error();
    EXPECT_TRUE(turn.calls.empty());
  }
  EXPECT_FALSE(fs::exists(test::home() / ".tolm" / "x.jsonl"));
  EXPECT_FALSE(fs::exists(transcripts()));
}

TEST(SendMessage, AnUnreadableConfigurationEndsTheCallBeforeTheTurn) {
  ScriptedTurn turn;
  TurnHarness h(turn);
  test::write_all(test::home() / ".tolm" / "config.json", "[1,");
  auto loader = load_config();
  ASSERT_FALSE(loader);
  EXPECT_EQ(h.text("send_message", input(R"({"messages":[]})")), "err:" + loader.error());
  EXPECT_TRUE(turn.calls.empty());
}

TEST(SendMessage, ATranscriptThatCannotBeStoredDoesNotFailTheTurn) {
  ScriptedTurn turn;
  TurnHarness h(turn);
  test::write_all(transcripts(), "a file where the folder should be");
  auto answer = h.call("send_message", input(R"({"messages":[{"role":"user","content":"hi"}]})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["message"]["content"], "done");
  EXPECT_EQ(turn.calls.size(), 1u);
}

TEST(SendMessage, WithoutAnActiveProjectTheTurnWorksInTheCurrentDirectory) {
  ScriptedTurn turn;
  TurnHarness h(turn);
  ASSERT_TRUE(h.call("send_message", input(R"({"messages":[]})")));
  ASSERT_EQ(turn.calls.size(), 1u);
  EXPECT_EQ(turn.calls[0].cwd, fs::current_path());
}

TEST(SendMessage, ReadsTheMessagesAsTheAgentCoreDoes) {
  struct Case {
    std::string record;
    std::string messages;  // what the turn received, as JSON; or the refusal's reason
  };
  const std::string refused = "err:invalid args `input` for command `send_message`: ";
  const Case cases[] = {
      {R"({"messages":[{"role":"user","content":"a","name":null,"extra":1}]})", R"([{"role":"user","content":"a"}])"},
      {R"({"messages":[{"role":"tool","content":"","name":"t","images":[]}]})",
       R"([{"role":"tool","content":"","name":"t"}])"},
      {R"({"messages":[{"role":"assistant","content":"","tool_calls":[{"function":{"name":"f"}}]}]})",
       R"([{"role":"assistant","content":"","tool_calls":[{"function":{"name":"f","arguments":{}}}]}])"},
      {R"({"messages":[["user","a"],["assistant","b",[[["f",{"x":1}]]],null,["aQ=="]]]})",
       R"([{"role":"user","content":"a"},{"role":"assistant","content":"b","tool_calls":[{"function":{"name":"f","arguments":{"x":1}}}],"images":["aQ=="]}])"},
      {R"({"messages":[{"role":"any text","content":""}]})", R"([{"role":"any text","content":""}])"},
      {R"({"messages":[{"content":"a"}]})", refused + "missing field `role`"},
      {R"({"messages":[{"role":"user"}]})", refused + "missing field `content`"},
      {R"({"messages":[{"role":"user","content":null}]})", refused + "invalid type: null, expected a string"},
      {R"({"messages":[{"role":5,"content":""}]})", refused + "invalid type: integer `5`, expected a string"},
      {R"({"messages":[{"role":"u","content":"","tool_calls":null}]})", refused + "invalid type: null, expected a sequence"},
      {R"({"messages":[{"role":"u","content":"","images":null}]})", refused + "invalid type: null, expected a sequence"},
      {R"({"messages":[{"role":"u","content":"","images":[1]}]})", refused + "invalid type: integer `1`, expected a string"},
      {R"({"messages":[{"role":"u","content":"","tool_calls":[{}]}]})", refused + "missing field `function`"},
      {R"({"messages":[{"role":"u","content":"","tool_calls":[{"function":{"arguments":{}}}]}]})",
       refused + "missing field `name`"},
      {R"({"messages":[{"role":"u","content":"","tool_calls":[{"function":{"name":"f","arguments":null}}]}]})",
       refused + "invalid type: null, expected a map"},
      {R"({"messages":[{"role":"u","content":"","tool_calls":[{"function":{"name":"f","arguments":"{}"}}]}]})",
       refused + "invalid type: string \"{}\", expected a map"},
      {R"({"messages":[["user"]]})", refused + "invalid length 1, expected struct ChatMessage with 5 elements"},
      {R"({"messages":[["user","a",[],null,[],1]]})", refused + "invalid length 6, expected struct ChatMessage with 5 elements"},
      {R"({"messages":"hi"})", refused + "invalid type: string \"hi\", expected a sequence"},
      {R"({"model":"m"})", refused + "missing field `messages`"},
      {R"({"messages":[],"model":5})", refused + "invalid type: integer `5`, expected a string"},
      {R"([[],null,null,1])", refused + "invalid length 4, expected 1 to 3 elements"},
  };
  for (const auto& c : cases) {
    ScriptedTurn turn;
    TurnHarness h(turn);
    auto answer = h.text("send_message", input(c.record));
    if (c.messages.starts_with("err:")) {
      EXPECT_EQ(answer, c.messages) << c.record;
      EXPECT_TRUE(turn.calls.empty());
      continue;
    }
    ASSERT_EQ(turn.calls.size(), 1u) << c.record << " " << answer;
    ordered_json got = ordered_json::array();
    for (const auto& m : turn.calls[0].messages) got.push_back(to_ordered_json(m));
    EXPECT_EQ(dump_compact(got), c.messages) << c.record;
  }
}

TEST(SendMessage, TheInstalledCommandChecksItsInputWhateverRunsTheTurn) {
  CommandHarness h;
  EXPECT_EQ(h.text("send_message", input(R"({"messages":[{"role":"user"}]})")),
            "err:invalid args `input` for command `send_message`: missing field `content`");
}

TEST(TokenUsage, AnswersTheCoresEstimateWithFiveKeys) {
  struct Case {
    std::string model;
    std::vector<ChatMessage> messages;
  };
  const Case cases[] = {
      {"qwen2.5-coder:7b", {}},
      {"qwen2.5-coder:7b", {user("hello there"), assistant(std::string(4000, 'x'))}},
      {"llama3.1:8b", {user(std::string(40000, 'y'))}},
      {"", {user("a")}},
  };
  CommandHarness h;
  for (const auto& c : cases) {
    ordered_json messages = ordered_json::array();
    for (const auto& m : c.messages) messages.push_back(to_ordered_json(m));
    TokenUsage usage = token_usage(c.model, c.messages);
    ordered_json expected = ordered_json::object();
    expected["used"] = usage.used;
    expected["limit"] = usage.limit;
    expected["percent"] = usage.percent;
    expected["remaining"] = usage.remaining;
    expected["context_window"] = usage.context_window;
    const std::string want = "ok:" + dump_compact(expected);
    EXPECT_EQ(h.text("token_usage", ordered_json{{"input", {{"model", c.model}, {"messages", messages}}}}), want);
    EXPECT_EQ(h.text("token_usage", ordered_json{{"input", ordered_json::array({c.model, messages})}}), want);
  }
  auto empty = h.call("token_usage", input(R"({"model":"qwen2.5-coder:7b","messages":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)["used"], 0);
  EXPECT_EQ((*empty)["percent"], 0.0);
  EXPECT_EQ((*empty)["remaining"], (*empty)["limit"]);
  EXPECT_EQ(h.text("token_usage", input(R"({"messages":[]})")),
            "err:invalid args `input` for command `token_usage`: missing field `model`");
  EXPECT_EQ(h.text("token_usage", input(R"({"model":"m","messages":[{"role":"u"}]})")),
            "err:invalid args `input` for command `token_usage`: missing field `content`");
}

TEST(NewSessionId, AnswersADistinctIdOfTheTranscriptForm) {
  CommandHarness h;
  auto a = h.call("new_session_id"), b = h.call("new_session_id");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::regex_match(a->get<std::string>(), kSessionId)) << *a;
  EXPECT_NE(*a, *b);
}

TEST(ListTranscripts, BuildsTitlesPreviewsAndLabelsFromEachTranscript) {
  const std::string s60(60, 's'), s61 = std::string(60, 's') + "t";
  const std::string p120(120, 'p'), p121 = std::string(120, 'p') + "q";
  const std::string e59 = std::string(59, 's') + "…";
  const std::string e119 = std::string(119, 'p') + "…";
  const std::string wide = "日本語のメッセージ";  // characters, not bytes, are counted
  struct Case {
    std::vector<ChatMessage> messages;
    std::string project;
    std::string title, preview, label;
  };
  const Case cases[] = {
      {{ChatMessage{.role = "system", .content = "sys"}, user("\n\n   Fix the build  \nmore\n"), user("later")},
       "/home/me/app", "Fix the build", "Fix the build", "app"},
      {{user("\r\n \t\r\nfirst\r\nsecond")}, "", "first", "first", ""},
      {{user(s60)}, "", s60, s60, ""},
      {{user(s61)}, "", e59, s61, ""},
      {{user(p120)}, "", std::string(59, 'p') + "…", p120, ""},
      {{user(p121)}, "", std::string(59, 'p') + "…", e119, ""},
      {{user("\u3000" + wide + "\u00a0")}, "", wide, wide, ""},
      {{assistant("no user here")}, "/home/me/app", "app session", "", "app"},
      {{ChatMessage{.role = "User", .content = "not exactly user"}}, "/home/me/app/", "app session", "", "app"},
      {{user("  \n \n")}, "/", "/ session", "", "/"},
      {{user("")}, "/home/me/..", "/home/me/.. session", "", "/home/me/.."},
      {{}, "", "Untitled chat", "", ""},
  };
  for (const auto& c : cases) {
    fs::remove_all(transcripts());
    const std::string id = "s1";
    json extra = json::object();
    extra["model"] = "m";
    extra["mode"] = "agent";
    if (!c.project.empty()) extra["project"] = c.project;
    ASSERT_TRUE(save_transcript(id, c.messages, extra));
    auto rows = CommandHarness().call("list_transcripts", R"({"limit":1})");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    const ordered_json& row = (*rows)[0];
    EXPECT_EQ(row["session_id"], id);
    EXPECT_EQ(row["title"], c.title) << id;
    EXPECT_EQ(row["preview"], c.preview) << id;
    EXPECT_EQ(row["project_label"], c.label) << id;
    EXPECT_EQ(row["project"], c.project);
    EXPECT_EQ(row["messages"], c.messages.size());
  }
}

TEST(ListTranscripts, AnswersRowsNewestFirstUpToTheLimit) {
  for (int i = 0; i < 52; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20260101_0000%02d_abcdef", i);
    ASSERT_TRUE(save_transcript(id, {user("q" + std::to_string(i))}, json{{"model", "m"}, {"project", "/p"}}));
  }
  CommandHarness h;
  struct Case {
    std::string args;
    std::size_t count;
  };
  for (const Case& c : {Case{"{}", 50}, Case{R"({"limit":null})", 50}, Case{R"({"limit":0})", 0},
                        Case{R"({"limit":3})", 3}, Case{R"({"limit":1000})", 52}}) {
    auto rows = h.call("list_transcripts", c.args);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), c.count) << c.args;
    if (c.count > 0) {
      EXPECT_EQ((*rows)[0]["session_id"], "20260101_000051_abcdef");
    }
  }
  auto rows = h.call("list_transcripts", R"({"limit":2})");
  ASSERT_TRUE(rows);
  const ordered_json& row = (*rows)[1];
  std::vector<std::string> keys;
  for (const auto& [k, v] : row.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "timestamp", "model", "project", "messages", "title",
                                            "preview", "project_label"}));
  EXPECT_EQ(row["session_id"], "20260101_000050_abcdef");
  EXPECT_EQ(row["model"], "m");
  EXPECT_EQ(row["project"], "/p");
  EXPECT_EQ(row["messages"], 1);
  EXPECT_EQ(row["title"], "q50");
  EXPECT_EQ(row["timestamp"], load_transcript("20260101_000050_abcdef")->metadata->timestamp);
}

// Bytes that are not UTF-8 before the first user message, or in it, leave the row without its first
// line; after it they are only counted.
TEST(ListTranscripts, ATranscriptNotUtf8UpToItsFirstUserMessageIsListedWithoutItsFirstLine) {
  const std::string meta = R"({"type":"metadata","session_id":"s1","timestamp":"t","project":"/home/me/app"})";
  struct Case {
    std::string text;
    std::string title, preview;
  };
  const Case cases[] = {
      {meta + "\n\xff\n" + R"({"role":"user","content":"hello"})" + "\n", "app session", ""},
      {meta + "\n" + R"({"role":"user","content":"hel\xfflo"})" + "\n\n", "app session", ""},
      {meta + "\n" + R"({"role":"user","content":"hello"})" + "\n\xff\n", "hello", "hello"},
  };
  fs::create_directories(transcripts());
  for (const auto& c : cases) {
    test::write_all(transcripts() / "s1.jsonl", c.text);
    auto rows = CommandHarness().call("list_transcripts");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["title"], c.title) << c.text;
    EXPECT_EQ((*rows)[0]["preview"], c.preview) << c.text;
    EXPECT_EQ((*rows)[0]["messages"], 2) << c.text;
  }
}

TEST(ListTranscripts, LeavesOutTranscriptsThatCannotBeOpened) {
  EXPECT_EQ(CommandHarness().text("list_transcripts"), "ok:[]");  // no folder yet
  ASSERT_TRUE(save_transcript("s1", {user("hi")}));
  fs::create_symlink(transcripts() / "missing", transcripts() / "s2.jsonl");
  ASSERT_EQ(::mkfifo((transcripts() / "s3.jsonl").c_str(), 0600), 0);
  auto rows = CommandHarness().call("list_transcripts");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["session_id"], "s1");
  EXPECT_EQ((*rows)[0]["title"], "hi");
}

TEST(LoadTranscript, AnswersThePayloadOfAStoredConversation) {
  const std::vector<ChatMessage> messages{user("hi"), assistant("hello")};
  ASSERT_TRUE(save_transcript("s1", messages, json{{"model", "m1"}, {"mode", "agent"}, {"project", "/p"}}));
  const std::string timestamp = load_transcript("s1")->metadata->timestamp;
  CommandHarness h;
  EXPECT_EQ(h.text("load_transcript", R"({"session_id":"s1"})"),
            R"(ok:{"session_id":"s1","model":"m1","project":"/p","timestamp":")" + timestamp +
                R"(","messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"hello"}]})");

  // Metadata values that are not texts read as empty; no metadata line gives three empty texts.
  fs::create_directories(transcripts());
  test::write_all(transcripts() / "odd.jsonl",
                  R"({"type":"metadata","session_id":"odd","timestamp":"t","model":5})"
                  "\n"
                  R"({"role":"user","content":"x"})"
                  "\n");
  EXPECT_EQ(h.text("load_transcript", R"({"session_id":"odd"})"),
            R"(ok:{"session_id":"odd","model":"","project":"","timestamp":"t","messages":[{"role":"user","content":"x"}]})");
  test::write_all(transcripts() / "bare.jsonl", R"({"role":"user","content":"x"})" "\n");
  EXPECT_EQ(h.text("load_transcript", R"({"session_id":"bare"})"),
            R"(ok:{"session_id":"bare","model":"","project":"","timestamp":"","messages":[{"role":"user","content":"x"}]})");
  EXPECT_EQ(h.text("load_transcript", R"({"session_id":"never"})"),
            R"(ok:{"session_id":"never","model":"","project":"","timestamp":"","messages":[]})");
}

TEST(LoadTranscript, AnswersWhatThePayloadValueHeldForEveryKindOfLine) {
  // The answer is text built from the stored lines; it must hold exactly the value (keys in their
  // order) that building the payload's JSON value gives.
  fs::create_directories(transcripts());
  const auto lines = test::message_line_variants();
  std::string file =
      R"({"type":"metadata","session_id":"s","timestamp":"t","model":"m\u00e9","project":"/p \"q\"","x":{}})" "\n";
  for (const auto& line : lines) file += line + "\n\n";
  test::write_all(transcripts() / "s.jsonl", file);
  CommandHarness h;
  auto expected = [](const std::string& id) -> Result<ordered_json> {
    auto payload = desktop::load_transcript_payload(id);
    if (!payload) return fail(payload.error());
    return desktop::to_json(*payload);
  };
  auto answer = h.call("load_transcript", R"({"session_id":"s"})");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(dump_compact(*answer), dump_compact(*expected("s")));
  EXPECT_EQ((*answer)["model"], "m\u00e9");  // the metadata's texts, decoded

  // Each line alone (without metadata), and the failures with their texts.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    test::write_all(transcripts() / "one.jsonl", lines[i]);
    auto one = h.call("load_transcript", R"({"session_id":"one"})");
    ASSERT_TRUE(one) << lines[i];
    EXPECT_EQ(dump_compact(*one), dump_compact(*expected("one"))) << lines[i];
  }
  test::write_all(transcripts() / "bad.jsonl", file + "{\"role\":\"user\",\"content\":\"\xFF\"}\n");
  fs::create_directories(transcripts() / "dir.jsonl");
  for (std::string id : {"bad", "dir"}) {
    auto failed = h.call("load_transcript", ordered_json{{"session_id", id}});
    ASSERT_FALSE(failed) << id;
    EXPECT_EQ(failed.error(), expected(id).error()) << id;
  }
  EXPECT_EQ(h.call("load_transcript", R"({"session_id":"bad"})").error(), "stream did not contain valid UTF-8");
}

TEST(LoadTranscript, AnswersAWindowOfTheMessagesWithItsPlaceFromTheEnd) {
  // Five messages among lines that are not messages and lines in another form than a save writes:
  // positions count messages only, and every message comes out in the same form as without a window.
  fs::create_directories(transcripts());
  test::write_all(transcripts() / "w.jsonl",
                  R"({"type":"metadata","session_id":"w","timestamp":"t"})" "\n"
                  R"({"role":"user","content":"m0"})" "\n"
                  "not json\n\n"
                  R"({ "content": "m1", "role": "assistant" })" "\n"
                  R"({"role":"user","content":"m2"})" "\n"
                  R"([1,2])" "\n"
                  R"({"role":"tool","content":"m3","name":"read_file"})" "\n"
                  R"({"role":"assistant","content":"m4"})" "\n");
  CommandHarness h;
  auto whole = h.call("load_transcript", R"({"session_id":"w"})");
  ASSERT_TRUE(whole) << whole.error();
  ASSERT_EQ((*whole)["messages"].size(), 5u);
  EXPECT_FALSE(whole->contains("from_end"));  // no window: the answer as it always was

  struct Case {
    std::string args;
    std::size_t start, end;  // the indexes of the messages given
  };
  const std::vector<Case> cases{
      {R"("last":2)", 3, 5},                    // the tail the page opens with
      {R"("last":99)", 0, 5},                   // more than there are
      {R"("last":0)", 5, 5},
      {R"("before_last":2)", 0, 3},             // everything earlier than what the page holds
      {R"("before_last":1,"last":2)", 2, 4},    // one page further up
      {R"("before_last":4,"last":5)", 0, 1},
      {R"("before_last":5,"last":3)", 0, 0},    // nothing is earlier than the first
      {R"("before_last":5)", 0, 0},
      {R"("before_last":70,"last":2)", 0, 0},   // more than there are skips them all
      {R"("before_last":0,"last":2)", 3, 5},
      {R"("last":null,"before_last":null)", 0, 5},
  };
  for (const auto& c : cases) {
    auto answer = h.call("load_transcript", R"({"session_id":"w",)" + c.args + "}");
    ASSERT_TRUE(answer) << c.args << ": " << answer.error();
    ordered_json expected = *whole;
    if (c.args.find("null") == std::string::npos) {
      expected["messages"] = ordered_json::array();
      for (std::size_t i = c.start; i < c.end; ++i) expected["messages"].push_back((*whole)["messages"][i]);
      expected["from_end"] = 5 - c.start;
      expected["more_before"] = c.start > 0;
    }
    EXPECT_EQ(dump_compact(*answer), dump_compact(expected)) << c.args;
  }

  // No file: nothing to give, and nothing before it.
  EXPECT_EQ(h.text("load_transcript", R"({"session_id":"never","last":24})"),
            R"(ok:{"session_id":"never","model":"","project":"","timestamp":"","messages":[],"from_end":0,"more_before":false})");

  // Bad window values are refused with the argument named; the file stays as it was.
  const auto before = test::read_all(transcripts() / "w.jsonl");
  for (std::string args : {R"("last":-1)", R"("last":"3")", R"("before_last":1.5)", R"("before_last":true)"}) {
    auto refused = h.call("load_transcript", R"({"session_id":"w",)" + args + "}");
    ASSERT_FALSE(refused) << args;
    EXPECT_TRUE(refused.error().starts_with("invalid args `")) << args << ": " << refused.error();
    EXPECT_NE(refused.error().find(args.substr(1, args.find('"', 1) - 1)), std::string::npos) << refused.error();
  }
  EXPECT_EQ(test::read_all(transcripts() / "w.jsonl"), before);
}

TEST(TranscriptCommands, RefuseIdsThatLeaveTheTranscriptsFolder) {
  fs::create_directories(transcripts());
  test::write_all(test::home() / ".tolm" / "x.jsonl", R"({"role":"user","content":"outside"})" "\n");
  CommandHarness h;
  for (std::string id : {"../x", "a/b", "/etc/passwd", ""}) {
    const std::string args = ordered_json{{"session_id", id}}.dump();
    for (std::string_view command : {"load_transcript", "delete_transcript"}) {
      auto answer = h.call(command, args);
      ASSERT_FALSE(answer) << command << " " << id;
      EXPECT_TRUE(answer.error().starts_with("invalid session id: ")) << answer.error();
    }
  }
  EXPECT_TRUE(fs::exists(test::home() / ".tolm" / "x.jsonl"));
}

TEST(DeleteTranscript, RemovesTheFileAndAnswersNullAlsoWhenThereIsNone) {
  ASSERT_TRUE(save_transcript("s1", {user("hi")}));
  ASSERT_TRUE(save_transcript("s2", {user("hi")}));
  CommandHarness h;
  EXPECT_EQ(h.text("delete_transcript", R"({"session_id":"s1"})"), "ok:null");
  EXPECT_EQ(transcript_files(), std::vector<std::string>{"s2.jsonl"});
  EXPECT_EQ(h.text("delete_transcript", R"({"session_id":"s1"})"), "ok:null");
  EXPECT_EQ(h.text("delete_transcript", R"({"session_id":"never"})"), "ok:null");
  auto rows = h.call("list_transcripts");
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);
}

// The conversation is deleted while its turn runs: the turn still answers, and its end does not bring
// the file (or the listing's row) back.
TEST(DeleteTranscript, WinsOverTheSaveOfATurnThatWasRunning) {
  ScriptedTurn turn;
  const std::string id = "20260101_000000_abcdef";
  turn.answer = [&](std::vector<ChatMessage> m) {
    EXPECT_EQ(delete_transcript(id), Result<bool>(true));
    m.push_back(assistant("done"));
    return Result<AgentRunResult>(AgentRunResult{.messages = std::move(m), .final_text = "done"});
  };
  ASSERT_TRUE(save_transcript(id, {user("first"), assistant("one")}));
  TurnHarness h(turn);
  auto answer = h.call("send_message", input(R"({"messages":[{"role":"user","content":"first"},)"
                                             R"({"role":"assistant","content":"one"},)"
                                             R"({"role":"user","content":"second"}],"session_id":")" + id + R"("})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["session_id"], id);
  EXPECT_TRUE(transcript_files().empty());
  EXPECT_EQ(CommandHarness().text("list_transcripts"), "ok:[]");
}

TEST(DeleteTranscript, NeverRemovesADirectory) {
  fs::create_directories(transcripts() / "d.jsonl" / "inside");
  CommandHarness h;
  auto answer = h.call("delete_transcript", R"({"session_id":"d"})");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().find("os error") != std::string::npos) << answer.error();
  EXPECT_TRUE(fs::exists(transcripts() / "d.jsonl" / "inside"));
  // A deletion that failed leaves no mark refusing the conversation's saves.
  EXPECT_FALSE(fs::exists(transcripts() / "d.deleted"));
}

namespace {

// Points the chat client (OLLAMA_HOST, read when a turn makes its client) at a fake for one test.
class ChatServer {
 public:
  explicit ChatServer(const fakes::FakeOllama& fake) { ::setenv("OLLAMA_HOST", fake.base_url().c_str(), 1); }
  ~ChatServer() { ::unsetenv("OLLAMA_HOST"); }
};

}  // namespace

TEST(SendMessageTurn, WritesTheFileInTheActiveProjectAnswersTheModelsTextAndListsTheConversation) {
  fakes::FakeOllama fake;
  fake.push_tool_calls(json::array({fakes::tool_call("write_file", {{"path", "hello.txt"}, {"content", "Hello\n"}})}));
  fake.push_text("Wrote hello.txt.");
  ChatServer server(fake);
  test::TempDir project;
  const fs::path dir = fs::canonical(project.path());
  CommandHarness h;
  ASSERT_TRUE(h.call("set_active_project", ordered_json{{"path", dir.string()}}));

  auto answer = h.call("send_message", input(R"({"messages":[{"role":"user","content":"Write hello"}],"model":null})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(test::read_all(dir / "hello.txt"), "Hello\n");
  EXPECT_EQ(dump_compact((*answer)["message"]), R"({"role":"assistant","content":"Wrote hello.txt."})");
  EXPECT_EQ((*answer)["model"], "qwen2.5-coder:7b");
  const ordered_json& messages = (*answer)["messages"];
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[1]["tool_calls"][0]["function"]["name"], "write_file");
  EXPECT_EQ(messages[2]["role"], "tool");
  EXPECT_EQ(messages[2]["name"], "write_file");
  ASSERT_EQ(fake.chat_requests().size(), 2u);
  EXPECT_EQ(fake.chat_requests()[0].body_json()["model"], "qwen2.5-coder:7b");

  auto rows = h.call("list_transcripts");
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0]["session_id"], (*answer)["session_id"]);
  EXPECT_EQ((*rows)[0]["title"], "Write hello");
  EXPECT_EQ((*rows)[0]["project"], dir.string());
  EXPECT_EQ((*rows)[0]["project_label"], dir.filename().string());
  EXPECT_EQ((*rows)[0]["messages"], 4);
  auto loaded = h.call("load_transcript", ordered_json{{"session_id", (*answer)["session_id"]}});
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["messages"], messages);
  EXPECT_EQ((*loaded)["model"], "qwen2.5-coder:7b");
}

// Turns the model did not close itself still leave their whole record: saved, listed, and answered with
// an assistant message that says how the turn ended.
TEST(SendMessageTurn, ATurnTheModelDidNotCloseKeepsItsRecord) {
  const json write = json::array({fakes::tool_call("write_file", {{"path", "hello.txt"}, {"content", "Hello\n"}})});
  const json missing = {{"status", 404}, {"error", "model \"nope\" not found"}};
  struct Case {
    const char* label;
    std::vector<json> replies;
    std::size_t requests;
    std::vector<std::string> roles;
    bool wrote;
  };
  std::vector<Case> cases = {
      {"missing model at once", {missing}, 1, {"user", "assistant"}, false},
      // A 404 is not asked again: the reply queued behind it is never fetched.
      {"missing model after a tool round",
       {{{"tool_calls", write}}, missing, {{"content", "never asked"}}},
       2,
       {"user", "assistant", "tool", "assistant"},
       true},
  };
  Case cap{"round cap", {}, 8, {"user"}, true};
  for (int i = 0; i < 10; ++i) {
    cap.replies.push_back({{"tool_calls", write}});
    if (i < 8) cap.roles.insert(cap.roles.end(), {"assistant", "tool"});
  }
  cap.roles.push_back("assistant");
  cases.push_back(cap);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    fakes::FakeOllama fake;
    for (const auto& r : c.replies) fake.push_reply(r);
    ChatServer server(fake);
    test::TempDir project;
    const fs::path dir = fs::canonical(project.path());
    CommandHarness h;
    ASSERT_TRUE(h.call("set_active_project", ordered_json{{"path", dir.string()}}));

    auto answer = h.call("send_message", input(R"({"messages":[{"role":"user","content":"Write hello"}],"model":"nope"})"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(fake.chat_requests().size(), c.requests);
    EXPECT_EQ(fs::exists(dir / "hello.txt"), c.wrote);
    const ordered_json& messages = (*answer)["messages"];
    std::vector<std::string> roles;
    for (const auto& m : messages) roles.push_back(m["role"]);
    EXPECT_EQ(roles, c.roles);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ((*answer)["message"], messages.back());
    const std::string shown = messages.back()["content"];
    if (std::string(c.label) == "round cap") {
      // The last tool result, then the line naming the cap.
      EXPECT_EQ(shown, messages[messages.size() - 2]["content"].get<std::string>() + "\n\n[stopped after 8 tool rounds]");
    } else {
      EXPECT_EQ(shown, "[error] server answered 404 Not Found for url (" + fake.base_url() +
                           "/api/chat): model \"nope\" not found");
    }

    // Saved and listed like any conversation.
    auto rows = h.call("list_transcripts");
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]["session_id"], (*answer)["session_id"]);
    EXPECT_EQ((*rows)[0]["title"], "Write hello");
    EXPECT_EQ((*rows)[0]["messages"], messages.size());
    auto loaded = h.call("load_transcript", ordered_json{{"session_id", (*answer)["session_id"]}});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ((*loaded)["messages"], messages);
    auto stored = load_transcript((*answer)["session_id"].get<std::string>());
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->messages.size(), messages.size());
    EXPECT_EQ(stored->messages.back().content, shown);
  }
}

// Loopback is never proxied: a proxy in the environment that goes nowhere does not stop the turn.
TEST(SendMessageTurn, AProxyInTheEnvironmentDoesNotStandBetweenTheTurnAndTheModel) {
  fakes::FakeOllama fake;
  fake.push_text("hello back");
  ChatServer server(fake);
  test::ScopedEnv lower("http_proxy", "http://127.0.0.1:1");
  test::ScopedEnv upper("HTTP_PROXY", "http://127.0.0.1:1");
  test::ScopedEnv all("all_proxy", "http://127.0.0.1:1");
  CommandHarness h;
  auto answer = h.call("send_message", input(R"({"messages":[{"role":"user","content":"hi"}]})"));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(dump_compact((*answer)["message"]), R"({"role":"assistant","content":"hello back"})");
  EXPECT_EQ(fake.chat_requests().size(), 1u);
}
