// tolm-invoke as a program: exit codes, where answers, errors and events go.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "fake_ollama.hpp"
#include "keyboard_snapshot.hpp"
#include "test_support.hpp"
#include "tolm/base/json.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/platform/synthetic_input.hpp"
#include "x_test_window.hpp"
#include "xvfb_server.hpp"

// X last: its macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

struct Run {
  int code;
  std::string out, err;
};

Run invoke(const std::string& args) {
  auto dir = tolm::test::home();
  auto out = dir / "out", err = dir / "err";
  std::string command = (tolm::test::binary_dir() / "desktop" / "tolm-invoke").string() + " " + args + " >" +
                        out.string() + " 2>" + err.string();
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, tolm::test::read_all(out), tolm::test::read_all(err)};
}

}  // namespace

TEST(TolmInvoke, ReportsRefusalsOnStandardErrorWithExitCodeOne) {
  struct Case {
    std::string args;
    int code;
    std::string err;
  };
  const Case cases[] = {
      {"nope", 1, "Command nope not found\n"},
      {"'get_config '", 1, "Command get_config  not found\n"},
      {"set_active_model '{}'", 1,
       "invalid args `model` for command `set_active_model`: command set_active_model missing required key model\n"},
      {"list_transcripts '{\"limit\":-1}'", 1,
       "invalid args `limit` for command `list_transcripts`: invalid value: integer `-1`, expected a non-negative "
       "integer\n"},
      {"", 2, "usage: tolm-invoke NAME [JSON]\n"},
      {"a b c", 2, "usage: tolm-invoke NAME [JSON]\n"},
  };
  for (const auto& c : cases) {
    auto run = invoke(c.args);
    EXPECT_EQ(run.code, c.code) << c.args;
    EXPECT_EQ(run.out, "") << c.args;
    EXPECT_EQ(run.err, c.err) << c.args;
  }
}

namespace {

// Running: neither gone nor a zombie waiting for its reaper.
bool running(pid_t pid) {
  std::string stat = tolm::test::read_all("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

// The servers a run started (configured ones at its start, an added one) end with it.
TEST(TolmInvoke, LeavesNoServerRunningWhenItExits) {
  auto home = tolm::test::home();
  auto configured_log = home / "mcp-configured.jsonl", added_log = home / "mcp-added.jsonl";
  std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::string server = (tolm::test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string();
  tolm::json config = {
      {"mcp_servers",
       {{"fake", {{"command", python}, {"args", {server, configured_log.string()}}, {"auto_connect", true}}}}}};
  tolm::test::write_all(home / ".tolm/config.json", config.dump());
  // The add waits for its server; the configured one, started in the background, may be anywhere.
  tolm::json add = {{"input", {{"name", "added"}, {"command", python}, {"args", {server, added_log.string()}}}}};
  auto run = invoke("add_mcp_server '" + add.dump() + "'");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "null\n");
  std::vector<pid_t> pids;
  for (const auto& log : {configured_log, added_log}) {
    std::istringstream lines(tolm::test::read_all(log));
    for (std::string line; std::getline(lines, line);)
      if (auto m = tolm::json::parse(line, nullptr, false); m.is_object() && m.contains("pid")) pids.push_back(m["pid"]);
  }
  ASSERT_FALSE(pids.empty());
  // Killed as tolm-invoke ended; an orphan is reaped by init soon after.
  EXPECT_TRUE(tolm::test::wait_until([&] {
    return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return running(pid); });
  }));
}

namespace {

pid_t pid_in(const std::filesystem::path& file, std::size_t index) {
  std::istringstream words(tolm::test::read_all(file));
  pid_t pid = -1;
  for (std::size_t i = 0; i <= index; ++i) words >> pid;
  return pid;
}

}  // namespace

// However it is ended, tolm-invoke leaves nothing of what it started running: a signal it can take
// ends its children as its own end does, SIGKILL reaches them through their keepers.
TEST(TolmInvoke, LeavesNothingRunningWhenSignalled) {
  using namespace tolm;
  auto home = test::home();
  std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  std::string server = (test::source_dir() / "tests/core/mcp/fake_mcp_server.py").string();
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
    test::TempDir dir;
    const auto log = dir / "mcp-received.jsonl";
    const auto pids = dir / "pids";
    test::write_all(home / ".tolm/config.json",
                    json{{"mcp_servers",
                          {{"fake", {{"command", python}, {"args", {server, log.string()}}, {"auto_connect", true}}}}}}
                        .dump());
    ASSERT_EQ(::invoke("set_active_project '" + json{{"path", dir.path().string()}}.dump() + "'").code, 0);
    // The turn's command is still running, with a child of its own, when the signal comes.
    fakes::FakeOllama ollama;
    const std::string line = "sleep 300 & echo $$ $! > '" + pids.string() + ".tmp'; mv '" + pids.string() + ".tmp' '" +
                             pids.string() + "'; wait";
    ollama.push_tool_calls(json::array({fakes::tool_call("run_command", {{"command", line}})}));
    auto invoke = spawn_child(ChildSpec{
        .argv = {(test::binary_dir() / "desktop" / "tolm-invoke").string(), "send_message",
                 R"({"input":{"messages":[{"role":"user","content":"Run it"}]}})"},
        .extra_env = {{"HOME", home.string()}, {"OLLAMA_HOST", ollama.base_url()}},
        .input = ChildInput::null});
    ASSERT_TRUE(invoke) << invoke.error();
    // The MCP server's log counts once its first line is whole: it is written as it comes.
    ASSERT_TRUE(test::wait_until([&] {
      return std::filesystem::exists(pids) && test::read_all(log).find('\n') != std::string::npos;
    })) << strsignal(sig);
    const pid_t shell = pid_in(pids, 0), command = pid_in(pids, 1);
    std::string first = test::read_all(log);
    const pid_t mcp = json::parse(first.substr(0, first.find('\n'))).at("pid").get<pid_t>();
    ASSERT_TRUE(running(shell) && running(command) && running(mcp)) << strsignal(sig);

    ASSERT_EQ(::kill(invoke->program_pid, sig), 0);
    auto ended = wait_child(std::move(*invoke), RunLimits{.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->signal, sig) << ended->err.text();
    EXPECT_TRUE(test::wait_until([&] { return !running(shell) && !running(command) && !running(mcp); }))
        << strsignal(sig);
  }
}

// A ComfyUI server started from tolm-invoke runs on after it, as its answer says, until it is stopped.
TEST(TolmInvoke, StartsComfyuiToOutliveItself) {
  auto home = tolm::test::home();
  auto install = home / ".tolm/comfyui";
  std::filesystem::create_directories(install / "venv/bin");
  // A real interpreter running the install's main.py: only that counts as this install's server.
  tolm::test::write_all(install / "main.py", "import time\ntime.sleep(300)\n");
  tolm::test::write_all(install / ".tolm-install-complete", "");
  std::filesystem::create_symlink(std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3",
                                  install / "venv/bin/python");
  tolm::test::write_all(home / ".tolm/config.json", R"({"comfyui_url":"http://127.0.0.1:9"})");

  auto started = invoke("start_comfyui_cmd");
  ASSERT_EQ(started.code, 0) << started.err;
  EXPECT_EQ(started.out,
            "\"ComfyUI starting in background. It keeps running after this program exits; stop it with "
            "stop_comfyui_cmd.\"\n");
  const pid_t server = static_cast<pid_t>(std::stol(tolm::test::read_all(home / ".tolm/comfyui.pid")));
  EXPECT_TRUE(running(server));
  // Stopped once it runs the install's script (a start answers before the interpreter is under way).
  EXPECT_TRUE(tolm::test::wait_until([&] {
    return tolm::test::read_all("/proc/" + std::to_string(server) + "/cmdline").find("main.py") != std::string::npos;
  }));
  auto stopped = invoke("stop_comfyui_cmd");
  EXPECT_EQ(stopped.out, "\"Stopped ComfyUI (pid " + std::to_string(server) + ").\"\n") << stopped.err;
  EXPECT_TRUE(tolm::test::wait_until([&] { return !running(server); }));
}

// A typing call killed while it held a spare key leaves it listed in ~/.tolm/lent-keys; the next run
// gives it back, whatever it was started for.
TEST(TolmInvoke, GivesBackAKeyThatAKilledTypingCallLeftLent) {
  tolm::test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  auto symbols_of = [&](int code) {
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per);
    std::vector<KeySym> out(syms, syms + per);
    XFree(syms);
    return out;
  };
  int spare = 0;
  for (int code = min; code <= max && spare == 0; ++code) {
    auto syms = symbols_of(code);
    if (std::all_of(syms.begin(), syms.end(), [](KeySym s) { return s == NoSymbol; })) spare = code;
  }
  ASSERT_NE(spare, 0);
  const KeySym lent = 0x1000436;  // U+0436
  KeySym one[] = {lent};
  XChangeKeyboardMapping(d, spare, 1, one, 1);
  XSync(d, False);
  ASSERT_EQ(symbols_of(spare).front(), lent);
  const auto record = tolm::test::home() / ".tolm" / "lent-keys";
  tolm::test::write_all(record, "display " + xvfb.display() + "\nkey " + std::to_string(spare) + " " +
                                    std::to_string(lent) + "\n");

  auto run = invoke("get_config");
  EXPECT_EQ(run.code, 0) << run.err;
  auto after = symbols_of(spare);
  EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](KeySym s) { return s == NoSymbol; }));
  EXPECT_FALSE(std::filesystem::exists(record));
  XCloseDisplay(d);
}

namespace {

// The test's project active, with the desktop tools allowed.
void allow_desktop_tools_in(const std::filesystem::path& project) {
  ASSERT_EQ(::invoke("set_active_project '" + tolm::json{{"path", project.string()}}.dump() + "'").code, 0);
  ASSERT_EQ(::invoke(R"(set_config_field '{"input":{"key":"enable_desktop_tools","value":true}}')").code, 0);
}

// tolm-invoke running a turn in which the model types `text` into the focused window of the display.
tolm::Result<tolm::SpawnedChild> invoke_typing_turn(tolm::fakes::FakeOllama& ollama, const std::string& text,
                                                    const std::string& display) {
  using namespace tolm;
  ollama.push_tool_calls(json::array({fakes::tool_call("send_keys", {{"text", text}})}));
  ollama.push_text("Done.");
  return spawn_child(ChildSpec{
      .argv = {(test::binary_dir() / "desktop" / "tolm-invoke").string(), "send_message",
               R"({"input":{"messages":[{"role":"user","content":"Type it"}]}})"},
      .extra_env = {{"HOME", test::home().string()}, {"OLLAMA_HOST", ollama.base_url()}, {"DISPLAY", display}},
      .input = ChildInput::null});
}

}  // namespace

// The X server going away while send_keys waits on it is the tool's answer, not the end of the
// program: the turn goes on, and its transcript keeps the user's message and the step.
TEST(TolmInvoke, AnswersThatTheDisplayWentAwayDuringTyping) {
  using namespace tolm;
  auto home = test::home();
  tolm::test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(allow_desktop_tools_in(dir.path()));
  fakes::FakeOllama ollama;
  auto invoke = invoke_typing_turn(ollama, "\u4e09\u56fd", xvfb.display());
  ASSERT_TRUE(invoke) << invoke.error();
  // Under way: no window can confirm typed keys, so the text waits in PRIMARY for its paste.
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  const bool waiting = test::wait_until([&] { return XGetSelectionOwner(d, XA_PRIMARY) != None; });
  XCloseDisplay(d);
  ASSERT_TRUE(waiting);
  xvfb.stop();

  auto ended = wait_child(std::move(*invoke), RunLimits{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->exit_code, 0) << ended->err.text();
  std::string transcript;
  for (const auto& entry : std::filesystem::directory_iterator(home / ".tolm/transcripts"))
    transcript += test::read_all(entry.path());
  EXPECT_NE(transcript.find("Type it"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("the connection to X display " + xvfb.display() + " was lost"), std::string::npos)
      << transcript;
}

// A conversation deleted by one program while another's turn of it runs stays deleted when that turn
// ends and saves: the turn still answers, and neither the file nor its row comes back.
TEST(TolmInvoke, ADeletionByAnotherProgramWinsOverARunningTurnsSave) {
  using namespace tolm;
  auto home = test::home();
  test::TempDir dir;
  ASSERT_EQ(::invoke("set_active_project '" + json{{"path", dir.path().string()}}.dump() + "'").code, 0);
  const std::string id = "20260101_000000_abcdef";
  const auto started = dir / "started", go = dir / "go";
  fakes::FakeOllama ollama;
  ollama.push_text("One.");
  // The second turn's command holds it until the deletion is done.
  const std::string hold = "touch '" + started.string() + "'; while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done";
  ollama.push_tool_calls(json::array({fakes::tool_call("run_command", {{"command", hold}})}));
  ollama.push_text("Two.");
  auto turn = [&](const std::string& text) {
    return spawn_child(ChildSpec{
        .argv = {(test::binary_dir() / "desktop" / "tolm-invoke").string(), "send_message",
                 json{{"input", {{"messages", {{{"role", "user"}, {"content", text}}}}, {"session_id", id}}}}.dump()},
        .extra_env = {{"HOME", home.string()}, {"OLLAMA_HOST", ollama.base_url()}},
        .input = ChildInput::null});
  };
  auto first = turn("first");
  ASSERT_TRUE(first) << first.error();
  auto first_ended = wait_child(std::move(*first), RunLimits{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(first_ended && first_ended->exit_code == 0);
  ASSERT_TRUE(std::filesystem::exists(home / ".tolm/transcripts" / (id + ".jsonl")));

  auto second = turn("second");
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(started); }));
  auto deleted = ::invoke("delete_transcript '" + json{{"session_id", id}}.dump() + "'");
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "null\n");
  test::write_all(go, "");

  auto ended = wait_child(std::move(*second), RunLimits{.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_EQ(ended->exit_code, 0) << ended->err.text();
  EXPECT_NE(ended->out.text().find("Two."), std::string::npos) << ended->out.text();
  EXPECT_FALSE(std::filesystem::exists(home / ".tolm/transcripts" / (id + ".jsonl")));
  auto listed = ::invoke("list_transcripts");
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(listed.out, "[]\n");
}

// A typing call cut short by a signal the program takes stops between two keys, gives back every key
// it lent and the locks it cleared, and only then does the program end by that signal; what reached
// the window is a beginning of the text. After SIGKILL the next run puts the keyboard back.
TEST(TolmInvoke, EndedMidTypingLeavesTheKeyboardAsItWasFound) {
  using namespace tolm;
  auto home = test::home();
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(allow_desktop_tools_in(dir.path()));
  // Many characters the map lacks: keys are lent round after round, each waiting for the window.
  std::string text;
  for (char32_t c = 0x4e00; c < 0x4e00 + 20000; ++c) append_utf8(text, c);
  const auto record = home / ".tolm" / "lent-keys";

  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    test::XvfbServer xvfb;
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    ASSERT_EQ(std::system(("setxkbmap -display " + xvfb.display() + " -layout us,ru").c_str()), 0);
    test::lock_keyboard(xvfb.display(), test::kLockMask, 1);
    const test::KeyboardSnapshot before = test::keyboard_snapshot(xvfb.display());
    ASSERT_FALSE(before.keymap.empty());
    test::XTestWindow target(xvfb.display(), "Target", "Target", 0, 0, 200, 100);
    ASSERT_TRUE(target.ok()) << target.error();
    target.take_focus();

    fakes::FakeOllama ollama;
    auto invoke = invoke_typing_turn(ollama, text, xvfb.display());
    ASSERT_TRUE(invoke) << invoke.error();
    // Under way once keys are lent, and typed into the window.
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(record) && !target.typed().empty(); }))
        << strsignal(sig);
    ASSERT_EQ(::kill(invoke->program_pid, sig), 0);
    auto ended = wait_child(std::move(*invoke), RunLimits{.timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(ended->signal, sig) << ended->err.text();

    if (sig == SIGKILL) {
      EXPECT_TRUE(std::filesystem::exists(record));
      const test::KeyboardSnapshot left = test::keyboard_snapshot(xvfb.display());
      EXPECT_NE(left.keymap, before.keymap);
      EXPECT_EQ(left.locked_mods, 0u);
      EXPECT_EQ(left.locked_group, 0u);
      auto next = ::invoke("get_config");
      EXPECT_EQ(next.code, 0) << next.err;
    }
    EXPECT_EQ(test::keyboard_snapshot(xvfb.display()), before) << strsignal(sig);
    EXPECT_FALSE(std::filesystem::exists(record)) << strsignal(sig);

    // Keys arrive in order: once a mark typed now is there, all that came before it is too.
    ASSERT_TRUE(platform::type_characters(U"#", {}, xvfb.display()));
    ASSERT_TRUE(test::wait_until([&] { return target.typed().ends_with("#"); })) << strsignal(sig);
    std::string arrived = target.typed();
    arrived.pop_back();
    EXPECT_TRUE(text.starts_with(arrived)) << strsignal(sig) << ": " << arrived.size() << " bytes arrived";
    EXPECT_LT(arrived.size(), text.size()) << strsignal(sig);
  }
}
