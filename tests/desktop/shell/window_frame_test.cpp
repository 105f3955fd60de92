// The window as a user of a Linux desktop meets it, under a real window manager (openbox): the page's
// own window buttons, Linux words for keys, errors that look like errors, and a file tree that is
// wide enough to read and follows what the agent writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <functional>
#include <thread>
#include <vector>

#include "fake_ollama.hpp"
#include "interface_window.hpp"
#include "x_test_window.hpp"

// Last: Xlib defines Status as a macro, which must not reach the code above or below.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

using namespace tolm;
using test::wait_until;
using namespace tolm::e2e;
using tolm::fakes::FakeOllama;

namespace {

// A 24-character file name: the tree must show it whole at the default window size.
constexpr const char* kLongName = "release-notes-2026-12.md";

// Whether the window manager's state of a client window holds every one of the named states.
bool client_state(const std::string& display, std::initializer_list<const char*> names) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  auto cardinals = [d](Window w, Atom property, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, 0, 1024, False, type, &actual, &format, &n, &after, &data) == Success &&
        data != nullptr && format == 32) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      out.assign(values, values + n);
    }
    if (data) XFree(data);
    return out;
  };
  bool found = false;
  for (unsigned long client : cardinals(DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
    auto state = cardinals(client, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM);
    found = found || std::all_of(names.begin(), names.end(), [&](const char* name) {
              return std::find(state.begin(), state.end(), XInternAtom(d, name, False)) != state.end();
            });
  }
  XCloseDisplay(d);
  return found;
}

bool maximized(const std::string& display) {
  return client_state(display, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
}
bool minimized(const std::string& display) { return client_state(display, {"_NET_WM_STATE_HIDDEN"}); }

// Every text the page shows or names: text nodes, titles, accessible names and placeholders.
constexpr const char* kPageWords = R"JS(
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n.nodeValue);
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [aria-description]')) {
    for (const a of ['title', 'aria-label', 'placeholder', 'aria-description']) {
      if (el.hasAttribute(a)) out.push(el.getAttribute(a));
    }
  }
  out.push(document.title);
  return out.join('\n');)JS";

class WindowFrame : public DrivenWindowTest {
 protected:
  void SetUp() override {
    ollama_.emplace(json{
        {"models", json::array({"qwen2.5-coder:7b"})},
        {"chat", json::array({{{"tool_calls", json::array({{{"function",
                                                             {{"name", "write_file"},
                                                              {"arguments", {{"path", "from-the-agent.txt"},
                                                                             {"content", "written by the model\n"}}}}}}})}},
                              {{"content", "Wrote it."}}})},
        // Once the script is used up, the server refuses: the next turn fails.
        {"after_chat", {{"status", 500}, {"error", "model runner has unexpectedly stopped"}}},
    });
    ASSERT_TRUE(ollama_->ok());
    project_ = dir_.path() / "demo-project";
    tolm::test::write_all(project_ / kLongName, "notes\n");
    tolm::test::write_all(project_ / "README.md", "# Demo\n");
    project_ = std::filesystem::canonical(project_);
    exit_file_ = dir_.path() / "exit-code";
    ASSERT_NO_FATAL_FAILURE(start_window(ollama_->base_url(), write_launcher(dir_.path(), exit_file_)));
    wm_.emplace(desktop_->display());
    ASSERT_TRUE(wm_->ok()) << wm_->error();
  }

  void open_in_project() {
    ASSERT_NO_FATAL_FAILURE(DrivenWindowTest::open_in_project(
        project_, "return !!document.querySelector('textarea[aria-label=Message]');"));
  }

  std::string page_words() {
    auto r = window_->session().execute(kPageWords);
    return r && r->is_string() ? r->get<std::string>() : "";
  }

  std::optional<FakeOllama> ollama_;
  std::optional<tolm::test::WindowManager> wm_;
  std::filesystem::path project_, exit_file_;
};

}  // namespace

TEST_F(WindowFrame, WindowButtonsAndLinuxWordsThroughTheMainScreens) {
  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;

  // The title bar ends with Minimize, Maximize and Close, and keeps no room at its left for other buttons.
  auto labels = w.session().execute(
      "const bar = document.querySelector('#titlebar');"
      "return [...bar.querySelectorAll('button')].slice(-3).map((b) => b.getAttribute('aria-label'))"
      "  .concat([bar.lastElementChild.querySelectorAll('button').length, getComputedStyle(bar).paddingLeft]);");
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, json({"Minimize", "Maximize", "Close", 3, "12px"}));

  // No Command-key sign on any main screen, the model library and every Settings tab included.
  std::string words = page_words();
  EXPECT_EQ(words.find("⌘"), std::string::npos) << words;
  ASSERT_OK(w.click("button[aria-label=\"Pick model\"]"));
  ASSERT_OK(w.click_text("[role=menu] [role=menuitem]", "Browse all models…"));
  ASSERT_OK(w.wait("return !!document.querySelector('[role=dialog] li');"));
  words = page_words();
  EXPECT_EQ(words.find("⌘"), std::string::npos) << words;
  ASSERT_OK(w.click("[role=dialog] button[aria-label=Close]"));
  ASSERT_OK(w.wait("return !document.querySelector('[role=dialog]');"));
  ASSERT_OK(w.click("button[aria-label=\"Show file explorer\"]"));
  ASSERT_OK(w.click_text("[role=treeitem]", "README.md"));
  ASSERT_OK(w.wait("return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Save');"));
  words = page_words();
  EXPECT_EQ(words.find("⌘"), std::string::npos) << words;
  EXPECT_NE(words.find("Ctrl+S"), std::string::npos) << words;
  ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Marketplace]"));
  ASSERT_OK(w.wait("return !!document.querySelector('section[aria-label=Marketplace]');"));
  words = page_words();
  EXPECT_EQ(words.find("⌘"), std::string::npos) << words;
  ASSERT_OK(w.click("#titlebar button[aria-label=Settings]"));
  for (const char* tab : {"Profile", "Models", "ComfyUI", "MCP", "Memory", "Desktop"}) {
    ASSERT_OK(w.click_text("[role=tab]", tab));
    ASSERT_OK(w.wait("const p = document.querySelector('[role=tabpanel]');"
                       "const t = document.getElementById(p?.getAttribute('aria-labelledby'));"
                       "return !!t && t.textContent === " + dump_compact(json(tab)) + ";"));
    words = page_words();
    EXPECT_EQ(words.find("⌘"), std::string::npos) << tab << ": " << words;
    EXPECT_EQ(words.find("macOS"), std::string::npos) << tab << ": " << words;
  }

  // Maximize toggles the window's maximized state as the window manager sees it.
  const std::string& display = desktop_->display();
  // The driver clicks where the page has laid the button out, so each press waits until the page has
  // taken the window's new width.
  ASSERT_FALSE(maximized(display));
  auto width = w.session().execute("return window.innerWidth;");
  ASSERT_OK(width);
  const std::string was_width = "return window.innerWidth === " + width->dump() + ";";
  ASSERT_OK(w.click("#titlebar button[aria-label=Maximize]"));
  EXPECT_TRUE(wait_until([&] { return maximized(display); }, kShow));
  ASSERT_OK(w.wait("return window.innerWidth > " + width->dump() + ";"));
  ASSERT_OK(w.click("#titlebar button[aria-label=Maximize]"));
  EXPECT_TRUE(wait_until([&] { return !maximized(display); }, kShow));
  ASSERT_OK(w.wait(was_width));

  // Minimize hides the window; the status-bar menu's Show brings it back.
  ASSERT_FALSE(minimized(display));
  // (Pressed from the page: the driver's own click waits for input the hidden window no longer takes.)
  ASSERT_TRUE(w.session().execute("document.querySelector('#titlebar button[aria-label=Minimize]').click(); return true;"));
  EXPECT_TRUE(wait_until([&] { return minimized(display); }, kShow));
  ASSERT_TRUE(desktop_->hook("menu show"));
  EXPECT_TRUE(wait_until([&] { return !minimized(display); }, kShow));

  // Close ends the program, with code 0 as Quit does.
  (void)w.click("#titlebar button[aria-label=Close]");
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(exit_file_); }, kShow));
  EXPECT_EQ(tolm::test::read_all(exit_file_), "0\n");
}

TEST_F(WindowFrame, TheTreeShowsLongNamesAndTheAgentsFileAndAFailedTurnIsAnError) {
  ASSERT_NO_FATAL_FAILURE(open_in_project());
  InterfaceWindow& w = *window_;
  ASSERT_OK(w.click("button[aria-label=\"Show file explorer\"]"));
  ASSERT_OK(w.wait("return document.querySelectorAll('[role=treeitem]').length === 2;"));

  // At the default window size a 24-character name is shown whole.
  auto whole = w.session().execute(
      "const row = [...document.querySelectorAll('[role=treeitem]')].find((r) => r.textContent === arguments[0]);"
      "const name = row.querySelector('span');"
      "return [innerWidth, innerHeight, name.scrollWidth <= name.clientWidth];",
      json::array({kLongName}));
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, json({1200, 800, true}));

  // The model writes a file: it shows up in the tree once the turn ends.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "Write a file\uE007"));
  ASSERT_OK(w.wait("return document.querySelector('[role=log]').textContent.includes('Wrote it.');")) << w.conversation_text();
  EXPECT_EQ(tolm::test::read_all(project_ / "from-the-agent.txt"), "written by the model\n");
  EXPECT_TRUE(w.wait("return [...document.querySelectorAll('[role=treeitem]')].some((r) => r.textContent === 'from-the-agent.txt');"));

  // A turn the model server refuses: an error bubble in the error colour with its icon, text unchanged.
  ASSERT_OK(w.wait("return !document.querySelector('[role=log] [role=status]');"));
  ASSERT_OK(w.type("textarea[aria-label=Message]", "Again\uE007"));
  ASSERT_OK(w.wait("return !!document.querySelector('[role=log] [role=alert]');")) << w.conversation_text();
  auto error = w.session().execute(
      "const a = document.querySelector('[role=log] [role=alert]');"
      "return [a.textContent, getComputedStyle(a).color, !!a.querySelector('svg')];");
  ASSERT_TRUE(error);
  const std::string text = (*error)[0].get<std::string>();
  EXPECT_TRUE(text.starts_with("[error] ")) << text;
  EXPECT_NE(text.find("model runner has unexpectedly stopped"), std::string::npos) << text;
  EXPECT_EQ((*error)[1], "rgb(252, 165, 165)");  // red-300
  EXPECT_EQ((*error)[2], true);
  // The earlier answer stays an ordinary answer.
  EXPECT_EQ(w.session().execute("return [...document.querySelectorAll('[role=log] [role=alert]')].length;").value_or(-1), 1);
}

TEST_F(WindowFrame, FromTheFirstFrameTheWindowShowsThePagesColourNeverAGrey) {
  // Screens grabbed while the program starts and its page comes up, until the first screen is shown.
  std::atomic<bool> shown = false;
  Status opened;
  std::thread open([&] {
    opened = window_->open();
    shown = true;
  });
  int grabs = 0, grey = 0, with_window = 0;
  // The last grab comes after the screen was shown, so the window is on it at least there.
  for (bool last = false; !last;) {
    last = shown;
    auto screen = grab_screen(desktop_->display());
    if (!screen) continue;
    ++grabs;
    if (find_colour(*screen, 0x1e1e1e).width != 0) ++grey;
    // The bottom right corner stays bare: the window manager places the window away from it.
    const std::uint32_t bare = screen->at(screen->width - 1, screen->height - 1);
    if (screen->at(screen->width / 2, screen->height / 2) != bare) ++with_window;
  }
  open.join();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_GT(with_window, 0) << grabs << " screens grabbed";
  EXPECT_EQ(grey, 0) << "the page's grey showed in " << grey << " of " << grabs << " screens";
}
