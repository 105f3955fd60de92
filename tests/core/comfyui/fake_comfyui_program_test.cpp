// The fake-comfyui program that end-to-end runs start: script file in, port out, requests recorded,
// a whole generation served to the real submit-and-fetch code.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "test_support.hpp"
#include "tolm/comfyui/comfyui_submit.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
using namespace std::chrono_literals;

TEST(FakeComfyuiProgram, ServesAScriptedRunAndRecordsItsRequests) {
  const auto script = test::home() / "script.json";
  const auto record = test::home() / "requests.jsonl";
  test::write_all(script, R"({
    "pending": 1,
    "outputs": {"12": {"videos": [{"filename": "clip_00001.mp4", "subfolder": "video", "type": "output"}]}},
    "files": {"clip_00001.mp4": "not really a video"}
  })");
  // The null input gives the child no stdin to wait on; its stdout stays readable through
  // stdout_fd, which is where the port arrives.
  auto spawned = spawn_child(ChildSpec{.argv = {(test::binary_dir() / "tests/fakes/fake-comfyui").string(),
                                                script.string(), "--record", record.string()},
                                       .input = ChildInput::null});
  ASSERT_TRUE(spawned) << spawned.error();
  std::string port;
  // One byte at a time stops right after the newline. End of file or a read error also ends the
  // loop, so a child that dies early leaves the port empty and fails the next check instead of
  // hanging.
  for (char c; ::read(spawned->stdout_fd.get(), &c, 1) == 1 && c != '\n';) port += c;
  ASSERT_FALSE(port.empty());

  AppConfig config;
  config.extra["comfyui_url"] = "http://127.0.0.1:" + port;
  auto saved = comfyui_submit_and_fetch(config, json{{"1", {{"class_type", "X"}, {"inputs", json::object()}}}},
                                        test::home() / "out", "video", ComfyuiPolling{.interval = 20ms});
  ::kill(spawned->process.pid(), SIGTERM);
  // The child is stopped and reaped before any check on the result, because a failed ASSERT
  // returns at once and would skip this.
  int status = spawned->process.wait();

  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().extension(), ".mp4");
  EXPECT_EQ(test::read_all(saved->front()), "not really a video");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);  // SIGTERM ends it cleanly

  // One line per request: the submission, two polls, one fetch.
  std::vector<json> lines;
  std::istringstream in(test::read_all(record));
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  // With "pending" set to 1 the first history poll finds no result and the second does, so 1 POST
  // + 2 polls + 1 fetch gives 4 lines.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["method"], "POST");
  EXPECT_EQ(lines[0]["path"], "/prompt");
  // The body is recorded as a JSON string, not as nested JSON, so it has to be parsed a second
  // time.
  EXPECT_EQ(json::parse(lines[0]["body"].get<std::string>())["prompt"]["1"]["class_type"], "X");
  EXPECT_EQ(lines[1]["path"], "/history/00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(lines[3]["target"], "/view?filename=clip_00001.mp4&subfolder=video&type=output");
}
