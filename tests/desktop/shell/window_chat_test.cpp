// The chat in the real window: the interface and tolm-desktop against a scripted Ollama on loopback,
// in a project set through the command (the native folder dialog cannot be driven).
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fake_ollama.hpp"
#include "commands/transcript_views.hpp"
#include "interface_window.hpp"
#include "test_support.hpp"
#include "tolm/agent/transcripts.hpp"
#include "transcript_lines.hpp"

using namespace tolm;
using namespace tolm::e2e;
using tolm::fakes::FakeOllama;

namespace {

constexpr const char* kAnswer = "I wrote notes/hello.txt for you. <img src=x onerror=alert(1)>";

json write_file_call() {
  return {{"function", {{"name", "write_file"}, {"arguments", {{"path", "notes/hello.txt"}, {"content", "hello from the model\n"}}}}}};
}

class WindowChat : public DrivenWindowTest {
 protected:
  void SetUp() override {
    ollama_.emplace(json{
        {"models", json::array({"qwen2.5-coder:7b"})},
        // The first round waits a while, so the status line can be seen.
        {"chat", json::array({{{"tool_calls", json::array({write_file_call()})}, {"delay_ms", 2000}},
                              {{"content", kAnswer}}})},
        {"pull",
         {{"delay_ms", 1000},
          {"lines", json::array({{{"status", "pulling manifest"}}, {{"status", "verifying sha256 digest"}},
                                 {{"status", "writing manifest"}}, {{"status", "success"}}})}}},
    });
    ASSERT_TRUE(ollama_->ok());
    exit_file_ = dir_.path() / "exit-code";
    ASSERT_NO_FATAL_FAILURE(start_window(ollama_->base_url(), write_launcher(dir_.path(), exit_file_)));
    project_ = dir_.path() / "demo-project";
    std::filesystem::create_directories(project_);
  }

  // Opens the program in the project, past the sign-in screen.
  void open_in_project() {
    ASSERT_NO_FATAL_FAILURE(DrivenWindowTest::open_in_project(
        project_, "return !!document.querySelector('textarea[aria-label=Message]');"));
    ASSERT_TRUE(window_->wait("return document.body.textContent.includes('demo-project');"));
  }

  std::optional<FakeOllama> ollama_;
  std::filesystem::path exit_file_, project_;
};

// Opens the last step card of the conversation, as a click on its head does.
Status expand_last_card(InterfaceWindow& w) {
  auto marked = w.session().execute(
      "document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));"
      "const cards = document.querySelectorAll('[role=log] button[aria-expanded]');"
      "if (cards.length === 0) return false;"
      "cards[cards.length - 1].setAttribute('data-e2e-target', ''); return true;");
  if (!marked || *marked != true) return fail("no step card");
  if (auto clicked = w.session().click("[data-e2e-target]"); !clicked) return clicked;
  return w.wait("const cards = document.querySelectorAll('[role=log] button[aria-expanded]');"
                "return cards[cards.length - 1].getAttribute('aria-expanded') === 'true';");
}

}  // namespace

TEST_F(WindowChat, AConversationFromSendToDelete) {
  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;

  // Send: the status line shows while the model works, then the tool step and the answer.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "Please write the note\uE007"));
  ASSERT_OK(w.wait("const s = document.querySelector('[role=log] [role=status]'); return !!s && s.textContent.includes('Thinking');"));
  ASSERT_OK(w.wait("return document.querySelector('[role=log]').textContent.includes('I wrote notes/hello.txt for you.');"))
      << w.conversation_text();
  ASSERT_OK(w.wait("return !document.querySelector('[role=log] [role=status]');"));
  std::string shown = w.conversation_text();
  EXPECT_NE(shown.find("Please write the note"), std::string::npos) << shown;
  EXPECT_NE(shown.find("write_file"), std::string::npos) << shown;
  // The model's markup is text: shown as written, no element made of it.
  EXPECT_NE(shown.find("<img src=x onerror=alert(1)>"), std::string::npos) << shown;
  EXPECT_EQ(w.session().execute("return document.querySelectorAll('img[src=x], img[onerror]').length;").value_or(-1), 0);

  // The model's write_file landed in the active project.
  EXPECT_EQ(tolm::test::read_all(project_ / "notes/hello.txt"), "hello from the model\n");
  // The transcript is listed, and the conversation list shows it under its title.
  std::string listed = w.invoke("list_transcripts", {{"limit", 50}});
  ASSERT_TRUE(listed.starts_with("ok:")) << listed;
  json rows = json::parse(listed.substr(3));
  ASSERT_EQ(rows.size(), 1u) << listed;
  std::string title = rows[0]["title"].get<std::string>();
  std::string session_id = rows[0]["session_id"].get<std::string>();
  ASSERT_FALSE(title.empty());
  ASSERT_OK(w.wait("return document.querySelector('nav[aria-label=Conversations]').textContent.includes(" +
                     dump_compact(json(title)) + ");"));
  std::string messages_before = w.conversation_text();

  // A new chat empties the conversation.
  ASSERT_OK(w.click("button[aria-label=\"New chat\"]"));
  ASSERT_OK(w.wait("const log = document.querySelector('[role=log]');"
                     "return !log || !log.textContent.includes('I wrote notes/hello.txt');"));

  // Reopening the first shows the same messages.
  ASSERT_OK(w.click_text("nav[aria-label=Conversations] button", title));
  ASSERT_OK(w.wait("const log = document.querySelector('[role=log]');"
                     "return !!log && log.textContent.includes('I wrote notes/hello.txt');"));
  EXPECT_EQ(w.conversation_text(), messages_before);

  // Deleting it removes it from the list and from the transcripts.
  ASSERT_OK(w.click("button[aria-label=\"More actions\"]"));
  ASSERT_OK(w.click_text("[role=menuitem]", "Delete conversation"));
  ASSERT_OK(w.wait("return !document.querySelector('nav[aria-label=Conversations]').textContent.includes(" +
                     dump_compact(json(title)) + ");"));
  EXPECT_EQ(w.invoke("list_transcripts", {{"limit", 50}}), "ok:[]");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / ".tolm/transcripts" / (session_id + ".jsonl")));
}

TEST_F(WindowChat, NativeSlashCommandCompletesAndAnswers) {
  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;

  // "/" opens the completion list with the native side's rows, in its order.
  std::string listed = w.invoke("list_slash_commands", json::object());
  ASSERT_TRUE(listed.starts_with("ok:")) << listed;
  json rows = json::parse(listed.substr(3));
  ASSERT_GE(rows.size(), 2u) << listed;
  ASSERT_OK(w.type("textarea[aria-label=Message]", "/"));
  ASSERT_OK(w.wait("return document.querySelectorAll('[role=listbox][aria-label=\"Slash commands\"] [role=option]').length > 0;"));
  auto offered = w.session().execute(
      "return [...document.querySelectorAll('[role=listbox][aria-label=\"Slash commands\"] [role=option]')]"
      ".map((o) => o.textContent);");
  ASSERT_TRUE(offered);
  ASSERT_FALSE(offered->empty());
  for (std::size_t i = 0; i < offered->size() && i < rows.size(); ++i) {
    std::string text = (*offered)[i].get<std::string>();
    EXPECT_NE(text.find(rows[i]["command"].get<std::string>()), std::string::npos) << text;
    EXPECT_NE(text.find(rows[i]["description"].get<std::string>()), std::string::npos) << text;
  }

  // Narrowed to /tokens; Enter sends it, and the native answer shows as the command's step card.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "tokens"));
  ASSERT_OK(w.wait("const o = document.querySelectorAll('[role=listbox] [role=option]');"
                     "return o.length === 1 && o[0].textContent.includes('/tokens');"));
  ASSERT_OK(w.type("textarea[aria-label=Message]", "\uE007"));
  ASSERT_OK(w.wait("return document.querySelectorAll('[role=log] button[aria-expanded]').length === 2;"))
      << w.conversation_text();
  // The configured default model, its known window, and the runtime's fixed one.
  ASSERT_TRUE(expand_last_card(w));
  ASSERT_OK(w.wait("return document.querySelector('[role=log]').textContent"
                     ".includes('model=qwen2.5-coder:7b window=131072 runtime_window=8192');"))
      << w.conversation_text();
  // The list closes once the command is sent (after its exit animation).
  EXPECT_TRUE(w.wait("return !document.querySelector('[role=listbox]');"));
  std::string shown = w.conversation_text();
  EXPECT_EQ(shown.find("not yet wired"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("[error]"), std::string::npos) << shown;
}

TEST_F(WindowChat, SlashCommandsProgressLinesAndQuit) {
  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;

  // A slash command answers in the conversation.
  // Its lines are step cards named after the command: the echo, then the answer; the answer opens.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "/model qwen3:8b\uE007"));
  ASSERT_OK(w.wait("return document.querySelectorAll('[role=log] button[aria-expanded]').length === 2;"))
      << w.conversation_text();
  ASSERT_TRUE(expand_last_card(w));
  ASSERT_OK(w.wait("return document.querySelector('[role=log]').textContent.includes('Switched model → qwen3:8b');"))
      << w.conversation_text();
  EXPECT_EQ(w.invoke("active_model", json::object()), "ok:\"qwen3:8b\"");

  // A model pull: a page listener gets every progress line in order, and the conversation shows
  // them as one message that updates.
  // What the progress card shows, each time it changes.
  ASSERT_TRUE(w.session().execute(R"JS(
    window.__shown = [];
    new MutationObserver(() => {
      for (const name of document.querySelectorAll('[role=log] button[aria-expanded] span')) {
        if (name.textContent !== 'install_progress') continue;
        const card = name.closest('button').parentElement;
        const text = card.textContent.slice(card.querySelector('button').textContent.length);
        if (text !== '' && window.__shown[window.__shown.length - 1] !== text) window.__shown.push(text);
      }
    }).observe(document.querySelector('[role=log]'), { subtree: true, childList: true, characterData: true });
    return true;)JS"));
  ASSERT_TRUE(w.session().execute(
      "window.__lines = [];"
      "window.__TOLM__.listen('tolm://install-progress', (e) => window.__lines.push(e.payload));"
      "window.__pulled = undefined;"
      "window.__TOLM__.invoke('pull_ollama_model', { model: 'm' })"
      "  .then((v) => { window.__pulled = 'ok:' + v; }, (e) => { window.__pulled = 'err:' + e; });"
      "return true;"));
  ASSERT_OK(w.wait("return document.querySelectorAll('[role=log] button[aria-expanded]').length === 3;"))
      << w.conversation_text();
  ASSERT_TRUE(expand_last_card(w));
  auto pulled = w.session().wait_for("return window.__pulled;", kShow);
  ASSERT_TRUE(pulled) << pulled.error();
  EXPECT_EQ(*pulled, "ok:Pulled m.");
  auto lines = w.session().execute("return window.__lines;");
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, json({"Pulling m via Ollama…", "pulling manifest", "verifying sha256 digest", "writing manifest",
                          "success", "Pulled m."}));
  ASSERT_OK(w.wait("return document.querySelector('[role=log]').textContent.includes('Pulled m.');"))
      << w.session().execute("return document.querySelector('[role=log]').innerHTML;").value_or(json()).dump();
  // The card showed the lines one at a time, the last one last.
  auto seen = w.session().execute("return window.__shown;");
  ASSERT_TRUE(seen);
  ASSERT_GE(seen->size(), 2u) << seen->dump();
  EXPECT_EQ(seen->back(), "Pulled m.") << seen->dump();
  for (const auto& text : *seen) {
    EXPECT_TRUE(std::find(lines->begin(), lines->end(), text) != lines->end()) << text.dump();
  }
  // Still one card for all of them, now showing the last line only.
  EXPECT_EQ(w.session().execute("return document.querySelectorAll('[role=log] button[aria-expanded]').length;").value_or(0), 3);
  std::string shown = w.conversation_text();
  EXPECT_EQ(shown.find("pulling manifest"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("writing manifest"), std::string::npos) << shown;

  // /quit closes the window, and the program ends with code 0.
  // The driver's call may fail: the window goes away while it types.
  (void)w.type("textarea[aria-label=Message]", "/quit\uE007");
  for (int i = 0; i < 600 && !std::filesystem::exists(exit_file_); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(std::filesystem::exists(exit_file_));
  EXPECT_EQ(tolm::test::read_all(exit_file_), "0\n");
}

// A long stored conversation opens at its end with only its last messages made; scrolling up brings
// the earlier ones in above, while the message the reader was looking at stays where it was.
TEST_F(WindowChat, ALongConversationOpensAtItsEndAndGrowsUpward) {
  constexpr int kCount = 300;
  const auto marker = [](int i) {
    char text[16];
    std::snprintf(text, sizeof text, "[m-%04d]", i);
    return std::string(text);
  };
  std::vector<ChatMessage> messages;
  for (int i = 0; i < kCount; ++i) {
    messages.push_back({.role = i % 2 == 0 ? "user" : "assistant", .content = "Long conversation " + marker(i)});
  }
  // The program's HOME is the test folder: store the conversation there.
  setenv("HOME", dir_.path().c_str(), 1);
  ASSERT_TRUE(save_transcript(new_session_id(), messages, json::object()));

  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;
  ASSERT_OK(w.click_text("nav[aria-label=Conversations] button", "Long conversation"));
  ASSERT_OK(w.wait("const log = document.querySelector('[role=log]');"
                     "return !!log && log.textContent.includes(" + dump_compact(json(marker(kCount - 1))) + ");"));
  const std::string scroller = "document.querySelector('[role=log]').parentElement";
  auto state = w.session().execute(
      "const s = " + scroller + "; const log = document.querySelector('[role=log]');"
      "const last = [...log.children].filter((d) => d.textContent.includes('[m-')).pop().getBoundingClientRect();"
      "const view = s.getBoundingClientRect();"
      "return { atEnd: last.top >= view.top && last.bottom <= view.bottom + 1, first: log.textContent.includes('[m-0000]') };");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, json({{"atEnd", true}, {"first", false}}));

  // Scroll to the top until the first message is there; each time, the message that was first on
  // screen keeps its place.
  bool complete = false;
  for (int round = 0; round < 20 && !complete; ++round) {
    auto before = w.session().execute(
        "const s = " + scroller + ";"
        "const first = [...document.querySelectorAll('[role=log] > div')].find((d) => d.textContent.includes('[m-'));"
        "first.setAttribute('data-anchor', String(" + std::to_string(round) + "));"
        "s.scrollTop = 0; return first.getBoundingClientRect().top;");
    ASSERT_TRUE(before);
    ASSERT_OK(w.wait("const s = " + scroller + "; return s.scrollTop > 0 || "
                       "document.querySelector('[role=log]').textContent.includes('[m-0000]');"));
    auto after = w.session().execute(
        "return document.querySelector('[data-anchor=\"" + std::to_string(round) + "\"]').getBoundingClientRect().top;");
    ASSERT_TRUE(after);
    complete = w.session().execute("return document.querySelector('[role=log]').textContent.includes('[m-0000]');")
                   .value_or(false) == true;
    EXPECT_NEAR(after->get<double>(), before->get<double>(), 2.0) << "round " << round;
  }
  ASSERT_TRUE(complete);
  auto shown = w.session().execute(
      "return [...document.querySelectorAll('[role=log] > div')].filter((d) => d.textContent.includes('[m-')).length;");
  EXPECT_EQ(shown.value_or(json()), kCount);
}

// The load_transcript answer reaches the page as text spliced into the bridge's reply: the page must
// read from it the value that building the payload's JSON gives, for every kind of stored line.
TEST_F(WindowChat, AStoredConversationReachesThePageWithTheValueOfEveryLine) {
  const std::string id = "20260101_000000_abcdef";
  std::string file = R"({"type":"metadata","session_id":"x","timestamp":"t","model":"m","project":"/p\u2028q"})" "\n";
  for (const auto& line : tolm::test::message_line_variants()) file += line + "\n";
  std::filesystem::create_directories(dir_.path() / ".tolm/transcripts");
  tolm::test::write_all(dir_.path() / ".tolm/transcripts" / (id + ".jsonl"), file);

  ASSERT_NO_FATAL_FAILURE(open_in_project());
  std::string answer = window_->invoke("load_transcript", {{"session_id", id}});
  ASSERT_TRUE(answer.starts_with("ok:")) << answer.substr(0, 200);
  auto shown = parse_ordered_json(answer.substr(3));
  ASSERT_TRUE(shown) << shown.error();
  // The program's HOME is the test folder.
  setenv("HOME", dir_.path().c_str(), 1);
  auto payload = desktop::load_transcript_payload(id);
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(*shown, desktop::to_json(*payload));
  EXPECT_GT(payload->messages.size(), 20u);
}
