// The ways out of the real tolm-desktop window end the process with code 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <list>
#include <string>
#include <thread>

#include "e2e.hpp"
#include "fake_ollama.hpp"
#include "keyboard_snapshot.hpp"
#include "test_support.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/platform/synthetic_input.hpp"
#include "x_test_window.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;

// The ways out of the program, each while an asynchronous command is still on its worker.
TEST(WindowExit, EndsWithCodeZeroWhileAWorkerRuns) {
  struct Run {
    std::string way;
    std::optional<Desktop> desktop;
    std::optional<Child> child;
  };
  std::vector<Run> runs;
  // SIGTERM and SIGHUP (a closed terminal) take Quit's way out, without waiting on anything.
  for (const char* way : {"menu quit", "key ctrl+q", "key ctrl+w", "signal 15", "signal 1"}) runs.push_back({way, {}, {}});
  // Started together: each start takes seconds.
  for (auto& run : runs) {
    auto desktop = Desktop::start(tolm::test::home() / run.way.substr(run.way.size() - 1));
    ASSERT_TRUE(desktop) << desktop.error();
    run.desktop.emplace(std::move(*desktop));
    auto child = Child::start({desktop_program().string()}, run.desktop->env, true);
    ASSERT_TRUE(child) << child.error();
    run.child.emplace(std::move(*child));
  }
  for (auto& run : runs) {
    ASSERT_TRUE(run.desktop->wait_for_hooks(60s)) << run.way;
    ASSERT_TRUE(run.desktop->hook("hold"));
    EXPECT_EQ(run.child->read_line(60s), "holding") << run.way;
    if (run.way.starts_with("signal ")) ASSERT_EQ(::kill(run.child->pid(), std::stoi(run.way.substr(7))), 0);
    else ASSERT_TRUE(run.desktop->hook(run.way));
    EXPECT_EQ(run.child->wait(60s), 0) << run.way;
  }
}

TEST(WindowExit, WithoutADisplayEndsWithTheRunFailureMessage) {
  auto err = tolm::test::home() / "err";
  std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY ASAN_OPTIONS=detect_leaks=0 " + desktop_program().string() +
                        " </dev/null >/dev/null 2>" + err.string();
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(tolm::test::read_all(err).starts_with("error while running tolm-desktop")) << tolm::test::read_all(err);
}

// A signal in the middle of a typing call: the program stops typing between two keys, gives back the
// keys it lent and the locks it cleared (Caps Lock, the locked layout), and only then ends. What
// reached the window is a beginning of the text.
TEST(WindowExit, SignalledMidTypingLeavesTheKeyboardAsItWasFound) {
  std::string text;
  for (char32_t c = 0x4e00; c < 0x4e00 + 20000; ++c) append_utf8(text, c);
  struct Run {
    int sig;
    std::filesystem::path home;
    std::optional<Desktop> desktop;
    std::optional<fakes::FakeOllama> ollama;
    std::optional<Child> child;
  };
  std::list<Run> runs;  // a fake server stays where it was made
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) runs.emplace_back(sig, tolm::test::home() / sigabbrev_np(sig));
  // Started together: each start takes seconds.
  for (auto& run : runs) {
    auto desktop = Desktop::start(run.home);
    ASSERT_TRUE(desktop) << desktop.error();
    run.desktop.emplace(std::move(*desktop));
    run.ollama.emplace();
    run.ollama->push_tool_calls(json::array({fakes::tool_call("send_keys", {{"text", text}})}));
    run.ollama->push_text("Done.");
    run.desktop->env["OLLAMA_HOST"] = run.ollama->base_url();
    tolm::test::write_all(run.home / ".tolm/config.json", json{{"enable_desktop_tools", true}}.dump());
    auto child = Child::start({desktop_program().string()}, run.desktop->env, true);
    ASSERT_TRUE(child) << child.error();
    run.child.emplace(std::move(*child));
  }
  for (auto& run : runs) {
    const std::string name = sigabbrev_np(run.sig);
    const std::string& display = run.desktop->display();
    ASSERT_TRUE(run.desktop->wait_for_hooks(60s)) << name;
    ASSERT_EQ(std::system(("setxkbmap -display " + display + " -layout us,ru").c_str()), 0);
    tolm::test::lock_keyboard(display, tolm::test::kLockMask, 1);
    const tolm::test::KeyboardSnapshot before = tolm::test::keyboard_snapshot(display);
    ASSERT_FALSE(before.keymap.empty());
    tolm::test::XTestWindow target(display, "Target", "Target", 0, 0, 200, 100);
    ASSERT_TRUE(target.ok()) << target.error();
    target.take_focus();
    const auto project = run.home / "project";
    std::filesystem::create_directories(project);
    ASSERT_TRUE(run.desktop->hook("command set_active_project " + json{{"path", project.string()}}.dump()));
    ASSERT_TRUE(run.desktop->hook(R"(command send_message {"input":{"messages":[{"role":"user","content":"Type it"}]}})"));
    // Under way once keys are lent, and typed into the window.
    const auto record = run.home / ".tolm" / "lent-keys";
    ASSERT_TRUE(tolm::test::wait_until([&] { return std::filesystem::exists(record) && !target.typed().empty(); }, 60s))
        << name;
    ASSERT_EQ(::kill(run.child->pid(), run.sig), 0);
    EXPECT_EQ(run.child->wait(60s), 0) << name;

    EXPECT_EQ(tolm::test::keyboard_snapshot(display), before) << name;
    EXPECT_FALSE(std::filesystem::exists(record)) << name;
    // Keys arrive in order: once a mark typed now is there, all that came before it is too.
    ASSERT_TRUE(platform::type_characters(U"#", {}, display));
    ASSERT_TRUE(tolm::test::wait_until([&] { return target.typed().ends_with("#"); })) << name;
    std::string arrived = target.typed();
    arrived.pop_back();
    EXPECT_TRUE(text.starts_with(arrived)) << name << ": " << arrived.size() << " bytes arrived";
    EXPECT_LT(arrived.size(), text.size()) << name;
  }
}
