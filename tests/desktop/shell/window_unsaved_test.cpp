// Unsaved editor text in the real window: it outlives a visit to another view, and quitting while it is
// there (Ctrl+Q, Ctrl+W, the title bar's Close, the status-bar Quit) asks Save, Discard or Cancel first.
#include <gtest/gtest.h>

#include "interface_window.hpp"

using namespace tolm;
using namespace tolm::e2e;

namespace {

class WindowUnsaved : public DrivenWindowTest {
 protected:
  void SetUp() override {
    project_ = dir_.path() / "project";
    tolm::test::write_all(project_ / "notes.txt", "plain notes\n");
    project_ = std::filesystem::canonical(project_);
    exit_file_ = dir_.path() / "exit-code";
    ASSERT_NO_FATAL_FAILURE(start_window("", write_launcher(dir_.path(), exit_file_)));
    ASSERT_NO_FATAL_FAILURE(open_in_project(project_, "return !!document.querySelector('button[aria-label=\"Show file explorer\"]');"));
  }

  // Opens notes.txt, switches it to editing and types a line at its end.
  void edit_notes(const std::string& line) {
    InterfaceWindow& w = *window_;
    ASSERT_OK(w.click("button[aria-label=\"Show file explorer\"]"));
    ASSERT_OK(w.click_text("[role=treeitem]", "notes.txt"));
    ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.textContent.includes('plain notes');"));
    ASSERT_OK(w.click("[role=switch]"));
    ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.contentEditable === 'true';"));
    ASSERT_OK(w.type(".cm-content", "\uE015" + line));
    ASSERT_OK(w.wait("return !!document.querySelector('[role=tab] [aria-label=unsaved]');"));
  }

  // The question, once it has come to rest: a click while it still slides in may land on the backdrop
  // around it, which cancels.
  Status question_shown() {
    return window_->wait("const d = document.querySelector('[role=dialog]');"
                         "if (!d || !d.textContent.includes('Unsaved changes') || !d.textContent.includes('notes.txt')) return false;"
                         "return getComputedStyle(d).opacity === '1' && !/translate|scale/.test(d.style.transform);");
  }
  Status answer(const std::string& button) { return window_->click_text("[role=dialog] button", button); }
  Status question_gone() { return window_->wait("return !document.querySelector('[role=dialog]');"); }

  bool ended() { return tolm::test::wait_until([&] { return std::filesystem::exists(exit_file_); }, kShow); }
  bool still_running() { return window_->session().execute("return 1;").value_or(json()) == 1; }

  std::filesystem::path project_, exit_file_;
};

}  // namespace

TEST_F(WindowUnsaved, KeptAcrossViewsAskedOnEveryQuitAndSavedOnSave) {
  ASSERT_NO_FATAL_FAILURE(edit_notes("more notes"));
  InterfaceWindow& w = *window_;

  // Chat -> Settings -> Chat: the tab and its unsaved text are still there.
  ASSERT_OK(w.click("button[aria-label=Settings]"));
  ASSERT_OK(w.wait("return !document.querySelector('section[aria-label=\"File explorer\"]');"));
  ASSERT_OK(w.click("button[aria-label=Chat]"));
  ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.textContent.includes('more notes');"));
  ASSERT_OK(w.wait("return !!document.querySelector('[role=tab] [aria-label=unsaved]');"));

  // Every way the user quits asks first; Cancel keeps the program and the text.
  for (std::string way : {"key ctrl+q", "key ctrl+w", "menu quit", "close button"}) {
    SCOPED_TRACE(way);
    if (way == "close button") {
      ASSERT_OK(w.click("button[aria-label=Close]"));
    } else {
      ASSERT_TRUE(desktop_->hook(way));
    }
    ASSERT_OK(question_shown());
    ASSERT_OK(answer("Cancel"));
    ASSERT_OK(question_gone());
    EXPECT_TRUE(still_running());
    EXPECT_FALSE(std::filesystem::exists(exit_file_));
  }
  EXPECT_EQ(tolm::test::read_all(project_ / "notes.txt"), "plain notes\n");

  // Save writes the file, then the program ends with code 0.
  ASSERT_TRUE(desktop_->hook("key ctrl+q"));
  ASSERT_OK(question_shown());
  (void)answer("Save");  // the window may go while the driver still waits on the click
  ASSERT_TRUE(ended()) << w.session().execute("const d = document.querySelector('[role=dialog]'); return d ? d.textContent : 'none';").value_or(json()).dump()
                       << tolm::test::read_all(project_ / "notes.txt");
  EXPECT_EQ(tolm::test::read_all(exit_file_), "0\n");
  EXPECT_EQ(tolm::test::read_all(project_ / "notes.txt"), "plain notes\nmore notes");
}

TEST_F(WindowUnsaved, DiscardQuitsWithoutWriting) {
  ASSERT_NO_FATAL_FAILURE(edit_notes("thrown away"));
  ASSERT_TRUE(desktop_->hook("key ctrl+w"));
  ASSERT_OK(question_shown());
  (void)answer("Discard");
  ASSERT_TRUE(ended());
  EXPECT_EQ(tolm::test::read_all(exit_file_), "0\n");
  EXPECT_EQ(tolm::test::read_all(project_ / "notes.txt"), "plain notes\n");
}
