// The ComfyUI commands through the dispatcher: start and stop against the fake ComfyUI and stand-in
// interpreters, install with a local repository and stand-in python3 and pip, checkpoint download
// against the registry; progress events and answers compared line for line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "../command_harness.hpp"
#include "fake_comfyui.hpp"
#include "fake_comfyui_install.hpp"
#include "test_support.hpp"
#include "tolm/comfyui/comfyui_workflows.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/config/config.hpp"

using namespace tolm;
using test::wait_until;
using tolm::fakes::FakeComfyui;
using tolm::fakes::FakeComfyuiInstall;
using tolm::test::CommandHarness;
using tolm::test::ScopedEnv;

namespace {

// Worked out afresh at each call from the test home, so the paths follow whatever home is in force
// when a helper runs.
std::filesystem::path tolm_dir() { return test::home() / ".tolm"; }
std::filesystem::path install_dir() { return tolm_dir() / "comfyui"; }

// Callers run install_main_py first, which creates the .tolm folder this file goes into.
void write_config(const json& config) { test::write_all(tolm_dir() / "config.json", config.dump()); }

// A finished install: its main.py and the marker the installer writes last.
void install_main_py() {
  // This also brings .tolm itself into being, where the tests later put config.json and
  // comfyui.pid.
  std::filesystem::create_directories(install_dir());
  test::write_all(install_dir() / "main.py", "");
  test::write_all(install_dir() / ".tolm-install-complete", "complete\n");
}

// Gone, or a zombie nobody reaped (which counts as gone for whoever asked it to end).
bool process_ended(pid_t pid) {
  // The stat line reads like "4242 (sleep) S 1 ...", with the state right after the closing
  // parenthesis, so ") Z" marks a zombie. A file that can't be read means the process has left
  // /proc.
  auto stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
  return !stat || stat->find(") Z") != std::string::npos;
}

// An interpreter in the install's venv that notes each start in HOME/starts and keeps running
// (as a shell, so main.py stays on its command line).
void write_sleeping_interpreter() {
  std::filesystem::create_directories(install_dir() / "venv/bin");
  // The shell writes its own pid and appends it, so a second start would add a second line instead
  // of hiding the first. The sleep is a child of that shell, which gives stop a group of two
  // processes to end, and its 30 seconds bound how long a leftover can live.
  test::write_all(install_dir() / "venv/bin/python", "#!/bin/sh\necho $$ >> \"$HOME/starts\"\nsleep 30\n");
  std::filesystem::permissions(install_dir() / "venv/bin/python", std::filesystem::perms(0755));
}

// A URL where nothing answers.
std::string closed_url() {
  // The returned string is built before this local server is destroyed, so the caller gets the
  // address of a server that has just gone away.
  FakeComfyui gone;
  return gone.base_url();
}

ordered_json lines(std::initializer_list<std::string> items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// The text form of a successful list answer: the items "a" and "Done." give ok:["a","Done."],
// without spaces because the JSON is compact.
std::string answer_text(std::initializer_list<std::string> items) { return "ok:" + dump_compact(lines(items)); }

}  // namespace

// Nothing is set up here, so the test relies on a home that starts without an install.
TEST(ComfyuiCommands, StartWithoutInstallFails) {
  CommandHarness h;
  EXPECT_EQ(h.text("start_comfyui_cmd"), "err:No managed ComfyUI install at ~/.tolm/comfyui. Run /install-comfy first.");
}

TEST(ComfyuiCommands, StartWithTheServerAnsweringStartsNoSecondProcess) {
  FakeComfyui up;
  install_main_py();
  // The added slash checks that a configured URL ending in one still leads to the running server.
  write_config(json{{"comfyui_url", up.base_url() + "/"}});
  CommandHarness h;
  EXPECT_EQ(h.text("start_comfyui_cmd"), R"(ok:"ComfyUI starting in background.")");
  // The answer has the same words whether or not a process was started, so only the missing pid
  // and log files tell the two cases apart.
  EXPECT_FALSE(std::filesystem::exists(tolm_dir() / "comfyui.pid"));
  EXPECT_FALSE(std::filesystem::exists(tolm_dir() / "comfyui.log"));
}

// Signal 0 still succeeds on a zombie, so ESRCH at the end shows that the pid was really reaped
// and not merely killed.
TEST(ComfyuiCommands, StartSpawnsTheServerAndStopEndsItsGroupAndItIsReaped) {
  install_main_py();
  write_sleeping_interpreter();
  // With no server answering at the configured URL, start has to launch one itself.
  write_config(json{{"comfyui_url", closed_url()}});
  CommandHarness h;
  ASSERT_EQ(h.text("start_comfyui_cmd"), R"(ok:"ComfyUI starting in background.")");
  const std::string pid = test::read_all(tolm_dir() / "comfyui.pid");
  ASSERT_FALSE(pid.empty());
  // Stop is sent only once the shell has begun its script; the pid file alone doesn't show that.
  ASSERT_TRUE(wait_until([] { return std::filesystem::exists(test::home() / "starts"); }));
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "ok:\"Stopped ComfyUI (pid " + pid + ").\"");
  // Reaped by Tolm, not left a zombie; its sleep went with its group.
  EXPECT_TRUE(wait_until([&] { return ::kill(std::stoi(pid), 0) != 0 && errno == ESRCH; }));
  // The first stop leaves no pid file content to complain about, so the second gives the short
  // answer.
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "err:No managed ComfyUI is running.");
}

// Two starts while the server boots: the second finds the first and starts nothing.
TEST(ComfyuiCommands, StartsWhileTheServerBootsSpawnOneServer) {
  install_main_py();
  write_sleeping_interpreter();
  write_config(json{{"comfyui_url", closed_url()}});
  // Two separate harnesses share one home, so the starts can find each other only through state
  // outside the harness.
  CommandHarness one, two;
  // The async policy gives each start its own thread; the default one could put the call off until
  // get() and run the two in turn.
  auto first = std::async(std::launch::async, [&] { return one.text("start_comfyui_cmd"); });
  auto second = std::async(std::launch::async, [&] { return two.text("start_comfyui_cmd"); });
  EXPECT_EQ(first.get(), R"(ok:"ComfyUI starting in background.")");
  EXPECT_EQ(second.get(), R"(ok:"ComfyUI starting in background.")");
  EXPECT_EQ(one.text("start_comfyui_cmd"), R"(ok:"ComfyUI starting in background.")");
  ASSERT_TRUE(wait_until([] { return std::filesystem::exists(test::home() / "starts"); }));
  // One start leaves one line. If the pid file holds 4242, starts must be exactly "4242" and a
  // newline; a second server would add another line and break the match.
  EXPECT_EQ(test::read_all(test::home() / "starts"), test::read_all(tolm_dir() / "comfyui.pid") + "\n");
  EXPECT_TRUE(one.call("stop_comfyui_cmd"));
}

// The pid file is trusted only for a process running this install's main.py; anything else is not
// signalled, the answer says so, and the stale file goes.
TEST(ComfyuiCommands, AStalePidFileNeverGetsAStrangerKilled) {
  // The stranger is a child of this test, so if it were killed it would stay a zombie until waited
  // for. That is why process_ended counts zombies as ended.
  auto stranger = spawn_child(ChildSpec{.argv = {"sleep", "30"}, .input = ChildInput::null});
  ASSERT_TRUE(stranger) << stranger.error();
  const std::string stranger_pid = std::to_string(stranger->process.pid());
  // This file would appear only if the pid file's text were ever run by a shell.
  const auto touched = test::home() / "X";
  struct Case {
    std::string content;
    std::string answer;
  };
  // The contents are a live but foreign pid, plain text, a shell command, and 0, which kill()
  // would take as the caller's own process group. The answer quotes at most 40 characters of the
  // content: "1; touch " is 9, so 31 of the path remain.
  const Case cases[] = {
      {stranger_pid + "\n", "err:No managed ComfyUI is running: process " + stranger_pid +
                                " is not this install's ComfyUI. Nothing was stopped; the pid file was removed."},
      {"abc", "err:No managed ComfyUI is running: the pid file held \"abc\", not a process id. Nothing was "
              "stopped; the pid file was removed."},
      {"1; touch " + touched.string(), "err:No managed ComfyUI is running: the pid file held \"1; touch " +
                                           touched.string().substr(0, 31) +
                                           "\", not a process id. Nothing was stopped; the pid file was removed."},
      {"0", "err:No managed ComfyUI is running: the pid file held \"0\", not a process id. Nothing was stopped; the "
            "pid file was removed."},
  };
  install_main_py();
  CommandHarness h;
  for (const auto& c : cases) {
    test::write_all(tolm_dir() / "comfyui.pid", c.content);
    EXPECT_EQ(h.text("stop_comfyui_cmd"), c.answer) << c.content;
    // Each round must remove the file by itself, whatever it held.
    EXPECT_FALSE(std::filesystem::exists(tolm_dir() / "comfyui.pid")) << c.content;
  }
  EXPECT_FALSE(std::filesystem::exists(touched));
  EXPECT_FALSE(process_ended(stranger->process.pid()));

  // A start does not take the stranger for a booting server: it starts ours.
  write_sleeping_interpreter();
  write_config(json{{"comfyui_url", closed_url()}});
  test::write_all(tolm_dir() / "comfyui.pid", stranger_pid);
  ASSERT_EQ(h.text("start_comfyui_cmd"), R"(ok:"ComfyUI starting in background.")");
  // A changed pid shows that a new server was started and recorded over the stale entry.
  EXPECT_NE(test::read_all(tolm_dir() / "comfyui.pid"), stranger_pid);
  EXPECT_TRUE(h.call("stop_comfyui_cmd"));
  EXPECT_FALSE(process_ended(stranger->process.pid()));
}

// The expected text comes from load_config itself, so this pins that start passes the error on
// unchanged, not how the parser words it. The install is there so that start can't fail for lack
// of one.
TEST(ComfyuiCommands, StartReportsAnUnreadableConfiguration) {
  install_main_py();
  test::write_all(tolm_dir() / "config.json", "{ not json");
  auto loaded = load_config();
  ASSERT_FALSE(loaded);
  CommandHarness h;
  EXPECT_EQ(h.text("start_comfyui_cmd"), "err:" + loaded.error());
}

TEST(ComfyuiCommands, StopOfAProcessThatIsGoneSaysSoAndDeletesThePidFile) {
  CommandHarness h;
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "err:No managed ComfyUI is running.");

  auto gone = spawn_child(ChildSpec{.argv = {"true"}, .input = ChildInput::null});
  ASSERT_TRUE(gone);
  const pid_t gone_pid = gone->process.pid();
  // Waiting reaps the child, so its pid no longer names a process. Should the system reuse the
  // number, the new owner still wouldn't be this install's ComfyUI and the answer would be the
  // same.
  gone->process.wait();
  // No install is made in this test, so the folder for the pid file has to be created here.
  std::filesystem::create_directories(tolm_dir());
  test::write_all(tolm_dir() / "comfyui.pid", std::to_string(gone_pid) + "\n");
  EXPECT_EQ(h.text("stop_comfyui_cmd"), "err:No managed ComfyUI is running: process " + std::to_string(gone_pid) +
                                            " is not this install's ComfyUI. Nothing was stopped; the pid file was "
                                            "removed.");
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
  // This replaces PATH entirely, so a git installed on the machine can't be found either.
  ScopedEnv path("PATH", fake.bin_dir().string());  // python3 only
  CommandHarness h;
  EXPECT_EQ(h.text("install_comfyui_cmd"), "err:git not found on PATH");
  EXPECT_TRUE(h.context->events().empty());
}

TEST(ComfyuiCommands, AFullInstallSendsEachLineAsItHappensAndAnswersThemAllWithDone) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  // The system folders stay on PATH because the clone needs a real git.
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
  CommandHarness h;
  const std::vector<std::string> expected = {
      "Cloning ComfyUI into " + install_dir().string() + " ...", "Creating Python venv...",
      "Installing ComfyUI requirements (this can take 5-15 minutes)...",
      "ComfyUI installed. Use /download-image-model <key> to fetch a checkpoint.", "Done."};
  auto answer = h.call("install_comfyui_cmd");
  // Stops the test on an error, since the next line dereferences the answer.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->get<std::vector<std::string>>(), expected);
  EXPECT_EQ(h.progress_lines(), expected);
  for (const auto& [event, payload] : h.context->events()) {
    EXPECT_EQ(event, "tolm://install-progress");
    EXPECT_TRUE(payload.is_string());
  }
}

TEST(ComfyuiCommands, AFailedInstallAnswersOnlyTheErrorAndEndsItsLinesOnIt) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", "file://" + (tmp / "nowhere").string());
  CommandHarness h;
  // Kept whole because the last progress line repeats it: substr(4) drops the four characters of
  // "err:" and "[error] " goes in front of the rest.
  auto answer = h.text("install_comfyui_cmd");
  // The answer carries git's own words on why.
  EXPECT_TRUE(answer.starts_with("err:git clone failed (exit status 128):\n")) << answer;
  EXPECT_NE(answer.find("\nfatal: "), std::string::npos) << answer;
  // The progress ends on the failure; a refusal before any step (below) sends nothing.
  EXPECT_EQ(h.progress_lines(), (std::vector<std::string>{"Cloning ComfyUI into " + install_dir().string() + " ...",
                                                          "[error] " + answer.substr(4)}));
}

// Two installs side by side: the second is refused at once, sends nothing and leaves the first's
// folder alone; the first finishes.
TEST(ComfyuiCommands, ASecondInstallWhileOneRunsIsRefused) {
  test::TempDir tmp;
  FakeComfyuiInstall fake(tmp.path());
  ScopedEnv path("PATH", fake.path_with_system());
  ScopedEnv repo("TOLM_COMFYUI_REPO", fake.repository_url());
  // Set before the first install starts, so that it is sure to stop at the requirements step and
  // still be running when the second one asks.
  fake.hold_requirements();
  CommandHarness one, two;
  auto first = std::async(std::launch::async, [&] { return one.text("install_comfyui_cmd"); });
  // Declared after the future, so destroyed before it. If the check below fails and leaves the
  // test, the hold is lifted first; otherwise the future's destructor would wait for an install
  // that can't go on.
  auto release = fake.release_on_exit();
  ASSERT_TRUE(wait_until([&] { return fake.requirements_held(); }));
  EXPECT_EQ(two.text("install_comfyui_cmd"), "err:A ComfyUI install is already running.");
  EXPECT_TRUE(two.context->events().empty());
  fake.release_requirements();
  const std::string installed = first.get();
  EXPECT_TRUE(installed.ends_with(",\"Done.\"]")) << installed;
  EXPECT_TRUE(std::filesystem::exists(install_dir() / "main.py"));
  // The refusal lasts only as long as the first install: the same harness now gets the normal
  // answer for a finished one.
  EXPECT_EQ(two.text("install_comfyui_cmd"), answer_text({"ComfyUI already installed at ~/.tolm/comfyui", "Done."}));
}

TEST(ComfyuiCommands, DownloadLooksTheKeyUpAndKeepsAPresentCheckpoint) {
  CommandHarness h;
  // The three refusals follow the order of the checks: a key that isn't known, a known model of
  // another kind, then a valid key with no install.
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"comfyui:nope"})"), "err:unknown model key 'comfyui:nope'");
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"llava:7b"})"),
            "err:model 'llava:7b' is not a ComfyUI model");
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"comfyui:sdxl-base"})"),
            "err:ComfyUI is not installed. Run /install-comfy first.");
  EXPECT_TRUE(h.context->events().empty());

  auto spec = comfy_spec_for("comfyui:sdxl-base");
  ASSERT_TRUE(spec) << spec.error();
  const auto checkpoint = install_dir() / "models" / "checkpoints" / spec->checkpoint;
  // Only the checkpoint's folder is made, with neither main.py nor the marker, and a present file
  // is still reported as present.
  std::filesystem::create_directories(checkpoint.parent_path());
  test::write_all(checkpoint, "weights");
  const std::string present = "Checkpoint already present: " + checkpoint.string();
  EXPECT_EQ(h.text("download_image_model_cmd", R"({"model_key":"comfyui:sdxl-base"})"), answer_text({present, "Done."}));
  // Exactly these two lines, because the refusals above sent none through the same harness.
  EXPECT_EQ(h.progress_lines(), (std::vector<std::string>{present, "Done."}));
}
