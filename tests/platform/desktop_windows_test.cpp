#include "tolm/platform/desktop_windows.hpp"

#include <gtest/gtest.h>

#include <string>

#include "x_test_window.hpp"
#include "xvfb_server.hpp"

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

}  // namespace
}  // namespace tolm::platform
