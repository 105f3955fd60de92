#include "tolm/tools/desktop_tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "keyboard_snapshot.hpp"
#include "test_support.hpp"
#include "tool_result_print.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"
#include "tolm/tools/pointer_tools.hpp"
#include "x_test_window.hpp"
#include "xvfb_server.hpp"

// X last: its macros would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace tolm;
namespace fs = std::filesystem;

namespace {

AppConfig desktop_on() {
  AppConfig c;
  c.extra["enable_desktop_tools"] = true;
  return c;
}

ToolResult run(const char* name, json args = json::object(), const AppConfig& config = desktop_on()) {
  return execute_tool(name, args, config, fs::current_path());
}

const char* const kDesktopTools[] = {"list_windows", "focus_window", "screenshot",  "read_selected_text",
                                     "send_keys",    "run_applescript", "cursor_position", "mouse_move",
                                     "mouse_click",  "mouse_drag",   "scroll"};

// A private display with a window manager, named by DISPLAY for the tools.
struct Desktop {
  test::XvfbServer xvfb{640, 480, 24};
  std::unique_ptr<test::WindowManager> wm;
  explicit Desktop(bool with_wm) : Desktop(std::string(with_wm ? "openbox" : "")) {}
  // program: the window manager to run, or empty for none.
  explicit Desktop(const std::string& program) {
    if (!xvfb.ok()) return;
    ::setenv("DISPLAY", xvfb.display().c_str(), 1);
    if (!program.empty()) wm = std::make_unique<test::WindowManager>(xvfb.display(), program);
  }
  ~Desktop() { ::unsetenv("DISPLAY"); }
  const std::string& display() const { return xvfb.display(); }
};

// xterm running cat, which writes each line typed into the terminal to a file.
struct Xterm {
  SpawnedChild child;
  std::string error;
  Xterm(const std::string& display, const fs::path& out) {
    ChildSpec spec;
    spec.argv = {"xterm", "-u8", "-title", "Typing target", "-e", "sh", "-c", "exec cat > \"$0\"", out.string()};
    spec.extra_env = {{"DISPLAY", display}, {"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    auto started = spawn_child(spec);
    if (!started) error = "cannot start xterm: " + started.error();
    else child = std::move(*started);
  }
  ~Xterm() {
    if (error.empty()) test::stop_server_process(child.process);
  }
};

// Mousepad, a GTK 3 editor, on an empty file, with settings of its own: an earlier one ended with
// unsaved text, which it would offer to bring back.
struct Mousepad {
  test::TempDir dir;
  SpawnedChild child;
  std::string error;
  explicit Mousepad(const std::string& display) {
    const fs::path file = dir / "notes.txt";
    test::write_all(file, "");
    ChildSpec spec;
    spec.argv = {"mousepad", "--disable-server", file.string()};
    // No accessibility bus to look for: there is no session bus here.
    spec.extra_env = {{"DISPLAY", display},
                      {"LC_ALL", "C.UTF-8"},
                      {"LANG", "C.UTF-8"},
                      {"NO_AT_BRIDGE", "1"},
                      {"XDG_CONFIG_HOME", (dir / "config").string()},
                      {"XDG_DATA_HOME", (dir / "data").string()},
                      {"XDG_CACHE_HOME", (dir / "cache").string()}};
    auto started = spawn_child(spec);
    if (!started) error = "cannot start mousepad: " + started.error();
    else child = std::move(*started);
  }
  ~Mousepad() {
    if (error.empty()) test::stop_server_process(child.process);
  }
};

// Gives the display the layouts (as setxkbmap names them) and locks the keyboard group.
bool set_layouts(const std::string& display, const std::string& layouts, unsigned int group) {
  if (std::system(("setxkbmap -display " + display + " -layout " + layouts).c_str()) != 0) return false;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  XkbLockGroup(d, XkbUseCoreKbd, group);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

// The window with the input focus, as the server has it.
unsigned long input_focus(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return 0;
  Window w = 0;
  int revert = 0;
  XGetInputFocus(d, &w, &revert);
  const bool none = w == None || w == PointerRoot || w == DefaultRootWindow(d);
  XCloseDisplay(d);
  return none ? 0 : w;
}

}  // namespace

TEST(DesktopTools, RefuseWhileTheSwitchIsNotOnBeforeReadingArguments) {
  ::unsetenv("DISPLAY");
  const json off_values[] = {nullptr, false, "true", 1};
  for (const auto& value : off_values) {
    AppConfig config;
    if (!value.is_null()) config.extra["enable_desktop_tools"] = value;
    for (const char* name : kDesktopTools)
      for (const json& args : {json::object(), json{{"x", "1"}, {"region", "bad"}, {"button", "Left"}}})
        EXPECT_EQ(run(name, args, config), ToolResult::failure(std::string(kDesktopRefusal)))
            << name << " with " << value.dump();
  }
}

TEST(DesktopTools, ArgumentErrorsComeBeforeTheDesktopIsTouched) {
  ::unsetenv("DISPLAY");  // none of these may reach the display
  struct Case {
    const char* tool;
    json args;
    const char* answer;
  };
  const std::vector<Case> cases = {
      {"screenshot", {{"region", "window"}}, "unsupported region: window (use 'screen' or {x,y,w,h})"},
      {"screenshot", {{"region", {{"x", 0}, {"y", 0}, {"w", 100}}}}, "region.h missing"},
      {"screenshot", {{"region", {{"x", 0.5}, {"y", 0}, {"w", 1}, {"h", 1}}}}, "region.x missing"},
      {"screenshot", {{"region", {{"x", 0}, {"y", "0"}, {"w", 1}, {"h", 1}}}}, "region.y missing"},
      {"screenshot", {{"region", {{"x", 0}, {"y", 0}, {"w", 18446744073709551615u}, {"h", 1}}}}, "region.w missing"},
      {"send_keys", json::object(), "provide either text or shortcut"},
      {"send_keys", {{"text", 5}, {"shortcut", false}}, "provide either text or shortcut"},
      {"send_keys", {{"shortcut", "fn+s"}}, "unknown modifier: fn"},
      {"send_keys", {{"shortcut", "Cmd+HYPER+x"}}, "unknown modifier: hyper"},
      {"send_keys", {{"shortcut", "ctrl+foo"}},
       "unknown key: foo (use one character or a key name such as enter, tab, esc, space, f5, pgup or left)"},
      {"send_keys", {{"shortcut", "enter key"}},
       "unknown key: enter key (use one character or a key name such as enter, tab, esc, space, f5, pgup or left)"},
      {"send_keys", {{"shortcut", "cmd+"}}, "the shortcut has no key after its modifiers"},
      {"focus_window", {{"app_name", 1}}, "provide app_name or window_title"},
      {"run_applescript", json::object(), "missing script"},
      {"run_applescript", {{"script", 3}}, "missing script"},
      {"run_applescript", {{"script", "return 1"}, {"timeout_s", 5}}, kAppleScriptUnavailable.data()},
      {"mouse_move", {{"y", 1}}, "missing or non-numeric 'x'"},
      {"mouse_move", {{"x", "12"}, {"y", 1}}, "missing or non-numeric 'x'"},
      {"mouse_move", {{"x", 1}, {"y", true}}, "missing or non-numeric 'y'"},
      {"mouse_click", {{"x", 1}, {"y", 1}, {"button", "Left"}}, "unknown button: Left (use left|right|middle)"},
      {"mouse_drag", {{"from_x", 1}, {"from_y", 1}, {"to_x", 1}}, "missing or non-numeric 'to_y'"},
      {"mouse_drag", {{"from_x", 1}, {"from_y", 1}, {"to_x", 1}, {"to_y", 2}, {"button", "back"}},
       "unknown button: back (use left|right|middle)"},
      {"scroll", json::object(), "missing or non-integer 'dy'"},
      {"scroll", {{"dy", 1.5}}, "missing or non-integer 'dy'"},
      {"scroll", {{"dy", "3"}}, "missing or non-integer 'dy'"},
      {"scroll", {{"dy", 9223372036854775808u}}, "missing or non-integer 'dy'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run(c.tool, c.args), ToolResult::failure(c.answer)) << c.tool << " " << c.args.dump();
}

TEST(DesktopTools, WithoutADisplayEachToolSaysWhy) {
  ::unsetenv("DISPLAY");
  const std::string refusal =
      "accessibility_denied: synthesised mouse/keyboard events can't be delivered (no X display (DISPLAY is not set)). "
      "Run Tolm in an X11 session whose display offers the XTest extension, then try again.";
  struct Case {
    const char* tool;
    json args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"send_keys", {{"text", "x"}}, refusal},
      {"send_keys", {{"shortcut", "ctrl+s"}}, refusal},
      {"mouse_move", {{"x", 1}, {"y", 2}}, refusal},
      {"mouse_click", {{"x", 1}, {"y", 2}}, refusal},
      {"mouse_drag", {{"from_x", 1}, {"from_y", 2}, {"to_x", 3}, {"to_y", 4}}, refusal},
      {"scroll", {{"dy", 1}}, refusal},
      {"cursor_position", json::object(), "cannot read the pointer position: no X display (DISPLAY is not set)"},
      {"list_windows", json::object(), "no X display (DISPLAY is not set)"},
      {"focus_window", {{"window_title", "x"}}, "no X display (DISPLAY is not set)"},
      {"read_selected_text", json::object(), "no X display (DISPLAY is not set)"},
      {"screenshot", json::object(), "screen capture: no X display (DISPLAY is not set)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.tool, c.args), ToolResult::failure(c.answer)) << c.tool;

  ::setenv("DISPLAY", ":64998", 1);
  EXPECT_EQ(run("mouse_move", {{"x", 1}, {"y", 2}}).text,
            "accessibility_denied: synthesised mouse/keyboard events can't be delivered (cannot connect to X display "
            ":64998). Run Tolm in an X11 session whose display offers the XTest extension, then try again.");
  EXPECT_EQ(run("list_windows"), ToolResult::failure("cannot connect to X display :64998"));
  ::unsetenv("DISPLAY");
}

TEST(DesktopTools, ShortcutsSplitIntoModifiersAndAKey) {
  using M = platform::KeyModifier;
  struct Case {
    const char* text;
    std::vector<M> modifiers;
    const char* key;
  };
  const std::vector<Case> cases = {
      {"Cmd+Shift+S", {M::command, M::shift}, "S"},
      {"cmd + s", {M::command}, "s"},
      {"cmd+", {M::command}, ""},
      {"x", {}, "x"},
      {"META+opt+Control+alt+ctrl+command+option", {M::command, M::option, M::control, M::option, M::control, M::command},
       "option"},
      {"Super+win+e", {M::super, M::super}, "e"},
      // A plus after another one is the plus key.
      {"ctrl++", {M::control}, "+"},
      {"ctrl+shift+ +", {M::control, M::shift}, "+"},
      {"+", {}, "+"},
  };
  for (const auto& c : cases) {
    auto s = parse_shortcut(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error();
    EXPECT_EQ(s->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(s->key, c.key) << c.text;
  }
  // An empty piece before a key that is not the plus is not a modifier.
  EXPECT_EQ(parse_shortcut("ctrl++x").error(), "unknown modifier: ");
}

TEST(DesktopTools, WindowListIsPrettyJsonWithSortedMembers) {
  EXPECT_EQ(windows_json({}), "[]");
  platform::DesktopWindow w;
  w.app = "Finder";
  w.title = "Docs \"a\"";
  w.x = 10;
  w.y = -20;
  w.w = 800;
  w.h = 600;
  w.active = true;
  EXPECT_EQ(windows_json({w}),
            "[\n  {\n    \"app\": \"Finder\",\n    \"desktop\": null,\n    \"frontmost\": true,\n    \"h\": 600,\n    \"minimized\": false,\n"
            "    \"title\": \"Docs \\\"a\\\"\",\n    \"w\": 800,\n    \"x\": 10,\n    \"y\": -20\n  }\n]");
}

TEST(DesktopTools, ListsFocusesAndTypesIntoRealWindows) {
  Desktop desktop(true);
  ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
  ASSERT_TRUE(desktop.wm->ok()) << desktop.wm->error();
  test::XTestWindow editor(desktop.display(), "Notes \u00e9t\u00e9 - Editor", "NoteApp", 40, 30, 200, 120);
  test::XTestWindow other(desktop.display(), "Terminal", "TermApp", 300, 200, 150, 100);
  ASSERT_TRUE(editor.ok()) << editor.error();
  ASSERT_TRUE(other.ok()) << other.error();

  // Both are listed once the window manager manages them.
  json listed;
  ASSERT_TRUE(test::XTestWindow::wait_for([&] {
    auto r = run("list_windows");
    if (!r.ok) return false;
    listed = json::parse(r.text);
    return listed.size() == 2;
  })) << listed.dump();
  const json* notes = nullptr;
  for (const auto& w : listed)
    if (w["app"] == "NoteApp") notes = &w;
  ASSERT_NE(notes, nullptr) << listed.dump();
  EXPECT_EQ((*notes)["title"], "Notes \u00e9t\u00e9 - Editor");
  // The frame includes the decorations, so it is at least the client's size.
  EXPECT_GE((*notes)["w"].get<int>(), 200);
  EXPECT_GE((*notes)["h"].get<int>(), 120);

  // By a part of the title, in any letter case.
  EXPECT_EQ(run("focus_window", {{"window_title", "NOTES \u00c9T\u00c9"}}), ToolResult::success("Focused window in NoteApp"));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return test::active_window(desktop.display()) == editor.id(); }));
  ASSERT_TRUE(test::XTestWindow::wait_for([&] {
    auto r = json::parse(run("list_windows").text);
    for (const auto& w : r)
      if (w["app"] == "NoteApp") return w["frontmost"] == true;
    return false;
  }));

  // Typed text arrives exactly: quotes, backslashes, shifted and unmapped characters, line breaks.
  const std::string text = "Hi \"x\" \\ A\u00e9\u20ac\nok";
  EXPECT_EQ(run("send_keys", {{"text", text}, {"shortcut", "cmd+q"}}), ToolResult::success("ok"));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return editor.typed() == text; })) << editor.typed() << [&] {
    std::string syms;
    for (const auto& e : editor.events()) syms += " " + std::to_string(e.keysym);
    return syms;
  }();

  // A shortcut holds its modifiers around the key's characters.
  editor.clear();
  EXPECT_EQ(run("send_keys", {{"shortcut", "ctrl+shift+s"}}), ToolResult::success("ok"));
  ASSERT_TRUE(test::XTestWindow::wait_for([&] {
    for (const auto& e : editor.events())
      if (e.kind == test::XInputEvent::key && (e.keysym == 's' || e.keysym == 'S')) return true;
    return false;
  }));
  for (const auto& e : editor.events()) {
    if (e.kind == test::XInputEvent::key && (e.keysym == 's' || e.keysym == 'S')) {
      EXPECT_EQ(e.state & (test::kControlMask | test::kShiftMask), test::kControlMask | test::kShiftMask);
    }
  }

  // A named key is pressed as that key, not typed as its letters.
  for (const char* name : {"enter", "Return", "tab", "Escape", "f5", "pgup"}) {
    editor.clear();
    EXPECT_EQ(run("send_keys", {{"shortcut", name}}), ToolResult::success("ok")) << name;
    EXPECT_EQ(run("send_keys", {{"text", "."}}), ToolResult::success("ok"));
    ASSERT_TRUE(test::XTestWindow::wait_for([&] { return editor.typed().ends_with("."); })) << name;
    std::vector<unsigned long> keys;
    for (const auto& e : editor.events())
      if (e.kind == test::XInputEvent::key) keys.push_back(e.keysym);
    EXPECT_EQ(keys.size(), 2u) << name << ": " << editor.typed();
  }

  // By application name; an unknown title alongside still focuses the application.
  EXPECT_EQ(run("focus_window", {{"app_name", "termapp"}, {"window_title", "nothing like it"}}),
            ToolResult::success("Focused termapp (nothing like it)"));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return test::active_window(desktop.display()) == other.id(); }));

  EXPECT_EQ(run("focus_window", {{"window_title", "Browser"}}),
            ToolResult::failure("no window with title containing 'Browser' found"));
  EXPECT_EQ(run("focus_window", {{"app_name", "Browser"}}),
            ToolResult::failure("no window of application 'Browser' found"));
}

// As a user would: type into a text field, select all with the catalogue's own kind of shortcut, read
// the selection back. The window answers pings, as toolkit windows do, so the text is typed, keys lent
// for the call included, under either window manager.
TEST(DesktopTools, TypesAnyTextThenSelectsAllWithCmdA) {
  for (const std::string wm : {"openbox", "metacity"}) {
    Desktop desktop(wm);
    ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
    ASSERT_TRUE(desktop.wm->ok()) << desktop.wm->error();
    test::XTestWindow field(desktop.display(), "Notes", "NoteApp", 40, 30, 200, 120);
    ASSERT_TRUE(field.ok()) << field.error();
    ASSERT_TRUE(test::XTestWindow::wait_for([&] { return run("focus_window", {{"window_title", "Notes"}}).ok; })) << wm;
    ASSERT_TRUE(test::XTestWindow::wait_for([&] { return test::active_window(desktop.display()) == field.id(); }))
        << wm;

    const std::string text =
        "\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u03b1\u03b2\u03b3 \u4e09\u56fd "
        "na\u00efve \U0001F600";
    EXPECT_EQ(run("send_keys", {{"text", text}}), ToolResult::success("ok")) << wm;
    ASSERT_TRUE(test::XTestWindow::wait_for([&] { return field.field() == text; })) << wm << ": " << field.field();
    EXPECT_EQ(run("send_keys", {{"shortcut", "cmd+a"}}), ToolResult::success("ok")) << wm;
    ToolResult selected;
    EXPECT_TRUE(test::XTestWindow::wait_for([&] {
      selected = run("read_selected_text");
      return selected == ToolResult::success(text);
    })) << wm << ": " << selected.text;
  }
}

// A real terminal gets exactly the text, under each window manager and none, with one layout and with
// a second one whose group is locked. xterm does not answer pings, so it cannot confirm that it read
// keys lent for the call: the text is pasted, and the answer says so.
TEST(DesktopTools, TypesExactlyIntoXtermUnderEachWindowManagerAndLayout) {
  const std::string text =
      "Hello World, \u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 "
      "\u043c\u044f\u0433\u043a\u0438\u0445 \u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445 "
      "\u0431\u0443\u043b\u043e\u043a, \u0434\u0430 \u0432\u044b\u043f\u0435\u0439 \u0447\u0430\u044e. "
      "\u039e\u03b5\u03c3\u03ba\u03b5\u03c0\u03ac\u03b6\u03c9 \u4e09\u56fd na\u00efve";
  for (const std::string wm : {"openbox", "metacity", ""}) {
    for (const auto& [layouts, group] : {std::pair<const char*, unsigned int>{"us", 0}, {"us,ru", 1}}) {
      const std::string name = (wm.empty() ? "no window manager" : wm) + ", " + layouts;
      Desktop desktop(wm);
      ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
      if (desktop.wm) {
        ASSERT_TRUE(desktop.wm->ok()) << desktop.wm->error();
      }
      ASSERT_TRUE(set_layouts(desktop.display(), layouts, group)) << name;
      const fs::path out = test::home() / "typed.txt";
      fs::remove(out);
      Xterm xterm(desktop.display(), out);
      ASSERT_TRUE(xterm.error.empty()) << xterm.error;
      ASSERT_TRUE(test::XTestWindow::wait_for([&] {
        if (!run("focus_window", {{"window_title", "Typing target"}}).ok) return false;
        return test::XTestWindow::wait_for([&] { return input_focus(desktop.display()) != 0; },
                                           std::chrono::milliseconds(500));
      })) << name;
      EXPECT_EQ(run("send_keys", {{"text", text + "\r\n"}}), ToolResult::success(std::string(kPastedAnswer))) << name;
      EXPECT_TRUE(test::XTestWindow::wait_for([&] { return test::read_all(out) == text + "\n"; }))
          << name << ": " << test::read_all(out);
    }
  }
}

// A minimised window is listed as such, and focusing it by its title restores it.
TEST(DesktopTools, FindsFocusesAndRestoresAMinimisedWindow) {
  Desktop desktop(true);
  ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
  ASSERT_TRUE(desktop.wm->ok()) << desktop.wm->error();
  test::XTestWindow one(desktop.display(), "Term One", "TermApp", 20, 20, 150, 100);
  test::XTestWindow two(desktop.display(), "Term Two", "TermApp", 300, 200, 150, 100);
  ASSERT_TRUE(one.ok() && two.ok());
  auto state_of_two = [&]() -> json {
    auto r = run("list_windows");
    if (!r.ok) return nullptr;
    for (const auto& w : json::parse(r.text))
      if (w["title"] == "Term Two") return w;
    return nullptr;
  };
  ASSERT_TRUE(test::XTestWindow::wait_for([&] { return state_of_two().is_object(); }));

  two.minimize();
  ASSERT_TRUE(test::XTestWindow::wait_for([&] { return !two.viewable(); }));
  json listed;
  ASSERT_TRUE(test::XTestWindow::wait_for([&] {
    listed = state_of_two();
    return listed.is_object() && listed["minimized"] == true;
  })) << listed.dump();
  EXPECT_EQ(listed["app"], "TermApp");

  EXPECT_EQ(run("focus_window", {{"window_title", "Term Two"}}), ToolResult::success("Focused window in TermApp"));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return two.viewable(); }));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return test::active_window(desktop.display()) == two.id(); }));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] {
    listed = state_of_two();
    return listed.is_object() && listed["minimized"] == false && listed["frontmost"] == true;
  })) << listed.dump();

  // By application name too: the minimised window of an application comes back.
  one.minimize();
  ASSERT_TRUE(test::XTestWindow::wait_for([&] { return !one.viewable(); }));
  EXPECT_EQ(run("focus_window", {{"app_name", "TermApp"}, {"window_title", "One"}}),
            ToolResult::success("Focused TermApp (One)"));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return one.viewable(); }));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return test::active_window(desktop.display()) == one.id(); }));
}

TEST(DesktopTools, ReadsTheSelectionOfAnotherApplication) {
  Desktop desktop(false);
  ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
  // Nothing selected: the empty text.
  EXPECT_EQ(run("read_selected_text"), ToolResult::success(""));

  test::XTestWindow owner(desktop.display(), "Owner", "Owner", 0, 0, 50, 50);
  ASSERT_TRUE(owner.ok()) << owner.error();
  owner.own_selection("first line\n  second \u00e9\n\n");
  // Trailing line feeds go, other trailing white space stays.
  EXPECT_EQ(run("read_selected_text"), ToolResult::success("first line\n  second \u00e9"));
}

TEST(DesktopTools, ScreenshotsTheScreenOrARegion) {
  Desktop desktop(false);
  ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
  auto dir = test::home() / ".tolm" / "screenshots";
  for (const json& region : {json(nullptr), json("screen"), json(42), json{{"x", 10}, {"y", 20}, {"w", 100}, {"h", 50}}}) {
    auto r = run("screenshot", {{"region", region}});
    ASSERT_TRUE(r.ok) << r.text;
    ASSERT_TRUE(r.text.starts_with("Saved screenshot to " + dir.string() + "/tolm-")) << r.text;
    fs::path file = r.text.substr(std::string("Saved screenshot to ").size());
    EXPECT_EQ(file.extension(), ".png");
    // The PNG header holds the size: 16 bytes in, width then height, big-endian.
    std::string png = test::read_all(file);
    ASSERT_GT(png.size(), 24u);
    auto be32 = [&](std::size_t at) {
      return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 | (unsigned char)png[at + 2] << 8 |
             (unsigned char)png[at + 3];
    };
    const bool whole = !region.is_object();
    EXPECT_EQ(be32(16), whole ? 640 : 100) << region.dump();
    EXPECT_EQ(be32(20), whole ? 480 : 50) << region.dump();
  }
  // A region reaching past the edge is cut to the screen; one wholly outside it fails.
  auto edge = run("screenshot", {{"region", {{"x", 600}, {"y", 470}, {"w", 100}, {"h", 100}}}});
  ASSERT_TRUE(edge.ok) << edge.text;
  EXPECT_TRUE(edge.text.ends_with(".png (the region was clipped to the screen: x=600, y=470, w=40, h=10)")) << edge.text;
  auto left = run("screenshot", {{"region", {{"x", -5}, {"y", 0}, {"w", 10}, {"h", 10}}}});
  EXPECT_TRUE(left.text.ends_with(".png (the region was clipped to the screen: x=0, y=0, w=5, h=10)")) << left.text;
  EXPECT_EQ(run("screenshot", {{"region", {{"x", 700}, {"y", 0}, {"w", 10}, {"h", 10}}}}),
            ToolResult::failure("screen capture: the region lies outside the screen"));
  EXPECT_EQ(run("screenshot", {{"region", {{"x", 0}, {"y", 0}, {"w", 0}, {"h", 10}}}}),
            ToolResult::failure("screen capture: the region is empty"));
}

TEST(DesktopTools, AppleScriptIsNotAvailable) {
  Desktop desktop(false);
  EXPECT_EQ(run("run_applescript", {{"script", "tell application \"Finder\" to activate"}}),
            ToolResult::failure(std::string(kAppleScriptUnavailable)));
}

// A focus change right after a long typing call: the window manager is still working through the
// keyboard map's changes, and focusing waits for it rather than answering that nothing changed.
TEST(DesktopTools, FocusesRightAfterALongTypingCall) {
  std::string cjk;
  for (char32_t c = 0x4e00; c < 0x4e00 + 300; ++c) append_utf8(cjk, c);
  for (const std::string wm : {"openbox", "metacity"}) {
    Desktop desktop(wm);
    ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
    ASSERT_TRUE(desktop.wm->ok()) << desktop.wm->error();
    test::XTestWindow editor(desktop.display(), "Editor", "EditApp", 40, 30, 200, 120);
    test::XTestWindow other(desktop.display(), "Other", "OtherApp", 300, 200, 150, 100);
    ASSERT_TRUE(editor.ok() && other.ok());
    ASSERT_TRUE(test::XTestWindow::wait_for([&] {
      return run("focus_window", {{"window_title", "Editor"}}).ok && test::active_window(desktop.display()) == editor.id();
    })) << wm;
    EXPECT_EQ(run("send_keys", {{"text", cjk}}), ToolResult::success("ok")) << wm;
    EXPECT_EQ(run("focus_window", {{"window_title", "Other"}}), ToolResult::success("Focused window in OtherApp")) << wm;
    EXPECT_EQ(run("send_keys", {{"text", "next"}}), ToolResult::success("ok")) << wm;
    EXPECT_TRUE(test::XTestWindow::wait_for([&] { return other.typed() == "next"; })) << wm << ": " << other.typed();
    EXPECT_EQ(editor.typed(), cjk) << wm;
  }
}

// The X server going away while focus_window waits for the window manager is said as such.
TEST(DesktopTools, FocusingAnswersThatTheServerWasLost) {
  Desktop desktop(false);
  ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
  // The test stands in for a window manager that says it activates windows and then never does. Its
  // connection is closed before the server goes: Xlib would end the process with it.
  Display* d = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(d, nullptr);
  const Window root = DefaultRootWindow(d);
  const Window target = XCreateSimpleWindow(d, root, 0, 0, 100, 100, 0, 0, 0);
  XStoreName(d, target, "Target");
  XMapWindow(d, target);
  const Window check = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom supporting = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False),
             active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  for (Window w : {root, check})
    XChangeProperty(d, w, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&check), 1);
  XChangeProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&active), 1);
  XSelectInput(d, root, SubstructureRedirectMask);
  XSync(d, False);

  std::optional<ToolResult> focused;
  std::thread focusing([&] { focused = run("focus_window", {{"window_title", "Target"}}); });
  // The request has come: the call waits for the activation.
  for (XEvent e;;) {
    XNextEvent(d, &e);
    if (e.type == ClientMessage && e.xclient.message_type == active) break;
  }
  XCloseDisplay(d);
  desktop.xvfb.stop();
  focusing.join();
  ASSERT_TRUE(focused.has_value());
  EXPECT_EQ(*focused, ToolResult::failure("the connection to X display " + desktop.display() + " was lost"));
}

// Mousepad, a GTK 3 editor, gets exactly the text, characters on lent keys included, under each window
// manager and none, with Caps Lock and another layout locked; what it holds is read back through its
// selection.
TEST(DesktopTools, TypesExactlyIntoMousepad) {
  struct Case {
    const char* layouts;
    unsigned int group;
    unsigned int mods;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"us,ru", 1, 0, "\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 abc"},
      {"us", 0, test::kLockMask, "Emoji \U0001F600\U0001F680 and CJK \u4e09\u56fd\u5fd7 ok"},
      {"de", 0, 0, "AltGr: @ { } [ ] \\ ~ | \u20ac \u00b5 and \u00e4\u00f6\u00fc\u00df"},
  };
  for (const std::string wm : {"metacity", "openbox", ""}) {
    Desktop desktop(wm);
    ASSERT_TRUE(desktop.xvfb.ok()) << desktop.xvfb.error();
    if (desktop.wm) {
      ASSERT_TRUE(desktop.wm->ok()) << desktop.wm->error();
    }
    Mousepad editor(desktop.display());
    ASSERT_TRUE(editor.error.empty()) << editor.error;
    // Focused, and reading keys: it is slow to start, and a mark typed into it comes back as its
    // selection once it is under way.
    std::string steps;
    ASSERT_TRUE(test::XTestWindow::wait_for([&] {
      steps.clear();
      for (const auto& [tool, args] : std::vector<std::pair<const char*, json>>{
               {"focus_window", {{"app_name", "mousepad"}}},
               {"send_keys", {{"shortcut", "cmd+a"}}},
               {"send_keys", {{"text", "ready"}}},
               {"send_keys", {{"shortcut", "cmd+a"}}}}) {
        const ToolResult r = run(tool, args);
        steps += std::string(" ") + tool + ": " + r.text;
        if (!r.ok) return false;
      }
      return test::XTestWindow::wait_for([&] { return run("read_selected_text") == ToolResult::success("ready"); },
                                         std::chrono::milliseconds(1000));
    })) << wm << steps << "; selected: " << run("read_selected_text").text;
    for (const auto& c : cases) {
      const std::string name = (wm.empty() ? "no window manager" : wm) + ", " + c.layouts + ": " + c.text;
      ASSERT_TRUE(set_layouts(desktop.display(), c.layouts, c.group)) << name;
      test::lock_keyboard(desktop.display(), c.mods, c.group);
      const test::KeyboardSnapshot before = test::keyboard_snapshot(desktop.display());
      // What the last case left is selected, and the text takes its place.
      EXPECT_EQ(run("send_keys", {{"shortcut", "cmd+a"}}), ToolResult::success("ok")) << name;
      EXPECT_EQ(run("send_keys", {{"text", c.text}}), ToolResult::success("ok")) << name;
      EXPECT_EQ(run("send_keys", {{"shortcut", "cmd+a"}}), ToolResult::success("ok")) << name;
      ToolResult selected;
      EXPECT_TRUE(test::XTestWindow::wait_for([&] {
        selected = run("read_selected_text");
        return selected == ToolResult::success(c.text);
      })) << name << ": " << selected.text;
      EXPECT_EQ(test::keyboard_snapshot(desktop.display()), before) << name;
    }
  }
}
