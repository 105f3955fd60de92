// The theme the window starts in, taken from the configuration before the page loads.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <regex>

#include "bridge/start_theme.hpp"
#include "test_support.hpp"

using namespace tolm;
using namespace tolm::desktop;

TEST(StartTheme, OnlyAConfiguredThemeCounts) {
  struct Case {
    json extra;
    std::string_view theme;
  };
  const Case cases[] = {
      {{{"theme", "light"}}, "light"},
      {{{"theme", "dark"}}, "dark"},
      {{{"theme", "Light"}}, ""},
      {{{"theme", "blue"}}, ""},
      {{{"theme", 1}}, ""},
      {{{"theme", nullptr}}, ""},
      {json::object(), ""},
      {json::array({"light"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(start_theme(c.extra), c.theme) << c.extra.dump();
}

TEST(StartTheme, TheScriptHandsTheThemeToThePage) {
  EXPECT_EQ(start_theme_script("light"), "window.__TOLM_THEME__ = \"light\";");
  EXPECT_EQ(start_theme_script("dark"), "window.__TOLM_THEME__ = \"dark\";");
  // Nothing configured: no script, and the page goes by its own memory.
  EXPECT_EQ(start_theme_script(""), "");
  // What the page's head script reads.
  const std::string start = test::read_all(test::source_dir() / "ui/public/theme-start.js");
  EXPECT_NE(start.find("window.__TOLM_THEME__"), std::string::npos);
}

// Before the page paints, the window shows the surface colour the page itself will draw.
TEST(StartTheme, TheBackgroundIsThePagesSurface) {
  const std::string palette = test::read_all(test::source_dir() / "ui/src/theme/palette.ts");
  std::smatch m;
  const std::regex surface(R"re(surface: \{ dark: "#([0-9a-f]{6})", light: "#([0-9a-f]{6})" \})re");
  ASSERT_TRUE(std::regex_search(palette, m, surface)) << "no surface role in palette.ts";
  auto hex = [](const Rgba& c) { return fmt::format("{:02x}{:02x}{:02x}", c.r, c.g, c.b); };
  EXPECT_EQ(hex(start_background("dark")), m[1].str());
  EXPECT_EQ(hex(start_background("light")), m[2].str());
  EXPECT_EQ(hex(start_background("")), m[1].str());
  EXPECT_EQ(start_background("light").a, 255);
}
