// The settings in the real window: fields of several tabs changed as a user does, stored in the
// configuration file and shown again when the settings are opened anew and after a restart; an MCP
// server from npm added and removed; a project fact remembered and forgotten.
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "fake_ollama.hpp"
#include "interface_window.hpp"

using namespace tolm;
using namespace tolm::e2e;
using tolm::fakes::FakeOllama;

namespace {

// The selectors hold double quotes, so page scripts take them through js(), while the driver's
// click and type take them as they are.
constexpr const char* kUrlField = "input[aria-label=\"ComfyUI URL\"]";
// Matches by role and type, not by name, so it means the desktop switch only while the Desktop tab
// is the one shown.
constexpr const char* kDesktopSwitch = "[role=tabpanel] input[type=checkbox]";
constexpr const char* kFactArea = "textarea[aria-label=\"New fact\"]";

// A JSON string is also a JavaScript string literal, quotes included, so selectors and texts can
// be pasted into a script: a"b becomes "a\"b".
std::string js(const std::string& text) { return dump_compact(json(text)); }

// A test calls open_settings() first, then tab() before it touches a panel's fields. The page is
// checked through window_, and what was stored through config_file(), which reads the disk and not
// the page.
class WindowSettings : public DrivenWindowTest {
 protected:
  void SetUp() override {
    // The fake server has to be up before the window starts, because its address is handed to
    // start_window. The Models tab is checked against these two installed models.
    ollama_.emplace(json{{"models", json::array({"qwen3:8b", "llava:7b"})}});
    ASSERT_TRUE(ollama_->ok());
    ASSERT_NO_FATAL_FAILURE(start_window(ollama_->base_url()));
    project_ = dir_.path() / "settings-project";
    std::filesystem::create_directories(project_);
  }

  // Starts the program in the project, past the sign-in screen, and opens the settings.
  void open_settings() {
    // An ASSERT inside a helper leaves just that helper; the wrapper is what makes the caller stop
    // as well.
    ASSERT_NO_FATAL_FAILURE(open_in_project(project_));
    ASSERT_NO_FATAL_FAILURE(show_settings());
  }
  void show_settings() {
    ASSERT_TRUE(window_->click("#titlebar button[aria-label=Settings]"));
    ASSERT_TRUE(window_->wait("return !!document.querySelector('section[aria-label=Settings] [role=tabpanel]');"));
  }
  // Selects a tab and waits until its content replaced the previous one.
  Status tab(const std::string& label) {
    // A click returns before the page has redrawn. Waiting for exactly one panel, labelled by the
    // chosen tab, keeps later [role=tabpanel] queries from hitting the outgoing panel.
    if (auto c = window_->click_text("[role=tab]", label); !c) return c;
    return window_->wait("const t = [...document.querySelectorAll('[role=tab]')].find((e) => e.textContent === " +
                         js(label) +
                         ");"
                         "const p = document.querySelectorAll('[role=tabpanel]');"
                         "return p.length === 1 && p[0].getAttribute('aria-labelledby') === t.id;");
  }
  // Waits for the text to turn up, so it suits text that is expected. For text that must be absent
  // it would use up the whole wait; panel_has_now() is for that.
  bool panel_has(const std::string& text) {
    return window_
        ->wait("const p = document.querySelector('[role=tabpanel]'); return !!p && p.textContent.includes(" + js(text) +
               ");")
        .has_value();
  }
  // Looks once, without waiting. Ask it after a panel_has() on the same tab has succeeded, so that
  // absence is not just a panel still being drawn.
  bool panel_has_now(const std::string& text) {
    auto found = window_->session().execute(
        "const p = document.querySelector('[role=tabpanel]'); return !!p && p.textContent.includes(" + js(text) + ");");
    return found && *found == true;
  }
  // Reads the button once; wait for another value of the same tab first. A missing button or a
  // failed script gives "(none)", which then shows up in the failed comparison.
  std::string select_text(const std::string& caption) {
    auto r = window_->session().execute(
        "const b = document.querySelector('button[aria-label=' + JSON.stringify(arguments[0]) + ']');"
        "return b ? b.textContent : null;",
        json::array({caption}));
    return r && r->is_string() ? r->get<std::string>() : "(none)";
  }
  // Returns once the button shows the new item and the list is gone, so the next pick() cannot
  // click an option of the old list.
  Status pick(const std::string& caption, const std::string& item) {
    if (auto c = window_->click("button[aria-label=" + js(caption) + "]"); !c) return c;
    if (auto c = window_->click_text("[role=listbox] [role=option]", item); !c) return c;
    // Quoted twice: the inner js() makes the attribute value "Vision model" with its quotes, the
    // outer one makes that a script string. The page joins the parts to button[aria-label="Vision
    // model"].
    return window_->wait("const b = document.querySelector('button[aria-label=' + " + js(js(caption)) +
                         " + ']'); return !!b && b.textContent === " + js(item) +
                         " && !document.querySelector('[role=listbox]');");
  }
  json config_file() {
    auto text = tolm::test::read_all(dir_.path() / ".tolm/config.json");
    // With exceptions turned off, text that is not complete JSON gives a discarded value instead
    // of throwing; it is handed on as null.
    auto parsed = json::parse(text, nullptr, false);
    return parsed.is_discarded() ? json() : parsed;
  }
  bool switch_checked() {
    auto r = window_->session().execute("const c = document.querySelector(arguments[0]); return !!c && c.checked;",
                                        json::array({kDesktopSwitch}));
    return r && *r == true;
  }

  std::optional<FakeOllama> ollama_;
  std::filesystem::path project_;
};

}  // namespace

TEST_F(WindowSettings, ChangesAreStoredAndShownAgain) {
  ASSERT_NO_FATAL_FAILURE(open_settings());
  InterfaceWindow& w = *window_;

  // Profile: the local profile.
  EXPECT_TRUE(panel_has("Auth endpoint: (local profile)"));
  EXPECT_TRUE(panel_has("Status: local only"));

  // Models: an installed model as the default, a suggested one for vision.
  ASSERT_TRUE(tab("Models"));
  // This model is not among the fake server's two, so it is the preset value. Seeing it first
  // shows the form is filled before anything is picked.
  ASSERT_OK(w.wait("return document.querySelector('button[aria-label=\"Vision model\"]').textContent === 'qwen2.5vl:7b';"));
  ASSERT_TRUE(pick("Default model", "llava:7b"));
  ASSERT_TRUE(pick("Vision model", "moondream:1.8b"));

  // ComfyUI: a new address, written when the field is left.
  ASSERT_TRUE(tab("ComfyUI"));
  // The erasing below counts on exactly this address being in the field.
  ASSERT_OK(w.wait("return document.querySelector(" + js(kUrlField) + ").value === 'http://127.0.0.1:8188';"));
  // Erase the address key by key, type the new one, and leave the field by clicking the page's title.
  std::string erase = "\uE010";
  for (std::size_t i = 0; i < std::string("http://127.0.0.1:8188").size(); ++i) erase += "\uE003";
  ASSERT_OK(w.type(kUrlField, erase));
  ASSERT_OK(w.type(kUrlField, "http://127.0.0.1:8190"));
  EXPECT_EQ(w.value_of(kUrlField), "http://127.0.0.1:8190");
  ASSERT_OK(w.click("section[aria-label=Settings] h1"));
  // Leaving the field is what triggers the write, so the loss of focus is confirmed before going
  // on.
  ASSERT_OK(w.wait("return document.activeElement !== document.querySelector(" + js(kUrlField) + ");"));

  // Desktop: the switch on; the permission rows of this display follow.
  ASSERT_TRUE(tab("Desktop"));
  // The click below toggles, so the switch has to be off for it to end up on.
  ASSERT_FALSE(switch_checked());
  ASSERT_OK(w.click(kDesktopSwitch));
  ASSERT_OK(w.wait("return document.querySelector(" + js(kDesktopSwitch) + ").checked;"));
  // Worded for X11, and with no settings button: Linux has no pane to open.
  EXPECT_TRUE(panel_has("Input control"));
  EXPECT_TRUE(panel_has("Screen capture"));
  EXPECT_TRUE(panel_has("Re-check permissions"));
  EXPECT_FALSE(panel_has_now("Open System Settings"));

  // One read covers the changes of all three tabs, so a save that dropped an earlier tab's value
  // would show here. The defaults passed to value() differ from the expected values, so a missing
  // key fails too.
  json stored = config_file();
  EXPECT_EQ(stored.value("default_model", ""), "llava:7b") << stored.dump();
  EXPECT_EQ(stored.value("vision_model", ""), "moondream:1.8b") << stored.dump();
  EXPECT_EQ(stored.value("comfyui_url", ""), "http://127.0.0.1:8190") << stored.dump();
  EXPECT_EQ(stored.value("enable_desktop_tools", false), true) << stored.dump();

  // Opened anew: the same values, starting on the Profile tab.
  ASSERT_OK(w.click("#titlebar button[aria-label=Chat]"));
  // The old section must be gone, or show_settings() could be satisfied by the panel that is just
  // closing.
  ASSERT_OK(w.wait("return !document.querySelector('section[aria-label=Settings]');"));
  ASSERT_NO_FATAL_FAILURE(show_settings());
  // No tab is selected before this, which is what proves that the settings open on Profile.
  EXPECT_TRUE(panel_has("Status: local only"));
  ASSERT_TRUE(tab("Models"));
  ASSERT_OK(w.wait("return document.querySelector('button[aria-label=\"Default model\"]').textContent === 'llava:7b';"));
  EXPECT_EQ(select_text("Vision model"), "moondream:1.8b");
  // Not picked anywhere in this test: it still shows its preset after the other two models were
  // changed.
  EXPECT_EQ(select_text("Image gen model"), "comfyui:sdxl-base");
  ASSERT_TRUE(tab("ComfyUI"));
  EXPECT_TRUE(w.wait("return document.querySelector(" + js(kUrlField) + ").value === 'http://127.0.0.1:8190';"));

  // And after a restart of the program; switching the desktop tools off is stored too.
  w.quit();
  // Same home and project as before, so the values shown now can come only from what the first run
  // stored.
  ASSERT_NO_FATAL_FAILURE(open_settings());
  ASSERT_TRUE(tab("Desktop"));
  ASSERT_OK(w.wait("return document.querySelector(" + js(kDesktopSwitch) + ").checked;"));
  ASSERT_OK(w.click(kDesktopSwitch));
  ASSERT_OK(w.wait("return !document.querySelector(" + js(kDesktopSwitch) + ").checked;"));
  ASSERT_TRUE(tab("Models"));
  ASSERT_OK(w.wait("return document.querySelector('button[aria-label=\"Vision model\"]').textContent === 'moondream:1.8b';"));
  EXPECT_EQ(select_text("Default model"), "llava:7b");
  // The default is true here, so a key missing from the file fails instead of passing for "off".
  EXPECT_EQ(config_file().value("enable_desktop_tools", true), false);
}

TEST_F(WindowSettings, AddsAndRemovesAnMcpServerAndRemembersAFact) {
  ASSERT_NO_FATAL_FAILURE(open_settings());
  InterfaceWindow& w = *window_;
  // The server is run from the test's installed node modules; without them the test fails with the
  // hint below and is not skipped.
  auto server = tolm::test::source_dir() / "tests/node_modules/@modelcontextprotocol/server-memory/dist/index.js";
  ASSERT_TRUE(std::filesystem::exists(server)) << "run scripts/install-deps";

  // MCP: the real memory server from npm, connected at once with its tools counted.
  ASSERT_TRUE(tab("MCP"));
  EXPECT_TRUE(panel_has("No MCP servers configured."));
  ASSERT_OK(w.type("input[placeholder=\"name (e.g. filesystem)\"]", "memory"));
  ASSERT_OK(w.type("input[placeholder=\"command (e.g. npx)\"]", "node"));
  // The spaces around the path are deliberate: the stored args further down must hold the bare
  // path as their single element.
  ASSERT_OK(w.type("input[placeholder=\"args (space-separated)\"]", "  " + server.string() + "  "));
  ASSERT_OK(w.click_text("button", "Add MCP server"));
  // Waits for some number of tools; the exact count is compared below with what the program itself
  // reports. On failure the panel's text is printed.
  ASSERT_OK(w.wait("const l = document.querySelector('ul[aria-label=\"MCP servers\"]');"
                     "return !!l && /[0-9]+ tools/.test(l.textContent);"))
      << w.session().execute("return document.querySelector('[role=tabpanel]').textContent;").value_or(json()).dump();
  EXPECT_TRUE(panel_has("node " + server.string()));
  EXPECT_EQ(w.value_of("input[placeholder=\"name (e.g. filesystem)\"]"), "");
  json stored = config_file();
  // auto_connect was not entered in the form; adding a server sets it. The inner braces around the
  // path make a one-element array.
  EXPECT_EQ(stored["mcp_servers"]["memory"],
            json({{"command", "node"}, {"args", {server.string()}}, {"auto_connect", true}}))
      << stored.dump();
  std::string listed = w.invoke("list_mcp_servers", json::object());
  ASSERT_TRUE(listed.starts_with("ok:")) << listed;
  // invoke() answers with text, "ok:" followed by the JSON result, so the first three characters
  // are cut off before parsing.
  json rows = json::parse(listed.substr(3));
  ASSERT_EQ(rows.size(), 1u) << listed;
  EXPECT_TRUE(rows[0]["connected"].get<bool>()) << listed;
  EXPECT_TRUE(panel_has(std::to_string(rows[0]["tool_count"].get<int>()) + " tools"));

  ASSERT_OK(w.click("button[aria-label=\"Remove memory\"]"));
  ASSERT_OK(w.wait("const p = document.querySelector('[role=tabpanel]');"
                     "return p.textContent.includes('No MCP servers configured.');"));
  // Removing the last server leaves an empty object under the key, not a missing key, which would
  // read as null here.
  EXPECT_EQ(config_file()["mcp_servers"], json::object());
  EXPECT_EQ(w.invoke("list_mcp_servers", json::object()), "ok:[]");

  // Memory: a fact for the active project, listed, then forgotten.
  ASSERT_TRUE(tab("Memory"));
  EXPECT_TRUE(panel_has("No remembered facts for this project."));
  // Typed with spaces around it; the check of the stored text includes both JSON quotes, so it
  // passes only if they were trimmed.
  ASSERT_OK(w.type(kFactArea, "  the build uses ninja  "));
  ASSERT_OK(w.click_text("[role=tabpanel] button", "Save"));
  ASSERT_OK(w.wait("return !!document.querySelector('ul[aria-label=\"Remembered facts\"]');"));
  EXPECT_TRUE(panel_has("the build uses ninja"));
  EXPECT_EQ(w.value_of(kFactArea), "");
  std::string memory = w.invoke("list_project_memory", {{"project_path", project_.string()}});
  EXPECT_NE(memory.find("\"text\":\"the build uses ninja\""), std::string::npos) << memory;
  // The list holds a single fact, so its first button is the one that forgets it.
  ASSERT_OK(w.click("ul[aria-label=\"Remembered facts\"] button"));
  ASSERT_OK(w.wait("return document.querySelector('[role=tabpanel]').textContent"
                     ".includes('No remembered facts for this project.');"));
  EXPECT_EQ(w.invoke("list_project_memory", {{"project_path", project_.string()}}), "ok:[]");

  // ComfyUI: without a managed install each button shows its refusal in the tab's log (only where
  // this build has the ComfyUI commands).
  std::string probe = w.invoke("stop_comfyui_cmd", json::object());
  if (probe.find("not implemented") != std::string::npos || probe.find("not found") != std::string::npos) {
    std::cout << "[ SKIPPED  ] ComfyUI buttons: " << probe << "\n";
    return;
  }
  // With no log on the page the empty object yields undefined, so the waits below go on polling
  // instead of failing on a null element.
  const std::string log = "(document.querySelector('[role=log][aria-label=\"ComfyUI log\"]') || {}).textContent";
  ASSERT_TRUE(tab("ComfyUI"));
  ASSERT_OK(w.click_text("[role=tabpanel] button", "Stop"));
  ASSERT_OK(w.wait("return " + log + " === 'Error: No managed ComfyUI is running.';"))
      << w.session().execute("return " + log + ";").value_or(json()).dump();
  ASSERT_OK(w.click_text("[role=tabpanel] button", "Start"));
  // The message goes on after these words, so just its start is compared. Matching from the start
  // also shows that the answer to Stop is no longer in the log.
  ASSERT_OK(w.wait("return " + log + "?.startsWith('Error: No managed ComfyUI install at');"))
      << w.session().execute("return " + log + ";").value_or(json()).dump();
  ASSERT_OK(w.click_text("[role=tabpanel] button", "Get SDXL"));
  // The doubled backslash reaches the script as \n: the progress line comes first, the error on
  // the line after it.
  ASSERT_OK(w.wait("return " + log + "?.startsWith('Downloading comfyui:sdxl-base…\\nError: ');"))
      << w.session().execute("return " + log + ";").value_or(json()).dump();
}

TEST_F(WindowSettings, TheComfyAddressIsReplacedWhenTypedOverAndAMalformedOneIsRefused) {
  ASSERT_NO_FATAL_FAILURE(open_settings());
  InterfaceWindow& w = *window_;
  ASSERT_TRUE(tab("ComfyUI"));
  ASSERT_OK(w.wait("return document.querySelector(" + js(kUrlField) + ").value === 'http://127.0.0.1:8188';"));

  // Clicked into, the field holds the address selected: what is typed replaces it.
  ASSERT_OK(w.click(kUrlField));
  ASSERT_OK(w.type(kUrlField, "http://127.0.0.1:9999"));
  EXPECT_EQ(w.value_of(kUrlField), "http://127.0.0.1:9999");
  ASSERT_OK(w.click("section[aria-label=Settings] h1"));
  ASSERT_OK(w.wait("return document.activeElement !== document.querySelector(" + js(kUrlField) + ");"));
  // The write follows the loss of focus by a moment, so the file is polled, 600 times 100 ms or
  // about 60 s at most. The loop ends quietly either way; the check after it decides.
  for (int i = 0; i < 600 && config_file().value("comfyui_url", "") != "http://127.0.0.1:9999"; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(config_file().value("comfyui_url", ""), "http://127.0.0.1:9999");

  // Two addresses run together stay in the field, unwritten, with what is wrong.
  ASSERT_OK(w.click(kUrlField));
  // The End key drops the selection made by the click and moves the caret behind the address, so
  // the second one is appended instead of replacing the first.
  ASSERT_OK(w.type(kUrlField, "\uE010http://127.0.0.1:7777"));
  EXPECT_EQ(w.value_of(kUrlField), "http://127.0.0.1:9999http://127.0.0.1:7777");
  ASSERT_OK(w.click("section[aria-label=Settings] h1"));
  ASSERT_OK(w.wait("const a = document.querySelector('[role=tabpanel] [role=alert]');"
                     "return !!a && a.textContent.includes('more than one address');"));
  // getAttribute answers with a string, so the comparison is with "true" in quotes, not with a
  // boolean.
  EXPECT_EQ(w.session().execute("return document.querySelector(arguments[0]).getAttribute('aria-invalid');",
                                json::array({kUrlField}))
                .value_or(json()),
            "true");
  // Read after the alert has appeared, when the page has already judged the input: the last good
  // address is still the stored one.
  EXPECT_EQ(config_file().value("comfyui_url", ""), "http://127.0.0.1:9999");
}
