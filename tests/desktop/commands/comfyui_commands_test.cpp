// The ComfyUI commands through the dispatcher: start and stop against the fake ComfyUI and stand-in
// interpreters, install with a local repository and stand-in python3 and pip, checkpoint download
// against the registry; progress events and answers compared line for line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <optional>

#include "command_harness.hpp"
#include "fake_comfyui.hpp"
#include "fake_comfyui_install.hpp"
#include "test_support.hpp"
#include "tolm/agent/config.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/comfyui/comfyui_workflows.hpp"

using namespace tolm;
using tolm::fakes::FakeComfyui;
using tolm::fakes::FakeComfyuiInstall;
using tolm::test::CommandHarness;
using tolm::test::ScopedEnv;

namespace {

std::filesystem::path tolm_dir() { return test::home() / ".tolm"; }
std::filesystem::path install_dir() { return tolm_dir() / "comfyui"; }

void write_config(const json& config) { test::write_all(tolm_dir() / "config.json", config.dump()); }

void install_main_py() {
  std::filesystem::create_directories(install_dir());
  test::write_all(install_dir() / "main.py", "");
}

ordered_json lines(std::initializer_list<std::string> items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

std::string answer_text(std::initializer_list<std::string> items) { return "ok:" + dump_compact(lines(items)); }

}  // namespace

TEST(ComfyuiCommands, StartWithoutInstallFails) {
  CommandHarness h;
  EXPECT_EQ(h.text("start_comfyui_cmd"), "err:No managed ComfyUI install at ~/.tolm/comfyui. Run /install-comfy first.");
}

TEST(ComfyuiCommands, StartWithTheServerAnsweringStartsNoSecondProcess) {
  FakeComfyui up;
  install_main_py();
  write_config(json{{"comfyui_url", up.base_url() + "/"}});
  CommandHarness h;
  EXPECT_EQ(h.text("start_comfyui_cmd"), R"(ok:"ComfyUI starting in background.")");
  EXPECT_FALSE(std::filesystem::exists(tolm_dir() / "comfyui.pid"));
  EXPECT_FALSE(std::filesystem::exists(tolm_dir() / "comfyui.log"));
}

TEST(ComfyuiCommands, StartSpawnsTheServerAndStopEndsIt) {
  std::string url;
  {
    FakeComfyui gone;
    url = gone.base_url();
  }
  install_main_py();
  std::filesystem::create_directories(install_dir() / "venv/bin");
  test::write_all(install_dir() / "venv/bin/python", "#!/bin/sh\nexec sleep 30\n");
  std::filesystem::permissions(install_dir() / "venv/bin/python", std::filesystem::perms(0755));
  write_config(json{{"comfyui_url", url}});
  CommandHarness h;
  ASSERT_EQ(h.text("start_comfyui_cmd"), R"(ok:"ComfyUI starting in background.")");
  const std::string pid = test::read_all(tolm_dir() / "comfyui.pid");
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "ok:\"Stopped ComfyUI (pid " + pid + ").\"");
  int status = 0;
  ASSERT_EQ(::waitpid(std::stoi(pid), &status, 0), std::stoi(pid));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "err:No managed ComfyUI is running.");
}

TEST(ComfyuiCommands, StartReportsAnUnreadableConfiguration) {
  install_main_py();
  test::write_all(tolm_dir() / "config.json", "{ not json");
  auto loaded = load_config();
  ASSERT_FALSE(loaded);
  CommandHarness h;
  EXPECT_EQ(h.text("start_comfyui_cmd"), "err:" + loaded.error());
}

TEST(ComfyuiCommands, StopOfAProcessThatIsGoneStillAnswersAndDeletesThePidFile) {
  CommandHarness h;
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "err:No managed ComfyUI is running.");

  auto ended = spawn_child(ChildSpec{.argv = {"true"}, .input = ChildInput::null});
  ASSERT_TRUE(ended);
  ::close(ended->stdout_fd);
  ::close(ended->stderr_fd);
  ::waitpid(ended->pid, nullptr, 0);
  std::filesystem::create_directories(tolm_dir());
  test::write_all(tolm_dir() / "comfyui.pid", std::to_string(ended->pid) + "\n");
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "ok:\"Stopped ComfyUI (pid " + std::to_string(ended->pid) + ").\"");
  EXPECT_FALSE(std::filesystem::exists(tolm_dir() / "comfyui.pid"));
}

TEST(ComfyuiCommands, InstallOnAnExistingInstallAnswersAndSendsTheTwoLines) {
  install_main_py();
  CommandHarness h;
  EXPECT_EQ(h.text("install_comfyui_cmd"), answer_text({"ComfyUI already installed at ~/.tolm/comfyui", "Done."}));
  EXPECT_EQ(h.progress_lines(), (std::vector<std::string>{"ComfyUI already installed at ~/.tolm/comfyui", "Done."}));
}

TEST(ComfyuiCommands, InstallWithoutGitFailsWithoutAnyEvent) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.bin_dir().string());  // python3 only
  CommandHarness h;
  EXPECT_EQ(h.text("install_comfyui_cmd"), "err:git not found on PATH");
  EXPECT_TRUE(h.context->events().empty());
}

TEST(ComfyuiCommands, AFullInstallSendsEachLineAsItHappensAndAnswersThemAllWithDone) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
  CommandHarness h;
  const std::vector<std::string> expected = {
      "Cloning ComfyUI into " + install_dir().string() + " ...", "Creating Python venv...",
      "Installing ComfyUI requirements (this can take 5-15 minutes)...",
      "ComfyUI installed. Use /download-image-model <key> to fetch a checkpoint.", "Done."};
  auto answer = h.call("install_comfyui_cmd");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->get<std::vector<std::string>>(), expected);
  EXPECT_EQ(h.progress_lines(), expected);
  for (const auto& [event, payload] : h.context->events()) {
    EXPECT_EQ(event, "tolm://install-progress");
    EXPECT_TRUE(payload.is_string());
  }
}

TEST(ComfyuiCommands, AFailedInstallAnswersOnlyTheErrorAfterTheLinesItSent) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", "file://" + (tmp / "nowhere").string());
  CommandHarness h;
  EXPECT_EQ(h.text("install_comfyui_cmd"), "err:git clone failed");
  EXPECT_EQ(h.progress_lines(), std::vector<std::string>{"Cloning ComfyUI into " + install_dir().string() + " ..."});
}

TEST(ComfyuiCommands, DownloadLooksTheKeyUpAndKeepsAPresentCheckpoint) {
  CommandHarness h;
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"comfyui:nope"})"), "err:unknown model key 'comfyui:nope'");
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"llava:7b"})"),
            "err:model 'llava:7b' is not a ComfyUI model");
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"comfyui:sdxl-base"})"),
            "err:ComfyUI is not installed. Run /install-comfy first.");
  EXPECT_TRUE(h.context->events().empty());

  auto spec = comfy_spec_for("comfyui:sdxl-base");
  ASSERT_TRUE(spec) << spec.error();
  const auto checkpoint = install_dir() / "models" / "checkpoints" / spec->checkpoint;
  std::filesystem::create_directories(checkpoint.parent_path());
  test::write_all(checkpoint, "weights");
  const std::string present = "Checkpoint already present: " + checkpoint.string();
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"comfyui:sdxl-base"})"), answer_text({present, "Done."}));
  EXPECT_EQ(h.progress_lines(), (std::vector<std::string>{present, "Done."}));
}
