// The ways out of the real tolm-desktop window end the process with code 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "e2e.hpp"
#include "test_support.hpp"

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
