// What the window started ends with it: quitting it, or ending it with a signal (SIGKILL included),
// during a turn stuck in an MCP call, with a shell command's job still running, leaves none of their
// processes behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fake_ollama.hpp"
#include "interface_window.hpp"
#include "tolm/common/atomic_file.hpp"

using namespace tolm;
using namespace tolm::e2e;
using tolm::fakes::FakeOllama;

namespace {

// Still running: neither gone nor a zombie waiting for its reaper.
bool running(pid_t pid) {
  auto stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

json call(const std::string& name, json arguments) {
  return {{"function", {{"name", name}, {"arguments", std::move(arguments)}}}};
}

}  // namespace

// The way out: the Quit menu item (0), or a signal sent to the program.
class WindowChildren : public DrivenWindowTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Ways, WindowChildren, ::testing::Values(0, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("Quit") : std::string(sigabbrev_np(info.param));
                         });

TEST_P(WindowChildren, EndingTheProgramEndsItsServersAndCommands) {
  const auto home = dir_.path();
  const auto server_log = home / "mcp-received.jsonl";
  const auto call_arrived = home / "mcp-call-arrived";
  const auto sleep_pid = home / "sleep-pid";
  const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string server = (tolm::test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string();
  // A configured server: the window connects it at its start.
  tolm::test::write_all(home / ".tolm/config.json",
                        json{{"mcp_servers",
                              {{"fake",
                                {{"command", python}, {"args", {server, server_log.string()}}, {"auto_connect", true}}}}}}
                            .dump());
  // The model starts a command whose job keeps running, then calls a tool that never answers.
  FakeOllama ollama(json{
      {"models", json::array({"qwen2.5-coder:7b"})},
      {"chat", json::array({{{"tool_calls",
                              json::array({call("run_command", {{"command", "sleep 300 & echo $! > '" +
                                                                                sleep_pid.string() + "'; echo started"}}),
                                           call("mcp__fake__hang", {{"marker", call_arrived.string()}})})}}})},
  });
  ASSERT_TRUE(ollama.ok());
  const auto exit_file = home / "exit-code";
  ASSERT_NO_FATAL_FAILURE(start_window(ollama.base_url(), write_launcher(home, exit_file)));
  const auto project = home / "project";
  std::filesystem::create_directories(project);
  ASSERT_NO_FATAL_FAILURE(open_in_project(project, "return !!document.querySelector('textarea[aria-label=Message]');"));
  InterfaceWindow& w = *window_;

  ASSERT_OK(w.type("textarea[aria-label=Message]", "Run it\uE007"));
  // The pid file is written by the shell after it is created: whole once it ends with its newline.
  auto started = [&] {
    return std::filesystem::exists(call_arrived) && tolm::test::read_all(sleep_pid).ends_with('\n');
  };
  ASSERT_TRUE(tolm::test::wait_until(started, kShow)) << w.conversation_text();

  auto first_line = tolm::test::read_all(server_log);
  auto server_pid = json::parse(first_line.substr(0, first_line.find('\n'))).at("pid").get<pid_t>();
  auto job_pid = static_cast<pid_t>(std::stol(tolm::test::read_all(sleep_pid)));
  ASSERT_TRUE(running(server_pid));
  ASSERT_TRUE(running(job_pid));

  if (GetParam() == 0) {
    ASSERT_TRUE(desktop_->hook("menu quit"));
  } else {
    // The server runs under its keeper, a child of the program.
    const pid_t program = test::parent_of(test::parent_of(server_pid));
    ASSERT_GT(program, 1);
    ASSERT_NE(read_file_bytes("/proc/" + std::to_string(program) + "/cmdline")->find("tolm-desktop"), std::string::npos);
    ASSERT_EQ(::kill(program, GetParam()), 0);
  }
  ASSERT_TRUE(tolm::test::wait_until([&] { return std::filesystem::exists(exit_file); }, kShow));
  // A signal it can take quits it as Quit does.
  EXPECT_EQ(tolm::test::read_all(exit_file), GetParam() == SIGKILL ? "137\n" : "0\n");
  // Killed as the program ended; orphans are reaped by init soon after.
  auto ended = [&] { return !running(server_pid) && !running(job_pid); };
  tolm::test::wait_until(ended);
  EXPECT_FALSE(running(server_pid));
  EXPECT_FALSE(running(job_pid));
}
