// The desktop permissions and settings panes through the dispatcher.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "../command_harness.hpp"
#include "commands/command_topics.hpp"
#include "test_support.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
using namespace tolm::desktop;

namespace {

// The settings commands answering through a stand-in window.
struct Caller : tolm::test::WindowCaller {
  explicit Caller(std::shared_ptr<CommandContext> context = nullptr)
      : WindowCaller(system_settings_commands(), std::move(context)) {}
};

TEST(OpenSystemSettingsPane, LinuxHasNoPrivacyPanesAndSaysWhy) {
  struct Case {
    std::string pane;
    std::string error;
  };
  const Case cases[] = {
      {"Accessibility", "unknown pane: Accessibility"},
      {"", "unknown pane: "},
      {"screen-recording", "unknown pane: screen-recording"},
      {"accessibility", "Linux has no accessibility settings pane: on X11 any program on the display may move the "
                        "pointer and type through the XTest extension, so there is nothing to grant"},
      {"screen_recording", "Linux has no screen recording settings pane: on X11 any program on the display may "
                           "capture it, so there is nothing to grant"},
      {"automation",
       "Linux has no automation settings pane: controlling other applications needs no permission there"},
  };
  Caller system;
  for (const auto& c : cases) {
    auto answer = system.call("open_system_settings_pane", {{"pane", c.pane}});
    ASSERT_FALSE(answer.has_value()) << c.pane;
    EXPECT_EQ(answer.error(), c.error);
  }
}

// A private X server for one test; DISPLAY points at it while the object lives.
class Xvfb {
 public:
  Xvfb() {
    auto child = spawn_child(ChildSpec{.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                                       .input = ChildInput::null});
    if (!child) return;
    child_ = std::move(*child);
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{.fd = child_.stdout_fd.get(), .events = POLLIN};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(child_.stdout_fd.get(), buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    if (out.find('\n') != std::string::npos) display_ = ":" + out.substr(0, out.find('\n'));
  }
  ~Xvfb() {
    if (child_.process) {
      child_.process.kill_group();
      (void)wait_child(std::move(child_), RunLimits{.timeout = std::chrono::seconds(10)});
    }
  }
  const std::string& display() const { return display_; }

 private:
  SpawnedChild child_;
  std::string display_;
};

TEST(CheckDesktopPermissions, WithoutADisplayNothingIsAvailable) {
  ::unsetenv("DISPLAY");
  Caller system;
  EXPECT_EQ(dump_compact(system.call("check_desktop_permissions").value()),
            R"({"accessibility":false,"screen_recording":false,"platform":"linux","supported":true})");
}

TEST(CheckDesktopPermissions, ADisplayWithXTestOffersBoth) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  Caller system;
  EXPECT_EQ(dump_compact(system.call("check_desktop_permissions").value()),
            R"({"accessibility":true,"screen_recording":true,"platform":"linux","supported":true})");
  ::unsetenv("DISPLAY");
}

}  // namespace
