// The file explorer and code editor in the real window: browsing a project, editing and saving a file
// with the keyboard, and the agent's editor event opening a file.
#include <gtest/gtest.h>

#include <thread>

#include "interface_window.hpp"

using namespace tolm;
using namespace tolm::e2e;

namespace {

class WindowExplorer : public DrivenWindowTest {
 protected:
  void SetUp() override {
    project_ = dir_.path() / "demo-project";
    tolm::test::write_all(project_ / "src/main.ts", "export const answer = 41;\n");
    tolm::test::write_all(project_ / "src/util/strings.ts", "export const empty = \"\";\n");
    tolm::test::write_all(project_ / "README.md", "# Demo project\n\nRead me first.\n");
    tolm::test::write_all(project_ / "notes.txt", "plain notes\n");
    project_ = std::filesystem::canonical(project_);

    ASSERT_NO_FATAL_FAILURE(start_window(""));
  }

  // Opens the program in the project, past the sign-in screen.
  void open_in_project() {
    ASSERT_NO_FATAL_FAILURE(DrivenWindowTest::open_in_project(
        project_, "return !!document.querySelector('button[aria-label=\"Show file explorer\"]');"));
  }

  std::string editor_text() {
    auto r = window_->session().execute("const c = document.querySelector('.cm-content'); return c ? c.innerText : '';");
    return r && r->is_string() ? r->get<std::string>() : "";
  }

  // Waits for the file on disk to hold `text`.
  bool file_holds(const std::filesystem::path& file, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
      if (tolm::test::read_all(file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::filesystem::path project_;
};

// Widths in CSS pixels, as laid out now: the window, the explorer pane (and where it ends), the tree's
// and the editor's panels inside it, the chat pane and its message field, and the root font size.
constexpr const char* kWidths = R"JS(
  const width = (el) => (el ? el.getBoundingClientRect().width : 0);
  const panel = (css) => width(document.querySelector(css)?.closest('[data-panel]'));
  return {
    window: innerWidth,
    explorer: width(document.querySelector('section[aria-label="File explorer"]')),
    right: document.querySelector('section[aria-label="File explorer"]')?.getBoundingClientRect().right ?? 0,
    tree: panel('[role=tree]'),
    editor: panel('.cm-editor'),
    chat: width(document.querySelector('section[aria-label=Chat]')),
    message: width(document.querySelector('textarea[aria-label=Message]')),
    rem: parseFloat(getComputedStyle(document.documentElement).fontSize),
  };)JS";

std::string has_tab(const std::string& path) {
  return "return [...document.querySelectorAll('[role=tab]')].some((t) => t.title === " + dump_compact(json(path)) +
         " && t.getAttribute('aria-selected') === 'true');";
}

}  // namespace

TEST_F(WindowExplorer, BrowseEditSaveAndOpenOnTheAgentsRequest) {
  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;

  // The explorer shows the project's root level, directories first.
  ASSERT_OK(w.click("button[aria-label=\"Show file explorer\"]"));
  ASSERT_OK(w.wait("return document.querySelectorAll('[role=treeitem]').length === 3;"));
  auto names = w.session().execute("return [...document.querySelectorAll('[role=treeitem]')].map((r) => r.textContent);");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, json({"src", "notes.txt", "README.md"}));

  // Expanding src lists it one level deeper; main.ts opens read-only in a tab.
  ASSERT_OK(w.click_text("[role=treeitem]", "src"));
  ASSERT_OK(w.click_text("[role=treeitem]", "main.ts"));
  std::string main_ts = (project_ / "src/main.ts").string();
  ASSERT_OK(w.wait(has_tab(main_ts)));
  ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.textContent.includes('answer = 41');"));
  EXPECT_EQ(w.session().execute("return document.querySelector('.cm-content').contentEditable;").value_or(json()), "false");

  // Switched to editing, the user types and saves with Control+S.
  ASSERT_OK(w.click("[role=switch]"));
  ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.contentEditable === 'true';"));
  // The cursor starts at the top of the file: down to the empty last line first.
  ASSERT_OK(w.type(".cm-content", "\uE015// checked by hand"));
  ASSERT_OK(w.wait("return !!document.querySelector('[role=tab] [aria-label=unsaved]');")) << editor_text();
  ASSERT_OK(w.type(".cm-content", "\uE009s\uE000"));
  ASSERT_TRUE(file_holds(project_ / "src/main.ts", "// checked by hand")) << tolm::test::read_all(project_ / "src/main.ts");
  EXPECT_EQ(tolm::test::read_all(project_ / "src/main.ts"), "export const answer = 41;\n// checked by hand");
  ASSERT_OK(w.wait("return !document.querySelector('[role=tab] [aria-label=unsaved]');"));

  // With the explorer hidden, the agent's editor event shows it again with the requested file open.
  ASSERT_OK(w.click("button[aria-label=\"Close explorer\"]"));
  ASSERT_OK(w.wait("return !document.querySelector('section[aria-label=\"File explorer\"]');"));
  std::string readme = (project_ / "README.md").string();
  auto events = dir_.path() / ".tolm/events";
  std::filesystem::create_directories(events);
  json event = {{"payload", {{"path", readme}, {"focus", true}}}, {"ts", "2026-12-17T09:00:00Z"}};
  // Written whole and renamed into place, as the agent's writer does.
  tolm::test::write_all(events / "open_in_editor.tmp", dump_compact(event));
  std::filesystem::rename(events / "open_in_editor.tmp", events / "open_in_editor.json");
  ASSERT_OK(w.wait(has_tab(readme)));
  ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.textContent.includes('Read me first.');"))
      << editor_text();
  EXPECT_FALSE(std::filesystem::exists(events / "open_in_editor.json"));
  // The tabs outlive the hidden pane: the earlier one is still open beside it.
  EXPECT_EQ(w.session().execute("return document.querySelectorAll('[role=tab]').length;").value_or(0), 2);
}

TEST_F(WindowExplorer, TheEditorAndTheMessageFieldKeepUsableWidths) {
  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;
  ASSERT_OK(w.click("button[aria-label=\"Show file explorer\"]"));
  ASSERT_OK(w.click_text("[role=treeitem]", "README.md"));
  ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.textContent.includes('Read me first.');"));
  auto widths = [&] { return w.session().execute(kWidths).value_or(json()); };

  // At the default window size the editor takes the larger share and the tree about a third of the pane
  // (waited for: the editor's script loads on demand and the panels are laid out after they mount).
  const std::string at_default =
      "const w = (() => {" + std::string(kWidths) + "})();"
      "return w.window === 1200 && w.editor > w.tree && w.tree > 0 && w.tree <= 0.36 * w.explorer;";
  EXPECT_TRUE(w.wait(at_default)) << widths().dump();

  // At 800x600 the message field and the editor keep room to work in. The page has taken the new size
  // once the panes end at the window's new right edge and the tree holds its 7rem minimum again (the
  // panels' limits are applied after the resize is observed).
  ASSERT_OK(w.session().set_window_size(800, 600));
  const std::string settled = "const w = (() => {" + std::string(kWidths) + "})();"
                              "return w.window === 800 && Math.abs(w.right - 800) < 1 && w.tree >= 7 * w.rem - 0.5;";
  ASSERT_OK(w.wait(settled)) << widths().dump();
  const json small = widths();
  EXPECT_GE(small["message"].get<double>(), 180) << small.dump();
  EXPECT_GE(small["editor"].get<double>(), small["tree"].get<double>()) << small.dump();
}
