/*
 * Runs whole agent turns against a scripted fake Ollama server and checks what the loop sends,
 * dispatches, logs and hands back. Replies are queued on the fake in the order the turn will need
 * them. Tool calls in them reach the Harness dispatcher, which gives a scripted answer or runs the
 * real tool in a temporary project, while shell hooks append their events to a log. Script,
 * answers and config must be in place before run; the checks then compare requests, messages and
 * log lines. A few tests call the loop's helpers directly, without a turn.
 */
#include "tolm/agent/agent_loop.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_ollama.hpp"
#include "test_support.hpp"
#include "tolm/common/hash.hpp"
#include "xvfb_server.hpp"
#include "tolm/agent/context_window.hpp"
#include "tolm/agent/file_state_cache.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"

namespace tolm {
namespace {

namespace fs = std::filesystem;
using fakes::FakeOllama;
using fakes::tool_call;
using nlohmann::json;

// Replaces the wait between attempts with nothing, so tests that run into retries do not slow
// down; the other retry settings keep their defaults.
OllamaRetry no_pause() {
  OllamaRetry retry;
  retry.sleep = [](std::chrono::milliseconds) {};
  return retry;
}

ChatMessage user(std::string text) { return ChatMessage{.role = "user", .content = std::move(text)}; }

// A fake model, a project folder, hooks that log every event, a recording dispatcher and screenshot.
struct Harness {
  // The order of the members matters: client takes its address from fake and hook_log its folder
  // from project, so both must be constructed first.
  FakeOllama fake;
  OllamaClient client{fake.base_url(), std::chrono::seconds(600), no_pause()};
  test::TempDir project;
  fs::path hook_log = project / "hooks.log";
  AppConfig config;
  AgentLoopOptions options;
  std::vector<std::string> dispatched;
  std::map<std::string, ToolResult> answers;  // scripted answers by tool name; others go to the real dispatcher
  int screenshots = 0;

  Harness() {
    // Each hook appends one line, "event context". The context is passed as an argument to printf,
    // not as its format, so a % or backslash in it is logged unchanged. The path stands in single
    // quotes and so must not contain one.
    std::string log_line = "printf '%s %s\\n' \"$TOLM_EVENT\" \"$TOLM_CONTEXT\" >> '" + hook_log.string() + "'";
    json hooks = json::object();
    for (const char* event : {"pre_chat", "post_edit", "post_command", "post_chat", "pre_compact", "post_compact"})
      hooks[event] = log_line;
    config.extra["hooks"] = hooks;
    // The name is recorded before the scripted answers are looked up, so dispatched lists scripted
    // and real calls alike. The lambdas capture this, so a Harness must not be copied or moved
    // once it is built.
    options.dispatch = [this](std::string_view name, const json& args, const AppConfig& c, const fs::path& cwd) {
      dispatched.emplace_back(name);
      if (auto it = answers.find(std::string(name)); it != answers.end()) return it->second;
      return execute_tool_with_callbacks(name, args, c, cwd);
    };
    // Stands in for capture and vision call; the counter shows how often the loop asked for the
    // screen.
    options.screenshot = [this](const AppConfig&) -> std::optional<LoopScreenshot> {
      ++screenshots;
      return LoopScreenshot{"A dialog is open.", "UE5H"};
    };
  }

  // Config and options are handed over at this point, so a test changes them before calling run.
  AgentRunResult run(std::vector<ChatMessage> messages = {user("please help")}) {
    return run_agent_turns(client, "qwen2.5-coder:7b", std::move(messages), config, project.path(), options);
  }

  std::vector<std::string> hook_lines() const {
    std::vector<std::string> lines;
    // No log file means that no hook has run, which is a valid outcome and gives an empty list.
    if (!fs::exists(hook_log)) return lines;
    std::string text = test::read_all(hook_log), line;
    for (char c : text) {
      if (c == '\n') lines.push_back(std::exchange(line, {}));
      else line += c;
    }
    return lines;
  }
};

json one_call(std::string name, json args = json::object()) { return json::array({tool_call(std::move(name), std::move(args))}); }

// Each case queues replies and states how the turn must end. The request count proves that the
// loop stopped by itself: a reply "never asked" is left over when the rule works. The expected
// hooks show that post_chat follows an answer or a run of failures, but neither a screen state nor
// the round cap.
TEST(AgentLoop, StopRules) {
  struct Case {
    const char* label;
    std::function<void(FakeOllama&)> script;
    std::map<std::string, ToolResult> answers;
    bool desktop = false;
    std::size_t requests;
    std::string final_text;
    std::vector<std::string> hooks_after_pre_chat;  // hook log lines after the pre_chat line
    std::string last_role;
    TurnStop stop;
  };
  const ToolResult ok = ToolResult::success("fine");
  const std::vector<Case> cases = {
      {"answer",
       [](FakeOllama& f) { f.push_text("All done."); },
       {}, false, 1, "All done.", {"post_chat {\"rounds\":0}"}, "assistant", TurnStop::answer},
      {"three failures in a row, across two replies",
       [](FakeOllama& f) {
         // git and find_files fail as 1 and 2, and search_code in the next reply as 3, which ends
         // the turn before list_directory runs; hence 3 rounds. The first two are made as
         // successes and count as failures only because their text starts with "Error: ".
         f.push_tool_calls(json::array({tool_call("git", {{"args", "log"}}), tool_call("find_files")}));
         f.push_tool_calls(json::array({tool_call("search_code"), tool_call("list_directory")}));
         f.push_text("never asked");
       },
       {{"git", ToolResult::success("Error: not a git repository")},
        {"find_files", ToolResult::success("Error: bad pattern")},
        {"search_code", ToolResult::failure("Permission denied: denied by rule: policy")}},
       false, 2, "[blocked: Permission denied: denied by rule: policy]", {"post_chat {\"rounds\":3}"}, "tool",
       TurnStop::failures},
      // Results that arrive blocked in their own words (a command's wrapper, an MCP server's guard),
      // and a failure made without a kind, count as failing though none was made "[blocked: ]" here.
      {"blocked texts passed along",
       [](FakeOllama& f) {
         // run_command has no scripted answer, so the real tool runs and prints the blocked text
         // itself. With git it makes two failures, and the MCP call in the second reply is the
         // third.
         f.push_tool_calls(json::array({tool_call("run_command", {{"command", "printf '[blocked: by a wrapper]'"}}),
                                        tool_call("git", {{"args", "log"}})}));
         f.push_tool_calls(one_call("mcp__guard__write"));
         f.push_text("never asked");
       },
       {{"git", ToolResult{false, "no kind given", ToolFailure::none}},
        {"mcp__guard__write", ToolResult::success("[blocked: the server's policy]")}},
       false, 2, "[blocked: the server's policy]", {"post_command {\"command\":\"printf '[blocked: by a wrapper]'\"}",
                                                     "post_chat {\"rounds\":3}"},
       "tool", TurnStop::failures},
      {"screen state after a desktop action",
       [](FakeOllama& f) {
         // The click is the last call of its reply, so the screen state ends the message list and
         // the turn stops there, with the tool's own result as final text. When another call
         // follows the action, the turn goes on.
         f.push_tool_calls(one_call("mouse_click", {{"x", 1}, {"y", 2}}));
         f.push_text("never asked");
       },
       {{"mouse_click", ToolResult::success("Clicked at (1, 2)")}}, true, 1, "Clicked at (1, 2)", {}, "user", TurnStop::screen_state},
      {"round cap",
       [](FakeOllama& f) {
         // Nine replies are queued for a cap of eight, so the eight requests show the cap at work
         // and not an empty script.
         for (int i = 0; i < 9; ++i) f.push_tool_calls(one_call("git", {{"args", "status " + std::to_string(i)}}));
       },
       {{"git", ok}}, false, 8, "fine", {}, "tool", TurnStop::round_cap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new Harness for each case keeps the hook log, the queued replies and the project files of
    // one case out of the next.
    Harness h;
    h.answers = c.answers;
    if (c.desktop) h.config.extra["enable_desktop_tools"] = true;
    c.script(h.fake);
    auto run = h.run();
    EXPECT_EQ(h.fake.chat_requests().size(), c.requests);
    EXPECT_EQ(run.final_text, c.final_text);
    EXPECT_EQ(run.messages.back().role, c.last_role);
    EXPECT_EQ(run.stop, c.stop);
    auto lines = h.hook_lines();
    // Must stop the test here, since lines[0] and begin() + 1 below need at least one line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "pre_chat {\"message\":\"please help\"}");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.hooks_after_pre_chat);
  }

}

// When the model cannot be reached any more, the turn ends with model_error, but the messages
// gathered so far are still handed back and the files written stay.
TEST(AgentLoop, AFailedModelRequestKeepsEveryStepTaken) {
  struct Case {
    const char* label;
    std::function<void(FakeOllama&)> script;
    std::size_t requests;
    std::vector<std::string> roles;  // of the list the turn hands back
    std::string error_part;
    std::vector<std::string> hooks;
  };
  const std::vector<Case> cases = {
      {"first request", [](FakeOllama& f) { f.push_error(500, "model crashed"); }, 3, {"user"},
       "500 Internal Server Error", {"pre_chat {\"message\":\"please help\"}"}},
      {"after a tool round, three attempts",
       [](FakeOllama& f) {
         f.push_tool_calls(one_call("write_file", {{"path", "out.txt"}, {"content", "kept"}}));
         // One request succeeds and the failing one is tried three times, which makes the 4
         // requests expected.
         for (int i = 0; i < 3; ++i) f.push_error(500, "model crashed");
       },
       4, {"user", "assistant", "tool"}, "model crashed",
       {"pre_chat {\"message\":\"please help\"}", "post_edit {\"path\":\"out.txt\",\"tool\":\"write_file\"}"}},
      {"a missing model after a tool round, asked once",
       [](FakeOllama& f) {
         f.push_tool_calls(one_call("write_file", {{"path", "out.txt"}, {"content", "kept"}}));
         // A 404 is not tried again: one good request and this one make 2, and the text queued
         // after it is never fetched.
         f.push_error(404, "model \"m\" not found");
         f.push_text("never asked");
       },
       2, {"user", "assistant", "tool"}, "404 Not Found",
       {"pre_chat {\"message\":\"please help\"}", "post_edit {\"path\":\"out.txt\",\"tool\":\"write_file\"}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h;
    c.script(h.fake);
    auto run = h.run();
    EXPECT_EQ(run.stop, TurnStop::model_error);
    EXPECT_NE(run.final_text.find(c.error_part), std::string::npos) << run.final_text;
    EXPECT_EQ(h.fake.chat_requests().size(), c.requests);
    std::vector<std::string> roles;
    for (const auto& m : run.messages) roles.push_back(m.role);
    EXPECT_EQ(roles, c.roles);
    EXPECT_EQ(h.hook_lines(), c.hooks);  // no post_chat after a failed request
    // More than one role means that the tool round took place. write_file has no scripted answer,
    // so the real tool must have left the file behind.
    if (roles.size() > 1) {
      EXPECT_EQ(test::read_all(h.project / "out.txt"), "kept");
    }
  }
}

TEST(AgentLoop, ASuccessResetsTheFailureCount) {
  Harness h;
  h.answers = {{"git", ToolResult::failure("Error: a")}, {"find_files", ToolResult::success("x.txt")}};
  // The count goes 1 for git, 0 for find_files, then 1 and 2 for the two git calls, so the limit
  // of three is not reached and a third request is made. Without the reset, the fourth call would
  // be the third failure and end the turn.
  h.fake.push_tool_calls(json::array({tool_call("git"), tool_call("find_files")}));
  h.fake.push_tool_calls(json::array({tool_call("git"), tool_call("git")}));
  h.fake.push_text("Stopping here.");
  auto run = h.run();
  EXPECT_EQ(run.final_text, "Stopping here.");
  EXPECT_EQ(h.fake.chat_requests().size(), 3u);
  EXPECT_EQ(h.hook_lines().back(), "post_chat {\"rounds\":4}");
}

TEST(AgentLoop, AppendsRepliesAndToolMessagesAndSendsThemBack) {
  Harness h;
  test::write_all(h.project / "notes.txt", "alpha\n");
  h.fake.push_tool_calls(one_call("read_file", {{"path", "notes.txt"}}), "Reading.");
  h.fake.push_text("It says alpha.");
  auto run = h.run({ChatMessage{.role = "system", .content = "be brief"}, user("what is in notes.txt?")});
  // The two messages given, the assistant's call, the tool result and the answer.
  ASSERT_EQ(run.messages.size(), 5u);
  EXPECT_EQ(run.messages[2].role, "assistant");
  EXPECT_EQ(run.messages[2].content, "Reading.");
  ASSERT_EQ(run.messages[2].tool_calls.size(), 1u);
  EXPECT_EQ(run.messages[3].role, "tool");
  EXPECT_EQ(run.messages[3].name, "read_file");
  EXPECT_NE(run.messages[3].content.find("alpha"), std::string::npos);
  EXPECT_EQ(run.messages[4].content, "It says alpha.");
  EXPECT_FALSE(run.compaction_notice);

  auto requests = h.fake.chat_requests();
  ASSERT_EQ(requests.size(), 2u);
  auto second = requests[1].body_json();
  // The second request carries everything up to the tool result; the answer is not there yet, as
  // this request is what brings it.
  EXPECT_EQ(second["messages"].size(), 4u);
  EXPECT_EQ(second["messages"][3]["content"], run.messages[3].content);
  EXPECT_EQ(second["stream"], false);
  // Desktop control off: the offer is the 19 other built-ins.
  EXPECT_EQ(second["tools"].size(), 19u);
}

TEST(AgentLoop, DesktopToolsAreOfferedOnlyWhenEnabledIsJsonTrue) {
  struct Case {
    json value;
    std::size_t offered;
  };
  // Only the JSON value true switches desktop control on; the string "true" and the number 1 leave
  // it off. Switching it on adds 11 tools to the 19.
  for (const auto& c : std::vector<Case>{{true, 30}, {"true", 19}, {1, 19}, {false, 19}, {nullptr, 19}}) {
    SCOPED_TRACE(c.value.dump());
    Harness h;
    h.config.extra["enable_desktop_tools"] = c.value;
    h.fake.push_text("hi");
    EXPECT_EQ(h.run().stop, TurnStop::answer);
    auto tools = h.fake.chat_requests()[0].body_json()["tools"];
    EXPECT_EQ(tools.size(), c.offered);
    for (const auto& t : tools) {
      if (c.offered == 19) {
        EXPECT_NE(t["function"]["name"], "mouse_click");
      }
    }
  }
}

TEST(AgentLoop, WithoutDesktopToolsKeepsEverythingElseInOrder) {
  std::vector<json> payloads = {
      {{"function", {{"name", "read_file"}}}},      {{"function", {{"name", "scroll"}}}},
      {{"function", {{"name", 7}}}},                {{"function", {{"name", "mcp__x__scroll"}}}},
      {{"type", "function"}},                       {{"function", {{"name", "read_selected_text"}}}},
  };
  // Only an exact desktop tool name in function.name removes an entry, here scroll and
  // read_selected_text. A name that is no string, an entry without a function and an MCP tool
  // whose name ends in scroll all stay, in their old order.
  auto kept = without_desktop_tools(payloads);
  EXPECT_EQ(kept, (std::vector<json>{payloads[0], payloads[2], payloads[3], payloads[4]}));
}

TEST(AgentLoop, ScreenDescriptionsFollowOnlyAllowedDesktopActions) {
  struct Case {
    const char* label;
    bool desktop;
    ToolResult click;
    int screenshots;
  };
  // The kind of result decides. A success or a refusal, whether by a rule or by the accessibility
  // check, still brings a capture, so the model sees the screen as it is; an outright error or
  // switched-off desktop control brings none.
  const std::vector<Case> cases = {
      {"success", true, ToolResult::success("Clicked"), 1},
      {"refused by a rule", true, ToolResult::failure("Permission denied: denied by rule: policy"), 1},
      {"accessibility refusal", true, ToolResult::failure("accessibility_denied: no XTest"), 1},
      {"error", true, ToolResult::error("bad button"), 0},
      {"desktop control off in the executor", true,
       ToolResult::failure("desktop_use_disabled: switched off", ToolFailure::desktop_off), 0},
      // A tool's own words that read as an error: the action is taken to have failed outright.
      {"answer reading as an error", true, ToolResult::success("Error: no pointer"), 0},
      // Desktop control off for the turn (a call written in text, say): never a capture.
      {"turn without desktop control", false, ToolResult::success("Clicked"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Harness h;
    if (c.desktop) h.config.extra["enable_desktop_tools"] = true;
    // list_windows comes after the click in the same reply. It succeeds in every case but adds no
    // capture of its own, so the count stays at 1 at most.
    h.answers = {{"mouse_click", c.click}, {"list_windows", ToolResult::success("1 window")}};
    h.fake.push_tool_calls(json::array({tool_call("mouse_click"), tool_call("list_windows")}));
    h.fake.push_text("ok");
    auto run = h.run();
    EXPECT_EQ(h.screenshots, c.screenshots);
    // The screen state sits between the two tool messages, and the turn goes on.
    std::vector<std::string> roles;
    for (const auto& m : run.messages) roles.push_back(m.role);
    std::vector<std::string> expected = {"user", "assistant", "tool"};
    if (c.screenshots) expected.push_back("user");
    expected.insert(expected.end(), {"tool", "assistant"});
    EXPECT_EQ(roles, expected);
    if (c.screenshots) {
      // Index 3 follows user, assistant and the click's tool message; the picture travels in the
      // same message as its description.
      EXPECT_EQ(run.messages[3].content, "Screen state after mouse_click:\nA dialog is open.\n\nUse this to decide the next action.");
      EXPECT_EQ(run.messages[3].images, std::vector<std::string>{"UE5H"});
    }
    EXPECT_EQ(run.final_text, "ok");
  }
}

// Repeated reads of an unchanged file are answered from memory. The cache must see through
// different spellings of a path, stay out of reads with an offset, give way after an edit and not
// remember errors.
TEST(AgentLoop, ReadCache) {
  Harness h;
  test::write_all(h.project / "a.txt", "one\n");
  json read = {{"path", "a.txt"}};
  h.fake.push_tool_calls(one_call("read_file", read));
  h.fake.push_tool_calls(one_call("read_file", {{"path", (h.project / "./a.txt").string()}}));  // same file, cached
  h.fake.push_tool_calls(one_call("read_file", {{"path", "a.txt"}, {"offset", nullptr}}));        // never cached
  h.fake.push_tool_calls(one_call("edit_file", {{"path", "a.txt"}, {"old_string", "one"}, {"new_string", "two"}}));
  h.fake.push_tool_calls(one_call("read_file", read));  // dispatched again after the edit
  h.fake.push_tool_calls(one_call("read_file", {{"path", "missing.txt"}}));
  h.fake.push_tool_calls(one_call("read_file", {{"path", "missing.txt"}}));  // errors are not stored
  h.fake.push_text("done");
  auto run = h.run();
  // Seven calls but six dispatches: the second read is served from the cache. The offset read goes
  // through although its value is null, and so does the read after the edit. missing.txt appears
  // twice because its error was not stored.
  EXPECT_EQ(h.dispatched, (std::vector<std::string>{"read_file", "read_file", "edit_file", "read_file", "read_file",
                                                     "read_file"}));
  std::vector<std::string> results;
  for (const auto& m : run.messages)
    if (m.role == "tool") results.push_back(m.content);
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results[1], results[0]);
  // Index 4 is the read after the edit, so it has to show the new text and not the cached "one".
  EXPECT_NE(results[4].find("two"), std::string::npos);
  EXPECT_TRUE(results[5].starts_with("[blocked: Error: ")) << results[5];
  // Cache hits count as tool calls run.
  EXPECT_EQ(h.hook_lines().back(), "post_chat {\"rounds\":7}");
}

// Tests the cache alone: a path maps to a stored text that holds only while the file's
// modification time is the one seen at put.
TEST(AgentLoop, ReadCacheFollowsModificationTime) {
  test::TempDir dir;
  FileStateCache cache;
  auto file = dir / "f.txt";
  test::write_all(file, "v1");
  cache.put(file, "text v1");
  // A "." component and a doubled slash lead to the same key, but ".." is not resolved, so the
  // path through sub misses although it names the same file.
  EXPECT_EQ(cache.get(dir.path() / "." / "f.txt"), "text v1");
  EXPECT_EQ(cache.get(dir.path().string() + "//f.txt"), "text v1");
  EXPECT_EQ(cache.get(dir / "sub/../f.txt"), std::nullopt);  // another key

  // One nanosecond is enough to make the entry stale, and the lookup that notices it also removes
  // the entry, so the size drops to 0.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::nanoseconds(1));
  EXPECT_EQ(cache.get(file), std::nullopt);
  EXPECT_EQ(cache.size(), 0u);

  cache.put(file, "text v2");
  fs::rename(file, dir / "moved.txt");
  EXPECT_EQ(cache.get(file), std::nullopt);  // unreadable metadata: nothing, entry kept
  EXPECT_EQ(cache.size(), 1u);
  // A file that does not exist has no modification time to compare with later, so nothing is
  // stored and the size stays at 1.
  cache.put(dir / "never.txt", "x");
  EXPECT_EQ(cache.size(), 1u);
}

TEST(AgentLoop, HooksGetTheirContexts) {
  Harness h;
  // The path of patch_file is a number on purpose: the hook still runs and gets an empty path.
  h.fake.push_tool_calls(json::array({tool_call("write_file", {{"path", "b.txt"}, {"content", "hi"}}),
                                      tool_call("patch_file", {{"path", 3}}),
                                      tool_call("run_command", {{"command", "rm -rf /tmp/x"}})}));
  h.fake.push_text("ok");
  // Two user messages are given, and pre_chat must get the later one.
  EXPECT_EQ(h.run({user("first"), ChatMessage{.role = "assistant", .content = "?"}, user("second")}).stop,
            TurnStop::answer);
  EXPECT_EQ(h.hook_lines(), (std::vector<std::string>{
                                "pre_chat {\"message\":\"second\"}",
                                "post_edit {\"path\":\"b.txt\",\"tool\":\"write_file\"}",
                                "post_edit {\"path\":\"\",\"tool\":\"patch_file\"}",
                                "post_command {\"command\":\"rm -rf /tmp/x\"}",  // refused, hook still runs
                                "post_chat {\"rounds\":3}",
                            }));
  EXPECT_EQ(test::read_all(h.project / "b.txt"), "hi");
}

TEST(AgentLoop, NoPreChatHookWithoutAUserMessage) {
  Harness h;
  h.fake.push_text("hello");
  // Roles are compared exactly, so "User" does not count as a user message, and post_chat is the
  // only hook to run.
  EXPECT_EQ(h.run({ChatMessage{.role = "system", .content = "s"}, ChatMessage{.role = "User", .content = "x"}}).stop,
            TurnStop::answer);
  EXPECT_EQ(h.hook_lines(), std::vector<std::string>{"post_chat {\"rounds\":0}"});
}

// A model may write its tool call as JSON in the reply text. The loop turns it into a proper call
// on the same message, keeps the text as it was, and then runs the tool as usual.
TEST(AgentLoop, RecoversCallsFromReplyText) {
  Harness h;
  test::write_all(h.project / "c.txt", "gamma\n");
  const std::string text = "I'll read it.\n```json\n{\"name\": \"read_file\", \"arguments\": {\"path\": \"c.txt\"}}\n```";
  h.fake.push_text(text);
  h.fake.push_text("   ");  // blank: no recovery, the turn ends
  auto run = h.run();
  ASSERT_EQ(run.messages.size(), 4u);
  EXPECT_EQ(run.messages[1].content, text);
  ASSERT_EQ(run.messages[1].tool_calls.size(), 1u);
  EXPECT_EQ(run.messages[1].tool_calls[0].function.name, "read_file");
  EXPECT_EQ(run.messages[1].tool_calls[0].function.arguments, json({{"path", "c.txt"}}));
  EXPECT_NE(run.messages[2].content.find("gamma"), std::string::npos);
  EXPECT_EQ(run.final_text, "   ");
  // The recovered call travels back to the model as a native one.
  EXPECT_EQ(h.fake.chat_requests()[1].body_json()["messages"][1]["tool_calls"][0]["function"]["name"], "read_file");
}

TEST(AgentLoop, CompactionNotice) {
  Harness h;
  std::vector<ChatMessage> long_talk;
  // 40 pairs of 900 characters each make 72000 characters, enough to set off compaction before the
  // turn's own request.
  for (int i = 0; i < 40; ++i) {
    long_talk.push_back(user(std::string(900, 'u')));
    long_talk.push_back(ChatMessage{.role = "assistant", .content = std::string(900, 'a')});
  }
  long_talk.push_back(user("and now?"));
  // The summary is a model request too and comes first, so its reply has to be queued ahead of the
  // answer.
  h.fake.push_text("- built things");  // the summary
  h.fake.push_text("Next step.");
  auto run = h.run(long_talk);
  ASSERT_EQ(run.messages.size(), 9u);  // summary, "Got it.", the last six, the answer
  // The notice was computed before the answer arrived, so the answer is left out of the usage. Of
  // the 81 messages given, the last six are kept, which leaves the 75 named in the notice.
  std::vector<ChatMessage> compacted(run.messages.begin(), run.messages.end() - 1);
  auto usage = token_usage("qwen2.5-coder:7b", compacted);
  EXPECT_EQ(run.compaction_notice, fmt::format("Compacted 75 messages. {} tokens ({}%)", usage.used, usage.percent));
  // Both compaction hooks run before pre_chat, and with an empty context, so their log lines end
  // in the space that the format puts after the event.
  EXPECT_EQ(h.hook_lines()[0], "pre_compact ");
  EXPECT_EQ(h.hook_lines()[1], "post_compact ");
  EXPECT_EQ(h.hook_lines()[2], "pre_chat {\"message\":\"and now?\"}");
}

TEST(AgentLoop, CompactionNoticeNumbers) {
  TokenUsage usage;
  usage.used = 1234;
  // A whole percentage is printed without a decimal part, 15 and not 15.0.
  usage.percent = 15.0;
  EXPECT_EQ(compaction_notice_text(12, usage), "Compacted 12 messages. 1234 tokens (15%)");
  usage.percent = 15.1;
  EXPECT_EQ(compaction_notice_text(3, usage), "Compacted 3 messages. 1234 tokens (15.1%)");
}

}  // namespace
}  // namespace tolm

namespace tolm {
namespace {

// The real capture under Xvfb and the real vision call: the model sees the screen after an action only
// when desktop control is on for the turn.
TEST(AgentLoop, ScreenStateUsesTheRealCaptureOnlyWithDesktopControl) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  for (bool desktop : {true, false}) {
    SCOPED_TRACE(desktop ? "desktop on" : "desktop off");
    Harness h;
    ::setenv("OLLAMA_HOST", h.fake.base_url().c_str(), 1);
    // With no screenshot callback set, the loop falls back on its real capture, which finds the
    // screen through DISPLAY and the fake model through OLLAMA_HOST.
    h.options.screenshot = nullptr;
    h.answers = {{"mouse_click", ToolResult::success("Clicked at (5, 5)")}};
    if (desktop) h.config.extra["enable_desktop_tools"] = true;
    // A call written in text: recovered whatever the desktop setting.
    h.fake.push_text(R"({"name": "mouse_click", "arguments": {"x": 5, "y": 5}})");
    // The vision call uses the same fake server, so its reply must come second. With desktop
    // control on, the turn then stops at the screen state and "Done." is not fetched; with it off,
    // "Done." is the second reply.
    if (desktop) h.fake.push_text("A grey desktop.");  // the vision model's description
    h.fake.push_text("Done.");
    const fs::path shots = test::home() / ".tolm" / "screenshots";
    auto count_shots = [&] {
      return fs::exists(shots) ? std::distance(fs::directory_iterator(shots), fs::directory_iterator()) : 0;
    };
    // Both passes use the same home folder, so the test compares with the count before the run and
    // not with zero.
    const auto shots_before = count_shots();
    auto run = h.run();
    ::unsetenv("OLLAMA_HOST");
    EXPECT_EQ(count_shots(), shots_before + (desktop ? 1 : 0));
    if (desktop) {
      ASSERT_EQ(run.messages.back().role, "user");
      EXPECT_EQ(run.messages.back().content,
                "Screen state after mouse_click:\nA grey desktop.\n\nUse this to decide the next action.");
      ASSERT_EQ(run.messages.back().images.size(), 1u);
      // The message holds the picture as base64; decoded, it must start with the PNG signature,
      // which shows that a real image was captured.
      auto png = base64_decode(run.messages.back().images[0]);
      ASSERT_TRUE(png);
      EXPECT_TRUE(png->starts_with("\x89PNG"));
      EXPECT_EQ(run.final_text, "Clicked at (5, 5)");
      auto vision = h.fake.chat_requests()[1].body_json();
      // Request 0 is the turn's own and request 1 the vision call, which must have described the
      // very picture stored in the messages.
      EXPECT_EQ(vision["messages"][0]["images"][0], run.messages.back().images[0]);
    } else {
      EXPECT_EQ(run.final_text, "Done.");
      EXPECT_EQ(h.fake.chat_requests().size(), 2u);
      // With desktop control off, the recovered click is still carried out, but no picture may
      // reach the model in either request.
      for (const auto& r : h.fake.chat_requests()) EXPECT_FALSE(r.body.find("\"images\"") != std::string::npos);
    }
  }
  ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tolm
