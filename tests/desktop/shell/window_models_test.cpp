// Models in the real window: the composer's model picker and the model library against a scripted
// Ollama on loopback, from listing and pulling to the model a chat turn is sent with.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fake_ollama.hpp"
#include "interface_window.hpp"
#include "test_support.hpp"

using namespace tolm;
using namespace tolm::e2e;
using tolm::fakes::FakeOllama;

namespace {

// A script that answers the text of the first element matching the selector, or "" without one.
std::string text_of(const std::string& css) {
  return "const el = document.querySelector(" + dump_compact(json(css)) + "); return el ? el.textContent : '';";
}

class WindowModels : public DrivenWindowTest {
 protected:
  void SetUp() override {
    ollama_.emplace(json{
        {"models", json::array({"qwen2.5-coder:7b"})},
        {"chat", json::array({{{"content", "Hello from the picked model."}}})},
        // Slow enough that the busy row can be seen.
        {"pull",
         {{"delay_ms", 800},
          {"lines", json::array({{{"status", "pulling manifest"}},
                                 {{"status", "pulling 8eeb52dfb3bb"}, {"total", 1000}, {"completed", 505}},
                                 {{"status", "verifying sha256 digest"}},
                                 {{"status", "success"}}})}}},
    });
    ASSERT_TRUE(ollama_->ok());
    ASSERT_NO_FATAL_FAILURE(start_window(ollama_->base_url()));
    project_ = dir_.path() / "demo-project";
    std::filesystem::create_directories(project_);
  }

  std::optional<FakeOllama> ollama_;
  std::filesystem::path project_;
};

}  // namespace

TEST_F(WindowModels, LibraryPullsAModelAndThePickerSwitchesTheChatModel) {
  const std::string trigger = "button[aria-label=\"Pick model\"]";
  ASSERT_NO_FATAL_FAILURE(
      open_in_project(project_, "return document.querySelector('" + trigger + "')?.textContent === 'qwen2.5-coder:7b';"));
  InterfaceWindow& w = *window_;

  // The menu lists the installed model with the registry's summary and badge, and leads to the library.
  ASSERT_OK(w.click(trigger));
  ASSERT_OK(w.wait("const m = document.querySelector('[role=menu][aria-label=Models]');"
                     "return !!m && m.textContent.includes('Fast default coding model') && m.textContent.includes('tools');"))
      << w.session().execute(text_of("[role=menu]")).value_or(json()).dump();
  ASSERT_OK(w.click_text("[role=menu] [role=menuitem]", "Browse all models…"));
  ASSERT_OK(w.wait("return !!document.querySelector('[role=dialog] li[aria-label=\"llama3.1:8b\"] button');"));
  EXPECT_TRUE(w.wait("return !document.querySelector('[role=menu]');"));

  // The installed model is marked; registry models of every source are offered, smallest first.
  EXPECT_EQ(w.session().execute(text_of("[role=dialog] li[aria-label=\"qwen2.5-coder:7b\"]")).value_or(json()),
            "Oqwen2.5-coder:7b4.7 GBtoolsFast default coding modelcoding · agent loops · everyday edits · ≥ 8 GB RAMinstalled");
  auto keys = w.session().execute("return [...document.querySelectorAll('[role=dialog] li')].map((li) => li.getAttribute('aria-label'));");
  ASSERT_TRUE(keys);
  // Smallest first, equal sizes in the command's order.
  std::string listed = w.invoke("list_model_registry", json::object());
  ASSERT_TRUE(listed.starts_with("ok:")) << listed;
  json registry = json::parse(listed.substr(3));
  std::stable_sort(registry.begin(), registry.end(),
                   [](const json& a, const json& b) { return a["size_gb"].get<double>() < b["size_gb"].get<double>(); });
  json expected = json::array();
  for (const auto& m : registry) expected.push_back(m["key"]);
  EXPECT_EQ(*keys, expected);
  // The chips narrow the list.
  ASSERT_OK(w.click_text("[role=dialog] [role=group] button", "Video gen"));
  ASSERT_OK(w.wait("const keys = [...document.querySelectorAll('[role=dialog] li')].map((li) => li.getAttribute('aria-label'));"
                     "return keys.join(',') === 'comfyui:ltx-video';"));
  ASSERT_OK(w.click_text("[role=dialog] [role=group] button", "All"));

  // Pull: the row is busy and says so; the progress lines reach the conversation behind the dialog.
  ASSERT_TRUE(w.session().execute(
      "window.__lines = [];"
      "window.__TOLM__.listen('tolm://install-progress', (e) => window.__lines.push(e.payload));"
      "return true;"));
  const std::string row = "[role=dialog] li[aria-label=\"llama3.1:8b\"]";
  // What the row shows at each change: its status line, and its bar's value and percentage while busy.
  ASSERT_TRUE(w.session().execute(
      "const row = document.querySelector(arguments[0]); window.__shown = [];"
      "const note = () => {"
      "  const s = row.querySelector('[role=status]'), bar = row.querySelector('[role=progressbar]');"
      "  const seen = [s ? s.textContent : '', bar ? bar.getAttribute('aria-valuenow') : null,"
      "                bar ? bar.parentElement.textContent : null];"
      "  const last = window.__shown[window.__shown.length - 1];"
      "  if (!last || JSON.stringify(last) !== JSON.stringify(seen)) window.__shown.push(seen);"
      "};"
      "new MutationObserver(note).observe(row, {subtree: true, childList: true, characterData: true, attributes: true});"
      "return true;",
      json::array({row})));
  ASSERT_OK(w.click(row + " button"));
  ASSERT_OK(w.wait("const b = document.querySelector('" + row + " button');"
                     "return !!b && b.disabled && b.textContent === '…' && !!document.querySelector('" + row +
                     " [role=progressbar]');"))
      << w.session().execute(text_of(row)).value_or(json()).dump();
  ASSERT_OK(w.wait("return [...document.querySelectorAll('[role=log] button[aria-expanded]')]"
                     ".some((b) => b.textContent.includes('install_progress'));"));
  ASSERT_OK(w.wait("const s = document.querySelector('" + row + " [role=status]');"
                     "return !!s && s.textContent === 'Pulled llama3.1:8b.';"))
      << w.session().execute(text_of(row)).value_or(json()).dump();
  EXPECT_TRUE(w.wait("return document.querySelector('" + row + "').textContent.endsWith('installed');"));
  // The dialog showed the pull itself: its status lines, the share as a bar and a percentage, its end.
  auto shown = w.session().execute("return window.__shown;");
  ASSERT_TRUE(shown);
  EXPECT_NE(std::find(shown->begin(), shown->end(), json({"pulling 8eeb52dfb3bb", "51", "51%"})), shown->end())
      << shown->dump();
  EXPECT_NE(std::find(shown->begin(), shown->end(), json({"verifying sha256 digest", "51", "51%"})), shown->end())
      << shown->dump();
  EXPECT_EQ(shown->back(), json({"Pulled llama3.1:8b.", nullptr, nullptr})) << shown->dump();
  EXPECT_EQ(w.session().execute("return document.querySelectorAll('" + row + " button').length;").value_or(-1), 0);
  EXPECT_EQ(w.session().execute("return window.__lines;").value_or(json()),
            json({"Pulling llama3.1:8b via Ollama…", "pulling manifest", "pulling 8eeb52dfb3bb — 51%",
                  "verifying sha256 digest", "success", "Pulled llama3.1:8b."}));
  bool pulled = false;
  for (const auto& r : ollama_->requests()) {
    if (r.method == "POST" && r.path == "/api/pull") pulled = r.body_json() == json{{"name", "llama3.1:8b"}, {"stream", true}};
  }
  EXPECT_TRUE(pulled);

  // The pulled model became the chat model, in the composer and in the configuration.
  // The page sends set_active_model as it shows the new name; a later read may run on another worker
  // before that call did, so the stored name is waited for.
  ASSERT_OK(w.wait("return document.querySelector('" + trigger + "').textContent === 'llama3.1:8b';"));
  std::string stored;
  EXPECT_TRUE(test::wait_until([&] {
    stored = w.invoke("active_model", json::object());
    return stored == "ok:\"llama3.1:8b\"";
  })) << stored;

  // The conversation's progress card ends on the last line.
  ASSERT_OK(w.click("[role=dialog] button[aria-label=Close]"));
  ASSERT_OK(w.wait("return !document.querySelector('[role=dialog]');"));
  ASSERT_OK(w.click_text("[role=log] button[aria-expanded]", "install_progress"));
  EXPECT_TRUE(w.wait("return document.querySelector('[role=log]').textContent.includes('Pulled llama3.1:8b.');"))
      << w.conversation_text();

  // The picker lists the installed model and the pulled one (checked); picking switches back.
  ASSERT_OK(w.click(trigger));
  ASSERT_OK(w.wait("return document.querySelectorAll('[role=menu] [role=menuitemradio]').length === 2;"));
  auto rows = w.session().execute(
      "return [...document.querySelectorAll('[role=menu] [role=menuitemradio]')]"
      "  .map((r) => [r.getAttribute('aria-checked'), r.textContent]);");
  EXPECT_EQ(rows.value_or(json()),
            json::array({json::array({"false", "qwen2.5-coder:7btoolsFast default coding model"}),
                         json::array({"true", "llama3.1:8btoolsGeneral-purpose chat and writing model"})}));
  ASSERT_OK(w.click_text("[role=menu] [role=menuitemradio]", "qwen2.5-coder:7b"));
  ASSERT_OK(w.wait("return !document.querySelector('[role=menu]');"));
  ASSERT_OK(w.wait("return document.querySelector('" + trigger + "').textContent === 'qwen2.5-coder:7b';"));
  // The page stores the choice with a command of its own, which may finish after this one starts.
  EXPECT_TRUE(test::wait_until([&] {
    stored = w.invoke("active_model", json::object());
    return stored == "ok:\"qwen2.5-coder:7b\"";
  })) << stored;

  // The next chat turn is sent with the picked model.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "Say hello\uE007"));
  ASSERT_OK(w.wait("return document.querySelector('[role=log]').textContent.includes('Hello from the picked model.');"))
      << w.conversation_text();
  auto chats = ollama_->chat_requests();
  ASSERT_FALSE(chats.empty());
  EXPECT_EQ(chats.back().body_json().value("model", ""), "qwen2.5-coder:7b");
}
