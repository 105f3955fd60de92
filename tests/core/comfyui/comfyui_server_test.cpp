// The managed ComfyUI server: paths, base URL and port, the probe, and start, stop and ensure-running
// with stand-in interpreters (small shell scripts) that record how they were started or serve the
// fake-comfyui program, all under the test's temporary HOME.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "fake_comfyui.hpp"
#include "test_support.hpp"
#include "tolm/base/child_handle.hpp"
#include "tolm/comfyui/comfyui_server.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
using namespace std::chrono_literals;
using tolm::fakes::FakeComfyui;

namespace {

const std::string kNotInstalled = "No managed ComfyUI install at ~/.tolm/comfyui. Run /install-comfy first.";

AppConfig config_for(const std::string& url) {
  AppConfig config;
  config.extra["comfyui_url"] = url;
  return config;
}

// A loopback port where nothing listens (a fake's, after it is gone).
int free_port() {
  FakeComfyui gone;
  return gone.port();
}
std::string closed_url() { return "http://127.0.0.1:" + std::to_string(free_port()); }

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::create_directories(path.parent_path());
  test::write_all(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

std::filesystem::path install_dir() { return test::home() / ".tolm" / "comfyui"; }
std::filesystem::path pid_file() { return test::home() / ".tolm" / "comfyui.pid"; }
std::filesystem::path log_file() { return test::home() / ".tolm" / "comfyui.log"; }

// A finished install: its main.py and the marker the installer writes last.
void install_main_py() {
  std::filesystem::create_directories(install_dir());
  test::write_all(install_dir() / "main.py", "# the server\n");
  test::write_all(install_dir() / ".tolm-install-complete", "complete\n");
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Sets PATH for one test and puts it back afterwards.
class PathOverride {
 public:
  explicit PathOverride(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::optional<std::string> old_;
};

// Ends and reaps whatever server the pid file names when the test ends, whatever happened.
struct ServerReaper {
  ~ServerReaper() {
    auto pid = read_pid();
    if (pid > 0) {
      // The pid file names the server; its keeper leads the group.
      if (pid_t group = ::getpgid(pid); group > 0) ::kill(-group, SIGKILL);
      wait_for([&] { return gone(pid); });  // Tolm reaps the servers it started
    }
  }
  static pid_t read_pid() {
    std::error_code ec;
    if (!std::filesystem::exists(pid_file(), ec)) return -1;
    return static_cast<pid_t>(std::atol(test::read_all(pid_file()).c_str()));
  }
};

std::string fake_program() { return (test::binary_dir() / "tests/fakes/fake-comfyui").string(); }

}  // namespace

TEST(ComfyuiServer, PathsLieDirectlyInTheTolmFolder) {
  EXPECT_EQ(comfyui_install_dir(), install_dir());
  EXPECT_EQ(comfyui_pid_file(), pid_file());
  EXPECT_EQ(comfyui_log_file(), log_file());
  EXPECT_FALSE(std::filesystem::exists(test::home() / ".tolm"));  // nothing is created
}

TEST(ComfyuiServer, BaseUrlAndPortFromTheConfiguration) {
  struct Case {
    std::optional<json> value;  // comfyui_url; none: absent
    std::string url;
    std::uint16_t port;
  };
  const Case cases[] = {
      {std::nullopt, "http://127.0.0.1:8188", 8188},
      {json("http://192.168.1.5:9000/"), "http://192.168.1.5:9000", 9000},
      {json("http://comfy.local:9000///"), "http://comfy.local:9000", 9000},
      {json("http://comfy.local"), "http://comfy.local", 8188},
      {json("http://comfy.local:abc"), "http://comfy.local:abc", 8188},
      {json("http://comfy.local:9000/api"), "http://comfy.local:9000/api", 8188},
      {json("http://h:+9001"), "http://h:+9001", 9001},
      {json("http://h:65535"), "http://h:65535", 65535},
      {json("http://h:65536"), "http://h:65536", 8188},
      {json("http://h:-1"), "http://h:-1", 8188},
      {json("http://h:"), "http://h:", 8188},
      {json(" http://h:9000 "), " http://h:9000 ", 8188},  // used untrimmed
      {json("   "), "http://127.0.0.1:8188", 8188},
      {json(""), "http://127.0.0.1:8188", 8188},
      {json(9000), "http://127.0.0.1:8188", 8188},
      {json(nullptr), "http://127.0.0.1:8188", 8188},
      {json("///"), "", 8188},
  };
  for (const auto& c : cases) {
    AppConfig config;
    if (c.value) config.extra["comfyui_url"] = *c.value;
    std::string url = comfyui_url_for(config);
    EXPECT_EQ(url, c.url) << (c.value ? c.value->dump() : "absent");
    EXPECT_EQ(comfyui_port_for(url), c.port) << url;
  }
}

TEST(ComfyuiServer, ProbeAnswersTrueOnlyForASuccessfulSystemStatsAnswer) {
  FakeComfyui up;
  EXPECT_TRUE(ping_comfyui(up.base_url()));
  ASSERT_EQ(up.requests_to("GET", "/system_stats").size(), 1u);

  FakeComfyui failing(json{{"system_stats", {{"status", 500}}}});
  EXPECT_FALSE(ping_comfyui(failing.base_url()));
  EXPECT_FALSE(ping_comfyui(closed_url()));
  EXPECT_FALSE(ping_comfyui("not a url"));

  // An answer slower than the probe's limit counts as no answer.
  FakeComfyui slow(json{{"system_stats", {{"delay_ms", 1500}}}});
  EXPECT_FALSE(ping_comfyui(slow.base_url()));
}

TEST(ComfyuiServer, StartNeedsTheManagedInstallEvenWhenAServerAnswers) {
  FakeComfyui up;
  auto started = start_comfyui(config_for(up.base_url()));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kNotInstalled);
  EXPECT_TRUE(up.requests().empty());  // the install is checked before the probe
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST(ComfyuiServer, StartWhileTheServerAnswersTouchesNothing) {
  install_main_py();
  test::write_all(log_file(), "earlier log\n");
  FakeComfyui up;
  PathOverride empty_path("");  // no interpreter either: it is not looked for
  ASSERT_TRUE(start_comfyui(config_for(up.base_url() + "/")));
  EXPECT_EQ(test::read_all(log_file()), "earlier log\n");
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST(ComfyuiServer, StartWithoutAnyInterpreterFails) {
  install_main_py();
  test::TempDir empty_bin;
  PathOverride path(empty_bin.path().string());
  auto started = start_comfyui(config_for(closed_url()));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "python3 not found on PATH");
  EXPECT_FALSE(std::filesystem::exists(log_file()));
}

TEST(ComfyuiServer, StartSpawnsTheInterpreterOnMainPyWithThePortLogAndPidFile) {
  ServerReaper reaper;
  install_main_py();
  test::write_all(log_file(), "a log of an earlier run that is much longer than the new one\n");
  write_script(install_dir() / "venv/bin/python",
               "printf '%s\\n' \"$@\" > \"$HOME/args.tmp\"; pwd >> \"$HOME/args.tmp\"; mv \"$HOME/args.tmp\" \"$HOME/args\"\n"
               "echo to-stdout; echo to-stderr >&2\n"
               "exec sleep 30\n");
  const int port = free_port();
  ASSERT_TRUE(start_comfyui(config_for("http://127.0.0.1:" + std::to_string(port) + "/")));

  ASSERT_TRUE(wait_for([] { return std::filesystem::exists(test::home() / "args"); }));
  EXPECT_EQ(test::read_all(test::home() / "args"),
            (install_dir() / "main.py").string() + "\n--port\n" + std::to_string(port) + "\n" + install_dir().string() + "\n");
  ASSERT_TRUE(wait_for([] { return test::read_all(log_file()) == "to-stdout\nto-stderr\n"; }))
      << test::read_all(log_file());

  // The pid file holds the digits of the started process and nothing else.
  std::string pid_text = test::read_all(pid_file());
  ASSERT_FALSE(pid_text.empty());
  EXPECT_EQ(pid_text.find_first_not_of("0123456789"), std::string::npos) << pid_text;
  const pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  EXPECT_EQ(::kill(pid, 0), 0);  // still running: start does not wait for it

  auto stopped = stop_comfyui();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "Stopped ComfyUI (pid " + pid_text + ").");
  EXPECT_TRUE(wait_for([&] { return gone(pid); }));  // ended, and reaped by Tolm
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST(ComfyuiServer, InterpreterIsTheVenvPythonElsePython3ElsePython) {
  struct Case {
    bool venv, python3, python;
    std::string expected;  // the name the chosen interpreter was started under, relative to HOME
  };
  const Case cases[] = {
      {true, true, true, ".tolm/comfyui/venv/bin/python"},
      {false, true, true, "bin/python3"},
      {false, false, true, "bin/python"},
  };
  // Only shell built-ins: PATH holds nothing else.
  const std::string record = "echo \"$0\" > \"$HOME/which\"\n";
  for (const auto& c : cases) {
    std::filesystem::remove_all(test::home() / "bin");
    std::filesystem::remove_all(install_dir());
    std::filesystem::remove(test::home() / "which");
    install_main_py();
    std::filesystem::create_directories(test::home() / "bin");
    if (c.venv) write_script(install_dir() / "venv/bin/python", record);
    if (c.python3) write_script(test::home() / "bin/python3", record);
    if (c.python) write_script(test::home() / "bin/python", record);
    PathOverride path((test::home() / "bin").string());
    ASSERT_TRUE(start_comfyui(config_for(closed_url())));
    ASSERT_TRUE(wait_for([] {
      std::error_code ec;
      return std::filesystem::exists(test::home() / "which", ec) && test::read_all(test::home() / "which").ends_with("\n");
    })) << c.expected;
    EXPECT_EQ(test::read_all(test::home() / "which"), (test::home() / c.expected).string() + "\n");
    // The script ends by itself; Tolm reaps it and forgets its pid file.
    EXPECT_TRUE(wait_for([] { return ServerReaper::read_pid() < 0; })) << c.expected;
  }
}

TEST(ComfyuiServer, LogFileThatCannotBeOpenedFailsTheStart) {
  install_main_py();
  std::filesystem::create_directories(log_file());  // a folder where the log should go
  write_script(install_dir() / "venv/bin/python", "exit 0\n");
  auto started = start_comfyui(config_for(closed_url()));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "log file: Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST(ComfyuiServer, StopWithoutPidFileSaysNothingRuns) {
  auto stopped = stop_comfyui();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "No managed ComfyUI is running.");
}

TEST(ComfyuiServer, StopOfAProcessThatIsGoneSignalsNothingAndForgetsIt) {
  // The pid of a process that has already ended and been reaped, and one beyond any pid.
  auto ended = spawn_child(ChildSpec{.argv = {"true"}, .input = ChildInput::null});
  ASSERT_TRUE(ended);
  const pid_t ended_pid = ended->process.pid();
  ended->process.wait();
  for (pid_t pid : {ended_pid, pid_t{4194304}}) {
    std::filesystem::create_directories(pid_file().parent_path());
    test::write_all(pid_file(), std::to_string(pid) + "\n");
    auto stopped = stop_comfyui();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "No managed ComfyUI is running: process " + std::to_string(pid) +
                                   " is not this install's ComfyUI. Nothing was stopped; the pid file was removed.");
    EXPECT_FALSE(std::filesystem::exists(pid_file()));
  }
}

// The file the installer writes last decides; a main.py alone is an unfinished install.
TEST(ComfyuiServer, OnlyAFinishedInstallCounts) {
  std::filesystem::create_directories(install_dir());
  test::write_all(install_dir() / "main.py", "");
  EXPECT_FALSE(comfyui_installed());
  auto started = start_comfyui(config_for(closed_url()));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kNotInstalled);
  test::write_all(comfyui_install_marker(), "complete\n");
  EXPECT_TRUE(comfyui_installed());
}

TEST(ComfyuiServer, EnsureSucceedsAtOnceWhenAServerAnswersInstalledOrNot) {
  FakeComfyui up;
  ASSERT_TRUE(ensure_comfyui_running(config_for(up.base_url())));
  EXPECT_EQ(up.requests_to("GET", "/system_stats").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST(ComfyuiServer, EnsureWithoutInstallAsksForTheInstallAndStartsNothing) {
  const std::string url = closed_url();
  auto ensured = ensure_comfyui_running(config_for(url + "/"));
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(),
            "ComfyUI is not installed. To enable image generation, ask the user if they want to install it (~2GB "
            "download, 5-15 min), then call the `install_comfy` tool. After install, call `download_image_model` with "
            "a key like `comfyui:sdxl-base` or `comfyui:flux1-schnell`. ComfyUI URL is " +
                url + ".");
  EXPECT_FALSE(std::filesystem::exists(log_file()));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}

TEST(ComfyuiServer, EnsurePassesOnTheStartsFailure) {
  install_main_py();
  test::TempDir empty_bin;
  PathOverride path(empty_bin.path().string());
  auto ensured = ensure_comfyui_running(config_for(closed_url()));
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(), "python3 not found on PATH");
}

TEST(ComfyuiServer, EnsureStartsTheManagedServerAndWaitsUntilItAnswers) {
  ServerReaper reaper;
  install_main_py();
  // The stand-in interpreter waits a moment, then serves the fake on the port it was given.
  write_script(install_dir() / "venv/bin/python",
               "echo spawned >> \"$HOME/spawned\"\nsleep 0.3\nexec '" + fake_program() + "' --port \"$3\"\n");
  const AppConfig config = config_for("http://127.0.0.1:" + std::to_string(free_port()));
  auto ensured = ensure_comfyui_running(config, ComfyuiReadiness{.interval = 50ms, .limit = 20s});
  ASSERT_TRUE(ensured) << ensured.error() << "\nlog: " << test::read_all(log_file());
  EXPECT_TRUE(ping_comfyui(comfyui_url_for(config)));

  // Once it answers, neither start nor ensure spawns a second one.
  ASSERT_TRUE(start_comfyui(config));
  ASSERT_TRUE(ensure_comfyui_running(config));
  EXPECT_EQ(test::read_all(test::home() / "spawned"), "spawned\n");

  const pid_t pid = ServerReaper::read_pid();
  ASSERT_TRUE(stop_comfyui());
  EXPECT_TRUE(wait_for([&] { return gone(pid); }));
  EXPECT_TRUE(wait_for([&] { return !ping_comfyui(comfyui_url_for(config)); }));
}

TEST(ComfyuiServer, EnsureGivesUpWhenTheStartedServerNeverAnswers) {
  ServerReaper reaper;
  install_main_py();
  write_script(install_dir() / "venv/bin/python", "exec sleep 30\n");
  // Something at the URL that answers the probe with an error status, so every probe is seen.
  FakeComfyui unready(json{{"system_stats", {{"status", 503}}}});
  auto ensured = ensure_comfyui_running(config_for(unready.base_url()), ComfyuiReadiness{.interval = 100ms, .limit = 1s});
  ASSERT_FALSE(ensured);
  EXPECT_EQ(ensured.error(), "ComfyUI was launched but didn't become ready at " + unready.base_url() +
                                 " within 1s. See ~/.tolm/comfyui.log");
  // The first probe before the start, one before the start's spawn, then one every interval.
  auto probes = unready.requests_to("GET", "/system_stats").size();
  EXPECT_GE(probes, 3u);
  EXPECT_LE(probes, 13u);
  EXPECT_GT(ServerReaper::read_pid(), 0);
}

// Stop trusts the pid file only for a process whose program is this install's interpreter and whose
// script argument is this install's main.py, whoever started it (another Tolm, tolm-invoke).
TEST(ComfyuiServer, StopEndsOnlyThisInstallsInterpreterRunningItsMainPy) {
  const std::filesystem::path system_python = "/usr/bin/python3";
  ASSERT_TRUE(std::filesystem::exists(system_python));
  install_main_py();
  test::write_all(install_dir() / "main.py", "import time\ntime.sleep(60)\n");
  std::filesystem::create_directories(install_dir() / "venv/bin");
  std::filesystem::create_symlink(system_python, install_dir() / "venv/bin/python");
  const std::string python = (install_dir() / "venv/bin/python").string();
  const std::string main_py = (install_dir() / "main.py").string();

  // The program's own pid goes into the pid file, as a start writes it (the handle names its keeper).
  pid_t program = -1;
  // Their output goes nowhere: a pipe nobody reads would end `tail` with SIGPIPE once it is closed.
  UniqueFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  auto start = [&](std::vector<std::string> argv) {
    auto child = spawn_child(ChildSpec{.argv = std::move(argv),
                                       .input = ChildInput::null,
                                       .stdout_fd = null_out.get(),
                                       .stderr_fd = null_out.get()});
    EXPECT_TRUE(child) << child.error();
    if (!child) return ChildHandle();
    const pid_t pid = program = child->program_pid;
    // Running its own program, not ours any more.
    EXPECT_TRUE(test::wait_until([&] {
      auto cmdline = read_file_bytes("/proc/" + std::to_string(pid) + "/cmdline");
      return cmdline && cmdline->find(main_py) != std::string::npos;
    }));
    test::write_all(pid_file(), std::to_string(pid));
    return std::move(child->process);
  };
  const std::vector<std::vector<std::string>> strangers = {
      {"tail", "-f", main_py},                                       // another program reading it
      {python, "-c", "import time; time.sleep(60)", main_py},        // our interpreter, another script
  };
  for (const auto& argv : strangers) {
    ChildHandle stranger = start(argv);
    auto stopped = stop_comfyui();
    ASSERT_FALSE(stopped) << argv[0];
    EXPECT_EQ(stopped.error(), "No managed ComfyUI is running: process " + std::to_string(program) +
                                   " is not this install's ComfyUI. Nothing was stopped; the pid file was removed.");
    EXPECT_EQ(::kill(program, 0), 0) << argv[0];
    stranger.kill_group();
    stranger.wait();
  }

  ChildHandle ours = start({python, main_py, "--port", "1"});
  auto stopped = stop_comfyui();
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "Stopped ComfyUI (pid " + std::to_string(program) + ").");  // it had ended by then
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
  const int status = ours.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A server that ignores SIGTERM gets SIGKILL after the grace time, and the answer says so.
TEST(ComfyuiServer, StopKillsAServerThatOutlastsTheGraceTime) {
  ServerReaper reaper;
  install_main_py();
  write_script(install_dir() / "venv/bin/python", "trap '' TERM\n: > \"$HOME/ready\"\nexec sleep 60\n");
  ASSERT_TRUE(start_comfyui(config_for(closed_url())));
  ASSERT_TRUE(test::wait_until([] { return std::filesystem::exists(test::home() / "ready"); }));
  const pid_t pid = ServerReaper::read_pid();
  auto stopped = stop_comfyui(ComfyuiStopTiming{.grace = 200ms});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(*stopped, "Stopped ComfyUI (pid " + std::to_string(pid) +
                          "): it did not end within 0.2s of SIGTERM and was killed.");
  EXPECT_TRUE(test::wait_until([&] { return gone(pid); }));
  EXPECT_FALSE(std::filesystem::exists(pid_file()));
}
