#include "tolm/platform/desktop_windows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tolm/platform/synthetic_input.hpp"
#include "x_test_window.hpp"
#include "xvfb_server.hpp"

// Xlib last: its macros would clash with the names above.
#include <X11/Xlib.h>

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

// A character the keyboard map lacks is typed on a lent key, which is given back afterwards.
TEST(SyntheticInput, LentKeysAreGivenBack) {
  test::XvfbServer xvfb(320, 200, 24);
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  test::XTestWindow w(xvfb.display(), "Keys", "Keys", 0, 0, 100, 100);
  ASSERT_TRUE(w.ok());
  w.take_focus();

  auto free_keys = [&] {
    Display* d = XOpenDisplay(xvfb.display().c_str());
    int min = 0, max = 0, per = 0, count = 0;
    XDisplayKeycodes(d, &min, &max);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
    for (int code = 0; code <= max - min; ++code) {
      bool empty = true;
      for (int level = 0; level < per; ++level) empty = empty && syms[code * per + level] == NoSymbol;
      count += empty;
    }
    XFree(syms);
    XCloseDisplay(d);
    return count;
  };
  const int before = free_keys();
  ASSERT_TRUE(type_characters(U"\u2603\u263a", {}, xvfb.display()));
  EXPECT_TRUE(test::XTestWindow::wait_for([&] { return w.typed() == "\u2603\u263a"; })) << w.typed();
  EXPECT_EQ(free_keys(), before);
}

}  // namespace
}  // namespace tolm::platform
