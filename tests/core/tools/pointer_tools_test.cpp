/*
 * Drives the pointer tools through execute_tool against a private X server and compares two
 * things: the answer text and the events that a test window received. The fixture starts the
 * server, points DISPLAY at it and opens the window before each test. Events arrive some time
 * after a tool returns, so the tests clear the window's list, run a tool and then wait for the
 * expected number of button events.
 */
#include "tolm/tools/pointer_tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_result_print.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"
#include "x_test_window.hpp"
#include "xvfb_server.hpp"

using namespace tolm;
namespace fs = std::filesystem;
using test::XInputEvent;

namespace {

// Runs a tool by name with a fresh configuration, so no setting carries over from one call to the
// next. The display is not passed in; the tools find it through the environment that the fixture
// sets.
ToolResult run(const char* name, json args = json::object()) {
  AppConfig config;
  config.extra["enable_desktop_tools"] = true;
  return execute_tool(name, args, config, fs::current_path());
}

// A bare display (no window manager) with one window at (100, 50), 200 by 100.
class PointerTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the window needs a running server. A failed ASSERT here keeps the test
    // body from running, so window_ is not used when it was never made.
    ASSERT_TRUE(xvfb_.ok()) << xvfb_.error();
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    window_ = std::make_unique<test::XTestWindow>(xvfb_.display(), "Canvas", "Canvas", 100, 50, 200, 100);
    ASSERT_TRUE(window_->ok()) << window_->error();
  }
  // DISPLAY belongs to the whole process, so it is removed before other tests can see the address
  // of a stopped server.
  void TearDown() override { ::unsetenv("DISPLAY"); }

  // The window's button events once `count` have arrived.
  std::vector<XInputEvent> buttons(std::size_t count) {
    // The condition is run again and again, so it rebuilds the list from the start each time;
    // without the clear, events would be counted twice.
    std::vector<XInputEvent> out;
    test::XTestWindow::wait_for([&] {
      out.clear();
      for (const auto& e : window_->events())
        if (e.kind != XInputEvent::motion && e.kind != XInputEvent::key) out.push_back(e);
      return out.size() >= count;
    });
    // The outcome of the wait is not looked at, so the list may be shorter than asked. Callers
    // check the size before they index into it.
    return out;
  }

  // Declared before the window so that it is destroyed after it: the window closes while its
  // server still runs. The largest coordinates on this screen are 639 and 479.
  test::XvfbServer xvfb_{640, 480, 24};
  std::unique_ptr<test::XTestWindow> window_;
};

}  // namespace

TEST_F(PointerTools, MovesThePointerAndReportsWhereItIs) {
  struct Case {
    json x, y;
    const char* answer;
    const char* position;
  };
  // The limit is applied after rounding. 639.4 rounds to 639, which is on the screen, so the
  // answer repeats the number asked for; 639.5 rounds to 640, is held at 639, and the answer says
  // so.
  const std::vector<Case> cases = {
      {100, 200.5, "moved cursor to (100, 200.5)", R"({"x":100.0,"y":201.0})"},  // halves round away from zero
      {12.25, 7, "moved cursor to (12.25, 7)", R"({"x":12.0,"y":7.0})"},
      // Beyond the screen the pointer stops at its edge, and the answer says so.
      {-40, 1e6, "moved cursor to (0, 479) (held at the screen's edge; asked (-40, 1000000))", R"({"x":0.0,"y":479.0})"},
      {639.4, 12, "moved cursor to (639.4, 12)", R"({"x":639.0,"y":12.0})"},
      {639.5, 12, "moved cursor to (639, 12) (held at the screen's edge; asked (639.5, 12))", R"({"x":639.0,"y":12.0})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("mouse_move", {{"x", c.x}, {"y", c.y}}), ToolResult::success(c.answer));
    EXPECT_EQ(run("cursor_position"), ToolResult::success(c.position));
  }
}

TEST_F(PointerTools, ClicksWithTheChosenButtonAndCount) {
  struct Case {
    json args;
    const char* answer;
    unsigned int button;
    int clicks;
  };
  // An integer count is held between 1 and 3, so 5 gives 3 and 0 gives 1. The floating-point 2.0
  // is not taken as a count and gives 1, and a button that is not a string gives the left one. X
  // numbers the buttons 1 left, 2 middle, 3 right.
  const std::vector<Case> cases = {
      {{{"x", 150}, {"y", 60}}, "clicked at (150, 60) \u00d71", 1, 1},
      {{{"x", 150}, {"y", 60}, {"clicks", 2}, {"button", "right"}}, "clicked at (150, 60) \u00d72", 3, 2},
      {{{"x", 150}, {"y", 60}, {"clicks", 5}, {"button", "middle"}}, "clicked at (150, 60) \u00d73", 2, 3},
      {{{"x", 150}, {"y", 60}, {"clicks", 0}}, "clicked at (150, 60) \u00d71", 1, 1},
      {{{"x", 150}, {"y", 60}, {"clicks", 2.0}}, "clicked at (150, 60) \u00d71", 1, 1},
      {{{"x", 150}, {"y", 60}, {"clicks", -2}, {"button", 3}}, "clicked at (150, 60) \u00d71", 1, 1},
  };
  for (const auto& c : cases) {
    window_->clear();
    EXPECT_EQ(run("mouse_click", c.args), ToolResult::success(c.answer)) << c.args.dump();
    // Each click is a press and a release, hence twice the count, with presses at the even places.
    auto got = buttons(2 * c.clicks);
    ASSERT_EQ(got.size(), 2u * c.clicks) << c.args.dump();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, i % 2 == 0 ? XInputEvent::press : XInputEvent::release);
      EXPECT_EQ(got[i].button, c.button);
      // The window starts at (100, 50), so the screen point (150, 60) is (50, 10) inside it.
      EXPECT_EQ(got[i].x, 50);  // window coordinates
      EXPECT_EQ(got[i].y, 10);
    }
  }
}

TEST_F(PointerTools, DragsPressingAtTheStartAndReleasingAtTheEnd) {
  EXPECT_EQ(run("mouse_drag", {{"from_x", 110}, {"from_y", 60.5}, {"to_x", 250}, {"to_y", 120}}),
            ToolResult::success("dragged (110, 60.5) \u2192 (250, 120)"));
  auto got = buttons(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, XInputEvent::press);
  EXPECT_EQ(got[0].button, 1u);
  EXPECT_EQ(got[0].x, 10);
  // 60.5 rounds to 61, and 61 - 50 = 11.
  EXPECT_EQ(got[0].y, 11);
  EXPECT_EQ(got[1].kind, XInputEvent::release);
  EXPECT_EQ(got[1].x, 150);
  EXPECT_EQ(got[1].y, 70);
  // The window saw the pointer move to the end with the button held.
  bool dragged = false;
  // This goes through the full event list because buttons() leaves motion out.
  for (const auto& e : window_->events())
    if (e.kind == XInputEvent::motion && e.x == 150 && e.y == 70 && (e.state & test::kButton1Mask)) dragged = true;
  EXPECT_TRUE(dragged);

  // Only the end is off the screen, but the note repeats both points as asked.
  EXPECT_EQ(run("mouse_drag", {{"from_x", 110}, {"from_y", 60.5}, {"to_x", 250}, {"to_y", 900}}),
            ToolResult::success("dragged (110, 60.5) \u2192 (250, 479) (held at the screen's edge; asked (110, 60.5) "
                                "\u2192 (250, 900))"));
  EXPECT_EQ(run("mouse_click", {{"x", -3}, {"y", 60}}),
            ToolResult::success("clicked at (0, 60) \u00d71 (held at the screen's edge; asked (-3, 60))"));
}

TEST_F(PointerTools, ScrollsWhereThePointerIs) {
  // Wheel steps go to the window under the pointer, so it is first put inside the canvas.
  ASSERT_TRUE(run("mouse_move", {{"x", 200}, {"y", 100}}).ok);
  struct Case {
    json args;
    const char* answer;
    std::vector<unsigned int> presses;  // 4 up, 5 down, 6 left, 7 right
  };
  // Vertical steps are sent before horizontal ones, as in {5, 7, 7}. 4294967297 is 2^32 + 1 and
  // comes out as 1, its low 32 bits; 2.5 and 2^64 - 1 come out as 0.
  const std::vector<Case> cases = {
      {{{"dy", 2}}, "scrolled (dx=0, dy=2)", {4, 4}},
      {{{"dy", -1}, {"dx", -2}}, "scrolled (dx=-2, dy=-1)", {5, 7, 7}},
      {{{"dy", 0}, {"dx", 1}}, "scrolled (dx=1, dy=0)", {6}},
      {{{"dy", 4294967297u}, {"dx", 2.5}}, "scrolled (dx=0, dy=1)", {4}},
      {{{"dy", 1}, {"dx", 18446744073709551615u}}, "scrolled (dx=0, dy=1)", {4}},
  };
  for (const auto& c : cases) {
    window_->clear();
    EXPECT_EQ(run("scroll", c.args), ToolResult::success(c.answer)) << c.args.dump();
    auto got = buttons(2 * c.presses.size());
    std::vector<unsigned int> presses;
    for (const auto& e : got)
      if (e.kind == XInputEvent::press) presses.push_back(e.button);
    EXPECT_EQ(presses, c.presses) << c.args.dump();
  }
  // A huge amount is limited to a bounded number of wheel steps, and the answer says what was sent.
  window_->clear();
  EXPECT_EQ(run("scroll", {{"dy", -2147483648LL}}),
            ToolResult::success("scrolled (dx=0, dy=-200) (asked dx=0, dy=-2147483648; the wheel turns at most 200 "
                                "steps per call)"));
  // Two events for each of the 200 steps, 400 in all.
  EXPECT_EQ(buttons(2 * platform::kMaxWheelSteps).size(), 2u * platform::kMaxWheelSteps);
}

TEST(PointerNumbers, ShortestPlainDecimals) {
  EXPECT_EQ(plain_number(100.0), "100");
  EXPECT_EQ(plain_number(200.5), "200.5");
  EXPECT_EQ(plain_number(-0.1), "-0.1");
  // Very large and very small values are written out in full, without an exponent.
  EXPECT_EQ(plain_number(1e20), "100000000000000000000");
  EXPECT_EQ(plain_number(1.5e-7), "0.00000015");
}
