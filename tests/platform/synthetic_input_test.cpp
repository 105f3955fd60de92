#include "tolm/platform/synthetic_input.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tolm/common/utf8.hpp"
#include "keyboard_snapshot.hpp"
#include "test_support.hpp"
#include "x_test_window.hpp"
#include "xvfb_server.hpp"

// X last: its macros would clash with the names above.
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace tolm::platform {
namespace {

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += next_code_point(text, pos);
  return out;
}

// The display's whole core keyboard map, as the server holds it now.
std::vector<KeySym> keymap(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return {};
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
  XFree(syms);
  XCloseDisplay(d);
  return out;
}

// Gives every free key of the map a symbol of its own but the last `leave` of them.
void take_free_keys(const std::string& display, int leave) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<int> free;
  for (int code = min; code <= max; ++code) {
    bool empty = true;
    for (int level = 0; level < per; ++level) empty = empty && syms[(code - min) * per + level] == NoSymbol;
    if (empty) free.push_back(code);
  }
  XFree(syms);
  std::vector<KeySym> taken(static_cast<std::size_t>(per), NoSymbol);
  taken[0] = XK_F35;
  for (std::size_t i = 0; i + leave < free.size(); ++i) XChangeKeyboardMapping(d, free[i], per, taken.data(), 1);
  XSync(d, False);
  XCloseDisplay(d);
}

// The locked modifiers and group of the display's keyboard.
struct LockedState {
  unsigned int mods = 0, group = 0;
  bool operator==(const LockedState&) const = default;
};
LockedState locked_state(const std::string& display) {
  LockedState out;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return out;
  XkbStateRec state{};
  if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) out = {state.locked_mods, state.locked_group};
  XCloseDisplay(d);
  return out;
}
void lock(const std::string& display, LockedState to) { test::lock_keyboard(display, to.mods, to.group); }

// A focused window over XCB that lists pings among its protocols and answers them, or stays silent, or
// does not list them (and does not paste either). Unlike an Xlib client it outlives the X server
// without ending the process.
enum class Pings { answered, unanswered, not_listed };
class PingWindow {
 public:
  PingWindow(const std::string& display, Pings pings) : conn_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(conn_)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    window_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t protocols = atom("WM_PROTOCOLS"), ping = atom("_NET_WM_PING");
    if (pings != Pings::not_listed)
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, window_, protocols, XCB_ATOM_ATOM, 32, 1, &ping);
    xcb_map_window(conn_, window_);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    // Only a window that answers runs a thread: a test may fork beside a silent one.
    if (pings != Pings::answered) return;
    thread_ = std::thread([this, root = screen->root] {
      while (!stop_) {
        xcb_generic_event_t* e = xcb_poll_for_event(conn_);
        if (e == nullptr) {
          if (xcb_connection_has_error(conn_)) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          continue;
        }
        if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
          auto pong = *reinterpret_cast<xcb_client_message_event_t*>(e);
          pong.window = root;
          xcb_send_event(conn_, 0, root,
                         XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                         reinterpret_cast<const char*>(&pong));
          xcb_flush(conn_);
        }
        free(e);
      }
    });
  }
  ~PingWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(conn_);
  }
  bool ok() const { return window_ != 0; }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return a;
  }
  xcb_connection_t* conn_;
  xcb_window_t window_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A focused window on a bare display that records the keys it gets.
class Typing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    window_ = std::make_unique<test::XTestWindow>(xvfb_.display(), "Keys", "Keys", 0, 0, 100, 100);
    ASSERT_TRUE(window_->ok()) << window_->error();
    window_->take_focus();
  }
  const std::string& display() const { return xvfb_.display(); }

  test::XvfbServer xvfb_{320, 200, 24};
  std::unique_ptr<test::XTestWindow> window_;
};

// Characters the keyboard map lacks go on spare keys, several rounds of them for a long text; the
// window reads every character as typed and the map is as before afterwards.
TEST_F(Typing, AnyTextArrivesWholeAndTheKeyboardMapIsRestored) {
  std::string cjk;
  for (char32_t c = 0x4e00; c < 0x4e00 + 300; ++c) append_utf8(cjk, c);
  struct Case {
    const char* name;
    std::string text;
    std::string arrives;
  };
  const std::vector<Case> cases = {
      {"latin with accents", "Cr\u00e8me br\u00fbl\u00e9e, \u0141\u00f3d\u017a, \u0151\u0171 \u00c5ngstr\u00f6m",
       "Cr\u00e8me br\u00fbl\u00e9e, \u0141\u00f3d\u017a, \u0151\u0171 \u00c5ngstr\u00f6m"},
      {"cyrillic",
       "\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 \u043c\u044f\u0433"
       "\u043a\u0438\u0445 \u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445 \u0431\u0443\u043b"
       "\u043e\u043a",
       "\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 \u043c\u044f\u0433"
       "\u043a\u0438\u0445 \u0444\u0440\u0430\u043d\u0446\u0443\u0437\u0441\u043a\u0438\u0445 \u0431\u0443\u043b"
       "\u043e\u043a"},
      {"greek", "\u039e\u03b5\u03c3\u03ba\u03b5\u03c0\u03ac\u03b6\u03c9 \u03c8\u03c5\u03c7\u03ae",
       "\u039e\u03b5\u03c3\u03ba\u03b5\u03c0\u03ac\u03b6\u03c9 \u03c8\u03c5\u03c7\u03ae"},
      {"300 distinct CJK characters", cjk, cjk},
      {"emoji", "ok \U0001F44D\U0001F389!", "ok \U0001F44D\U0001F389!"},
      {"tab, line feed and carriage return; other control characters skipped", "a\tb\nc\rd\x07" "e",
       "a\tb\nc\nde"},
      {"CR LF is one line end", "one\r\ntwo\r\n\r\nthree\n\r", "one\ntwo\n\nthree\n\n"},
  };
  const std::vector<KeySym> before = keymap(display());
  ASSERT_FALSE(before.empty());
  for (const auto& c : cases) {
    window_->clear();
    auto typed = type_characters(code_points(c.text), {}, display());
    ASSERT_TRUE(typed) << c.name << ": " << typed.error();
    EXPECT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed() == c.arrives; }))
        << c.name << ": " << window_->typed();
    EXPECT_EQ(keymap(display()), before) << c.name;
  }
}

TEST(KeyNames, XNamesInAnyCaseAndTheUsualAliases) {
  const std::vector<std::pair<const char*, KeySym>> known = {
      {"enter", XK_Return},     {"Return", XK_Return},   {"RETURN", XK_Return},     {"tab", XK_Tab},
      {"Escape", XK_Escape},    {"esc", XK_Escape},      {"f5", XK_F5},             {"F24", XK_F24},
      {"super", XK_Super_L},    {"win", XK_Super_L},     {"pgup", XK_Prior},        {"Page_Up", XK_Prior},
      {"page_down", XK_Next},   {"pgdn", XK_Next},       {"del", XK_Delete},        {"Delete", XK_Delete},
      {"up", XK_Up},            {"arrowleft", XK_Left},  {"space", XK_space},       {"plus", XK_plus},
      {"home", XK_Home},        {"backspace", XK_BackSpace}, {"kp_enter", XK_KP_Enter},
      {"xf86audiomute", XF86XK_AudioMute}, {"Aacute", XK_Aacute},
  };
  for (const auto& [name, sym] : known) EXPECT_EQ(key_symbol_named(name), std::optional<std::uint32_t>(sym)) << name;
  for (const char* unknown : {"foo", "", "f99", "enter key", "ctrl+x"})
    EXPECT_EQ(key_symbol_named(unknown), std::nullopt) << unknown;
}

// A named key is pressed once as that key, with the modifiers held, not typed as its letters.
TEST_F(Typing, NamedKeysArePressedOnce) {
  constexpr unsigned int kMod1Mask = 1u << 3;
  struct Case {
    KeySym sym;
    std::vector<KeyModifier> modifiers;
    unsigned int state;
  };
  const std::vector<Case> cases = {
      {XK_Return, {}, 0},        {XK_Tab, {KeyModifier::option}, kMod1Mask}, {XK_Escape, {}, 0},
      {XK_F5, {}, 0},            {XK_Super_L, {}, 0},                        {XK_Left, {KeyModifier::shift}, test::kShiftMask},
      {XK_plus, {KeyModifier::control}, test::kControlMask | test::kShiftMask},
  };
  for (const auto& c : cases) {
    window_->clear();
    ASSERT_TRUE(press_key(static_cast<std::uint32_t>(c.sym), c.modifiers, display()));
    std::vector<test::XInputEvent> keys;
    ASSERT_TRUE(test::XTestWindow::wait_for([&] {
      keys.clear();
      for (const auto& e : window_->events())
        if (e.kind == test::XInputEvent::key && (!IsModifierKey(e.keysym) || e.keysym == c.sym)) keys.push_back(e);
      return !keys.empty();
    })) << XKeysymToString(c.sym);
    // Keys arrive in order: a marker typed after it shows nothing else came.
    ASSERT_TRUE(type_characters(U"!", {}, display()));
    ASSERT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed().ends_with("!"); }));
    keys.clear();
    for (const auto& e : window_->events())
      if (e.kind == test::XInputEvent::key && (!IsModifierKey(e.keysym) || e.keysym == c.sym)) keys.push_back(e);
    ASSERT_EQ(keys.size(), 2u) << XKeysymToString(c.sym);
    EXPECT_EQ(keys[0].keysym, c.sym);
    EXPECT_EQ(keys[0].state & (test::kShiftMask | test::kControlMask | kMod1Mask), c.state) << XKeysymToString(c.sym);
  }
}

// Caps Lock and a second layout's group, locked by the user, change neither the characters typed
// nor stay changed after the call.
TEST_F(Typing, LockedCapsAndSecondLayoutLeaveTheTextAsGiven) {
  ASSERT_EQ(std::system(("setxkbmap -display " + display() + " -layout us,ru").c_str()), 0);
  const std::vector<std::pair<const char*, LockedState>> cases = {
      {"caps lock", {test::kLockMask, 0}},
      {"russian group", {0, 1}},
      {"both", {test::kLockMask, 1}},
  };
  const std::vector<KeySym> before = keymap(display());
  for (const auto& [name, locked] : cases) {
    lock(display(), locked);
    ASSERT_EQ(locked_state(display()), locked) << name;
    window_->clear();
    ASSERT_TRUE(type_characters(code_points("Hello World\r\nhello world \u0436"), {}, display()));
    EXPECT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed() == "Hello World\nhello world \u0436"; }))
        << name << ": " << window_->typed();
    EXPECT_EQ(locked_state(display()), locked) << name;
    EXPECT_EQ(keymap(display()), before) << name;
  }
  lock(display(), {});
}

// The spare keys of a round are lent in one change of the map and all given back in one: a window
// manager redoes its key grabs on each change. A character keeps its key while it can.
TEST_F(Typing, OneMapChangePerRoundOfSpareKeys) {
  const std::vector<KeySym> map = keymap(display());
  ASSERT_FALSE(map.empty());
  std::size_t spare = 0;
  {
    Display* d = XOpenDisplay(display().c_str());
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d, &min, &max);
    XFree(XGetKeyboardMapping(d, static_cast<KeyCode>(min), 1, &per));
    XCloseDisplay(d);
    for (std::size_t code = 0; code * per < map.size(); ++code) {
      bool empty = true;
      for (int level = 0; level < per; ++level) empty = empty && map[code * per + level] == NoSymbol;
      spare += empty;
    }
  }
  ASSERT_GT(spare, 0u);
  xcb_connection_t* watcher = xcb_connect(display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(watcher), 0);
  // The notices of the map's changes that reached the watcher while the text was typed; a round trip
  // after the call shows that all of them have arrived.
  auto notices_while_typing = [&](const std::string& text) {
    free(xcb_get_input_focus_reply(watcher, xcb_get_input_focus(watcher), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(watcher)) free(e);
    window_->clear();
    EXPECT_TRUE(type_characters(code_points(text), {}, display()));
    EXPECT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed() == text; })) << window_->typed();
    free(xcb_get_input_focus_reply(watcher, xcb_get_input_focus(watcher), nullptr));
    std::size_t n = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(watcher)) {
      if ((e->response_type & 0x7f) == XCB_MAPPING_NOTIFY) ++n;
      free(e);
    }
    return n;
  };
  // One character: one change to lend its key and one to give it back (the server may send more than
  // one notice for a change).
  const std::size_t one = notices_while_typing("\u4e00");
  ASSERT_GT(one, 0u);
  std::string cjk;
  for (char32_t c = 0x4e00; c < 0x4e00 + 300; ++c) append_utf8(cjk, c);
  const std::size_t notices = notices_while_typing(cjk);
  const std::size_t rounds = (300 + spare - 1) / spare;
  EXPECT_LE(notices, (rounds + 1) * one / 2) << spare << " spare keys";

  // Four characters the map lacks on three spare keys, the first three over and over: a character
  // keeps its key for the whole call, so the map changes to lend the three, to lend the fourth in
  // place of one of them, to lend that one again, and to give all back.
  take_free_keys(display(), 3);
  std::string repeated = "\u0430\u0431\u0432\u0433";
  for (int i = 0; i < 50; ++i) repeated += "\u0430\u0431\u0432";
  EXPECT_LE(notices_while_typing(repeated), 4 * one / 2);
  xcb_disconnect(watcher);
}

// A call killed while it holds lent keys and cleared locks leaves them listed; giving them back
// restores the map and the locks, and the next call finds free keys again.
TEST_F(Typing, KeysLeftLentByAKilledCallAreGivenBack) {
  ASSERT_EQ(std::system(("setxkbmap -display " + display() + " -layout us,ru").c_str()), 0);
  const LockedState locked{test::kLockMask, 1};
  lock(display(), locked);
  const std::vector<KeySym> before = keymap(display());
  const std::filesystem::path record = tolm::test::home() / "tolm-lent-keys";
  std::filesystem::remove(record);
  EXPECT_EQ(return_lent_keys(record).value_or(99), 0u);  // no record: nothing to do

  std::string cjk;
  for (char32_t c = 0x4e00; c < 0x4e00 + 300; ++c) append_utf8(cjk, c);
  {
    // A window that never confirms a round holds the call with its first round's keys lent.
    PingWindow silent(display(), Pings::unanswered);
    ASSERT_TRUE(silent.ok());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)type_characters(code_points(cjk), {}, display(), record);
      std::_Exit(0);
    }
    const bool lent = test::XTestWindow::wait_for(
        [&] { return std::filesystem::exists(record) && keymap(display()) != before; });
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(lent);
    ASSERT_NE(keymap(display()), before);
    ASSERT_EQ(locked_state(display()), LockedState{});
  }
  window_->take_focus();

  auto given = return_lent_keys(record);
  ASSERT_TRUE(given) << given.error();
  EXPECT_GT(*given, 0u);
  EXPECT_EQ(keymap(display()), before);
  EXPECT_EQ(locked_state(display()), locked);
  EXPECT_FALSE(std::filesystem::exists(record));
  lock(display(), {});

  window_->clear();
  ASSERT_TRUE(type_characters(U"\u0436\u4e8c", {}, display(), record));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed() == "\u0436\u4e8c"; })) << window_->typed();
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(keymap(display()), before);
}

// The X server going away in the middle of a call is an answer, not the end of the process.
TEST(LostDisplay, TypingAnswersThatTheConnectionWasLost) {
  test::XvfbServer xvfb(320, 200, 24);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  PingWindow focused(xvfb.display(), Pings::answered);
  ASSERT_TRUE(focused.ok());
  const std::vector<KeySym> before = keymap(xvfb.display());
  std::string cjk;
  for (char32_t c = 0x4e00; c < 0x4e00 + 300; ++c) append_utf8(cjk, c);
  std::optional<Result<TypingWay>> typed;
  std::thread typing([&] { typed = type_characters(code_points(cjk), {}, xvfb.display()); });
  // Under way: the first round's keys are lent.
  const bool lent = test::XTestWindow::wait_for([&] { return keymap(xvfb.display()) != before; });
  xvfb.stop();
  typing.join();
  ASSERT_TRUE(lent);
  ASSERT_TRUE(typed.has_value());
  // Keys of the first round went down before the server went: the answer says how many.
  EXPECT_TRUE(typed->error().starts_with("typed ")) << typed->error();
  EXPECT_TRUE(typed->error().ends_with(" of 300 characters; the connection to X display " + xvfb.display() + " was lost"))
      << typed->error();
}

// A window that cannot confirm it read keys on lent keys is not said to have them: one that lists pings
// but does not answer fails the call; one that lists none gets a paste, which it does not take. The
// lent keys are given back either way.
TEST(UnconfirmedTyping, IsAFailureAndTheMapIsRestored) {
  const std::vector<std::pair<Pings, std::string>> cases = {
      {Pings::unanswered, "typed 3 of 3 characters; the focused window did not answer within 4 s"},
      {Pings::not_listed, "the focused window did not take the paste within 4 s"},
  };
  for (const auto& [pings, error] : cases) {
    test::XvfbServer xvfb(320, 200, 24);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    PingWindow focused(xvfb.display(), pings);
    ASSERT_TRUE(focused.ok());
    const std::vector<KeySym> before = keymap(xvfb.display());
    EXPECT_EQ(type_characters(code_points("x\u0436\u4e8c"), {}, xvfb.display()).error(), error);
    EXPECT_EQ(keymap(xvfb.display()), before) << error;
  }
}

// Without a free key for a character the map lacks, the call refuses before the first key goes down.
TEST_F(Typing, WithoutAFreeKeyNothingIsTyped) {
  take_free_keys(display(), 0);
  EXPECT_EQ(type_characters(U"ab\u0416c", {}, display()).error(),
            "the keyboard map has no free key for the character U+0416");
  // Keys arrive in order: when the next call's text is all there is, the failed call typed nothing.
  ASSERT_TRUE(type_characters(U"xy", {}, display()));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed() == "xy"; })) << window_->typed();
}

// A keyboard map with few free keys, as on a desktop: the keys are lent again round after round, and a
// key lent earlier is not given a new character while its last one may still be unread.
TEST_F(Typing, FewFreeKeysAreLentRoundAfterRound) {
  take_free_keys(display(), 3);
  const std::vector<KeySym> before = keymap(display());
  // After the fourth letter the first key is lent anew; the fifth is found on the third key, lent the
  // round before, which must then keep it while the sixth and seventh need keys.
  const std::string text =
      "\u0430\u0431\u0432\u0433\u0432\u0434\u0435\u0430\u0431\u0436\u0437\u0438 \u0439\u043a\u0430\u043b"
      "\u043c\u043d\u043e\u043f\u0430\u0431\u0432";
  ASSERT_TRUE(type_characters(code_points(text), {}, display()));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed() == text; })) << window_->typed();
  EXPECT_EQ(keymap(display()), before);
}

// Modifiers are held around the characters: command is Control here, super the Super key.
TEST_F(Typing, ModifiersHeldAroundTheKeys) {
  constexpr unsigned int kMod4Mask = 1u << 6;
  struct Case {
    std::vector<KeyModifier> modifiers;
    unsigned int state;
  };
  const std::vector<Case> cases = {
      {{KeyModifier::command}, test::kControlMask},
      {{KeyModifier::control, KeyModifier::shift}, test::kControlMask | test::kShiftMask},
      {{KeyModifier::super}, kMod4Mask},
  };
  for (const auto& c : cases) {
    window_->clear();
    ASSERT_TRUE(type_characters(U"\u0436", c.modifiers, display()));
    ASSERT_TRUE(test::XTestWindow::wait_for([&] { return window_->typed() == "\u0436"; })) << window_->typed();
    for (const auto& e : window_->events()) {
      if (e.kind == test::XInputEvent::key && e.keysym == 0x1000436) {
        EXPECT_EQ(e.state & (test::kControlMask | test::kShiftMask | kMod4Mask), c.state);
      }
    }
  }
}

}  // namespace
}  // namespace tolm::platform
