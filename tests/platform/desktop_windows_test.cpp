#include "tolm/platform/desktop_windows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "x_test_window.hpp"
#include "xvfb_server.hpp"

// X last: its macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tolm::platform {
namespace {

const DesktopWindow* find(const std::vector<DesktopWindow>& list, unsigned long id) {
  for (const auto& w : list)
    if (w.id == id) return &w;
  return nullptr;
}

// Without a window manager the mapped children of the root are the windows, and activating one
// raises it and gives it the input focus itself.
TEST(DesktopWindows, WithoutAWindowManager) {
  test::XvfbServer xvfb(640, 480, 24);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  test::XTestWindow a(xvfb.display(), "Alpha \u00fc", "AlphaApp", 40, 30, 200, 120);
  test::XTestWindow b(xvfb.display(), "Beta", "BetaApp", 300, 200, 100, 50);
  ASSERT_TRUE(a.ok() && b.ok());

  auto listed = list_desktop_windows(xvfb.display());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  const DesktopWindow* alpha = find(*listed, a.id());
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->app, "AlphaApp");
  EXPECT_EQ(alpha->title, "Alpha \u00fc");
  EXPECT_EQ(alpha->x, 40);
  EXPECT_EQ(alpha->y, 30);
  EXPECT_EQ(alpha->w, 200);
  EXPECT_EQ(alpha->h, 120);
  EXPECT_FALSE(alpha->active);

  ASSERT_TRUE(activate_desktop_window(static_cast<std::uint32_t>(b.id()), xvfb.display()));
  listed = list_desktop_windows(xvfb.display());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(find(*listed, b.id())->active);
  EXPECT_FALSE(find(*listed, a.id())->active);
  // Raised: the last child of the root.
  EXPECT_EQ(listed->back().id, b.id());

  EXPECT_EQ(activate_desktop_window(0x7fffff, xvfb.display()).error(), "the window is gone");
}

// A bare top-level window of our own, for what the test window does not do: a title stored only as
// COMPOUND_TEXT (as xterm stores one outside Latin-1), or a window that takes no input focus.
class RawWindow {
 public:
  RawWindow(const std::string& display, bool takes_focus) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr) return;
    id_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 120, 80, 0, 0, 0);
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = takes_focus ? True : False;
    XSetWMHints(d_, id_, &hints);
    XClassHint klass{const_cast<char*>("raw"), const_cast<char*>("RawApp")};
    XSetClassHint(d_, id_, &klass);
  }
  ~RawWindow() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  void compound_title(const std::string& utf8) {
    char* list[] = {const_cast<char*>(utf8.c_str())};
    XTextProperty text{};
    Xutf8TextListToTextProperty(d_, list, 1, XCompoundTextStyle, &text);
    XSetWMName(d_, id_, &text);
    XFree(text.value);
  }
  void map() {
    XMapWindow(d_, id_);
    XSync(d_, False);
  }
  unsigned long id() const { return id_; }
  Display* display() const { return d_; }

 private:
  Display* d_;
  Window id_ = 0;
};

TEST(DesktopWindows, CompoundTextTitlesAreDecoded) {
  test::XvfbServer xvfb(640, 480, 24);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  RawWindow w(xvfb.display(), true);
  const std::string title = "\u0422\u0435\u0440\u043c\u0438\u043d\u0430\u043b \u00fc \u03b1";
  w.compound_title(title);
  w.map();
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(w.display(), w.id(), XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data);
  if (data) XFree(data);
  ASSERT_EQ(type, XInternAtom(w.display(), "COMPOUND_TEXT", False));

  auto listed = list_desktop_windows(xvfb.display());
  ASSERT_TRUE(listed) << listed.error();
  const DesktopWindow* found = find(*listed, w.id());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->title, title);
}

// With a window manager: activation is confirmed by the active window, and a window on another desktop
// is not minimised, says its desktop, and is reached by switching there.
TEST(DesktopWindows, ActivationIsConfirmedAndReachesOtherDesktops) {
  test::XvfbServer xvfb(640, 480, 24);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  test::WindowManager wm(xvfb.display());
  ASSERT_TRUE(wm.ok()) << wm.error();
  test::XTestWindow here(xvfb.display(), "Here", "HereApp", 20, 20, 100, 80);
  test::XTestWindow away(xvfb.display(), "Away", "AwayApp", 200, 100, 100, 80);
  ASSERT_TRUE(here.ok() && away.ok());
  auto listed_of = [&](unsigned long id) -> std::optional<DesktopWindow> {
    auto listed = list_desktop_windows(xvfb.display());
    if (!listed) return std::nullopt;
    const DesktopWindow* w = find(*listed, id);
    return w ? std::optional<DesktopWindow>(*w) : std::nullopt;
  };
  ASSERT_TRUE(test::XTestWindow::wait_for([&] { return listed_of(away.id()) && listed_of(here.id()); }));

  // The window manager moves "away" to the second desktop, as a user would.
  {
    Display* d = XOpenDisplay(xvfb.display().c_str());
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = away.id();
    e.xclient.message_type = XInternAtom(d, "_NET_WM_DESKTOP", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
  }
  std::optional<DesktopWindow> listed;
  ASSERT_TRUE(test::XTestWindow::wait_for([&] {
    listed = listed_of(away.id());
    return listed && listed->desktop == 1 && !away.viewable();
  }));
  EXPECT_FALSE(listed->minimized);
  EXPECT_EQ(listed_of(here.id())->desktop, 0);

  ASSERT_TRUE(activate_desktop_window(static_cast<std::uint32_t>(away.id()), xvfb.display()));
  // Confirmed before the answer: no waiting here.
  EXPECT_EQ(test::active_window(xvfb.display()), away.id());
  EXPECT_TRUE(away.viewable());

  // A window that takes no input focus never becomes the active one.
  RawWindow stubborn(xvfb.display(), false);
  stubborn.map();
  ASSERT_TRUE(test::XTestWindow::wait_for([&] { return listed_of(stubborn.id()).has_value(); }));
  EXPECT_EQ(activate_desktop_window(static_cast<std::uint32_t>(stubborn.id()), xvfb.display()).error(),
            "focus did not change: the window did not become the active one");
}

}  // namespace
}  // namespace tolm::platform
