#include "tolm/platform/screen_capture.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "xvfb_server.hpp"

namespace tolm::platform {
namespace {

struct Rgb {
  int r, g, b;
};

// Gives the root window a solid background (a pixel value of the root visual) and repaints it.
void paint_root(const std::string& display, std::uint32_t pixel) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen_number);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &pixel);
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip: the server has done it
  xcb_disconnect(c);
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgb[(y * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

std::optional<Decoded> read_png(const std::filesystem::path& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  Decoded d{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) return std::nullopt;
  return d;
}

TEST(ScreenCapture, WritesTheWholeScreenWithItsColours) {
  struct Case {
    int depth;
    std::uint32_t pixel;  // in the root visual's layout
    Rgb expected;
  };
  const std::vector<Case> cases = {
      {24, 0xff8000, {255, 128, 0}},  // 8 bits per channel
      {24, 0x0000ff, {0, 0, 255}},
      {16, 0xf800, {255, 0, 0}},      // 5-6-5: channels scaled up to 8 bits
      {16, 0x07e0, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + " pixel " + std::to_string(c.pixel));
    test::XvfbServer xvfb(320, 200, c.depth);
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    paint_root(xvfb.display(), c.pixel);
    auto path = test::home() / "shot.png";
    auto done = capture_screen_png(path, xvfb.display());
    ASSERT_TRUE(done) << done.error();
    auto png = read_png(path);
    ASSERT_TRUE(png) << "not a PNG";
    EXPECT_EQ(png->width, 320u);
    EXPECT_EQ(png->height, 200u);
    for (auto [x, y] : {std::pair{0u, 0u}, {319u, 199u}, {160u, 100u}}) {
      Rgb got = png->at(x, y);
      EXPECT_EQ(got.r, c.expected.r);
      EXPECT_EQ(got.g, c.expected.g);
      EXPECT_EQ(got.b, c.expected.b);
    }
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
  }
}

TEST(ScreenCapture, UsesDisplayFromTheEnvironment) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  auto path = test::home() / "env.png";
  auto done = capture_screen_png(path);
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(read_png(path));
}

TEST(ScreenCapture, FailsWithAClearTextAndWritesNothing) {
  ::unsetenv("DISPLAY");
  auto path = test::home() / "none.png";
  auto no_env = capture_screen_png(path);
  ASSERT_FALSE(no_env);
  EXPECT_EQ(no_env.error(), "screen capture: no X display (DISPLAY is not set)");

  ::setenv("DISPLAY", "", 1);
  auto empty_env = capture_screen_png(path);
  ::unsetenv("DISPLAY");
  ASSERT_FALSE(empty_env);
  EXPECT_EQ(empty_env.error(), "screen capture: no X display (DISPLAY is not set)");

  auto nobody = capture_screen_png(path, ":64999");
  ASSERT_FALSE(nobody);
  EXPECT_EQ(nobody.error(), "screen capture: cannot connect to X display :64999");
  EXPECT_FALSE(std::filesystem::exists(path));

  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  auto bad_dir = test::home() / "missing" / "shot.png";
  auto unwritable = capture_screen_png(bad_dir, xvfb.display());
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("screen capture: cannot write " + bad_dir.string() + ": "))
      << unwritable.error();
}

}  // namespace
}  // namespace tolm::platform
