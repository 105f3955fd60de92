#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "test_support.hpp"
#include "tolm/base/owned_children.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
using test::wait_until;
using namespace std::chrono_literals;

namespace {
ChildSpec sh(const std::string& line) { return ChildSpec{.argv = {"sh", "-c", line}}; }
}  // namespace

TEST(ChildProcess, CapturesBothStreamsAndStatus) {
  auto r = run_child(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.text(), "out");
  EXPECT_EQ(r->err.text(), "err");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
}

TEST(ChildProcess, EnvironmentAndWorkingFolder) {
  test::TempDir dir;
  ChildSpec spec = sh("printf '%s %s' \"$TOLM_X\" \"$(pwd)\"");
  spec.cwd = dir.path();
  spec.extra_env = {{"TOLM_X", "a b"}};
  auto r = run_child(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.text(), "a b " + dir.path().string());
}

TEST(ChildProcess, StartFailureIsTheSystemText) {
  test::TempDir dir;
  test::write_all(dir / "plain", "echo not executable\n");
  std::filesystem::create_directories(dir / "bin" / "tolm-a-folder");
  test::ScopedEnv path("PATH", (dir / "bin").string() + ":" + std::getenv("PATH"));
  struct Case {
    ChildSpec spec;
    std::string error;
  } cases[] = {
      {{.argv = {"true"}, .cwd = "/no/such/folder"}, "No such file or directory (os error 2)"},
      {{.argv = {"tolm-no-such-program"}}, "No such file or directory (os error 2)"},
      {{.argv = {(dir / "plain").string()}}, "Permission denied (os error 13)"},
      // A folder of PATH holding something of that name that cannot run: that is the reason told.
      {{.argv = {"tolm-a-folder"}}, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto r = run_child(c.spec);
    ASSERT_FALSE(r) << c.spec.argv[0];
    EXPECT_EQ(r.error(), c.error) << c.spec.argv[0];
  }
  // Later folders of PATH are still searched, and relative names are taken from the child's folder.
  test::write_all(dir / "bin" / "tolm-found", "#!/bin/sh\necho found\n");
  std::filesystem::permissions(dir / "bin" / "tolm-found", std::filesystem::perms::owner_all);
  auto found = run_child(ChildSpec{.argv = {"tolm-found"}});
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->out.text(), "found\n");
  auto relative = run_child(ChildSpec{.argv = {"./tolm-found"}, .cwd = dir / "bin"});
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->out.text(), "found\n");
}

// The child ends the way it ended under the keeper: by its own signal, or its SIGPIPE at its default
// although Tolm ignores SIGPIPE.
TEST(ChildProcess, SignalIsReported) {
  for (const char* line : {"kill -TERM $$", "yes | head -n 1 >/dev/null; kill -PIPE $$"}) {
    auto r = run_child(sh(line));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->exit_code) << line;
    EXPECT_EQ(r->signal, std::string(line).ends_with("PIPE $$") ? SIGPIPE : SIGTERM) << line;
    EXPECT_EQ(r->err.text(), "") << line;
  }
}

// A signal sent to the started process (the keeper) reaches the child, which may handle it.
TEST(ChildProcess, SignalsToTheProcessReachTheChild) {
  auto child = spawn_child(sh("trap 'echo got TERM; exit 5' TERM; echo ready; while :; do sleep 0.05; done"));
  ASSERT_TRUE(child) << child.error();
  char line[6] = {};
  ASSERT_EQ(::read(child->stdout_fd.get(), line, 6), 6);
  ASSERT_EQ(std::string(line, 6), "ready\n");
  ASSERT_EQ(::kill(child->process.pid(), SIGTERM), 0);
  auto r = wait_child(std::move(*child), RunLimits{.timeout = 60s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 5);
  EXPECT_EQ(r->out.text(), "got TERM\n");
}

// Input through the pipe, output back: the keeper holds neither stream open behind the child.
TEST(ChildProcess, PipesPassThrough) {
  ChildSpec spec = sh("while read line; do echo \"<$line>\"; done; echo end");
  spec.input = ChildInput::pipe;
  auto child = spawn_child(spec);
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(::write(child->stdin_fd.get(), "a\nb\n", 4), 4);
  auto r = wait_child(std::move(*child), RunLimits{.timeout = 60s});  // closes the input first
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.text(), "<a>\n<b>\nend\n");
  EXPECT_EQ(r->exit_code, 0);
}

// A pipeline with a background grandchild that holds the pipes must not outlive the deadline.
TEST(ChildProcess, DeadlineKillsTheWholeGroup) {
  test::TempDir dir;
  auto marker = dir / "pid";
  auto start = std::chrono::steady_clock::now();
  auto r = run_child(sh("sleep 30 & echo $! > '" + marker.string() + "'; echo started; sleep 30 | cat"),
                     RunLimits{.timeout = 300ms});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_EQ(r->out.text(), "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  pid_t grandchild = std::stoi(test::read_all(marker));
  // Killed with its group; an orphan may linger as a zombie where nothing reaps it, which counts as gone.
  auto running = [&] {
    std::string stat = test::read_all("/proc/" + std::to_string(grandchild) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  };
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = !running();
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone);
}

// A finished command that left a background job holding its output returns without waiting for the job.
TEST(ChildProcess, BackgroundJobDoesNotHoldTheCall) {
  auto start = std::chrono::steady_clock::now();
  auto r = run_child(sh("sleep 5 & echo done"), RunLimits{.timeout = 20s});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out.text(), "done\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// With its outputs closed early the child is still waited for: its status, with no limit or a far one.
TEST(ChildProcess, AChildThatClosesItsOutputsIsWaitedFor) {
  using Limit = std::optional<std::chrono::milliseconds>;
  for (Limit limit : {Limit{}, Limit{24h * 365 * 20}}) {
    auto r = run_child(sh("printf early; exec >&- 2>&-; sleep 0.3; exit 4"), RunLimits{.timeout = limit});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out.text(), "early");
    EXPECT_EQ(r->exit_code, 4);
    EXPECT_FALSE(r->timed_out);
  }
}

TEST(ChildProcess, FloodIsKeptBounded) {
  auto r = run_child(sh("yes line | head -n 200000; echo last"), RunLimits{.max_capture = 4096});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->out.truncated());
  EXPECT_LE(r->out.head.size() + r->out.tail.size(), 4096u);
  EXPECT_TRUE(r->out.head.starts_with("line\nline\n"));
  EXPECT_TRUE(r->out.tail.ends_with("line\nlast\n"));
  std::size_t kept_newlines = 0;
  for (char c : r->out.head + r->out.tail) kept_newlines += c == '\n';
  EXPECT_EQ(kept_newlines + r->out.dropped_newlines, 200001u);
}

namespace {

bool owned(pid_t group) {
  auto groups = owned_child_groups();
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Running: neither gone nor a zombie.
bool running(pid_t pid) {
  std::string stat = test::read_all("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

// A child's group is owned while anything in it runs: the leader, or a job it left behind.
TEST(OwnedChildren, AGroupIsOwnedUntilNothingInItRuns) {
  test::TempDir dir;
  auto child = spawn_child(ChildSpec{.argv = {"sh", "-c", "sleep 30 & echo $! > '" + (dir / "job").string() + "'"},
                                     .input = ChildInput::null});
  ASSERT_TRUE(child) << child.error();
  const pid_t group = child->process.pid();
  EXPECT_TRUE(owned(group));
  auto outcome = wait_child(std::move(*child));
  ASSERT_TRUE(outcome);
  pid_t job = std::stoi(test::read_all(dir / "job"));
  EXPECT_TRUE(owned(group));  // the job still runs in the group
  ::kill(-group, SIGKILL);
  EXPECT_TRUE(wait_until([&] { return !running(job); }));

  // A child whose group empties with it is forgotten when it is reaped.
  auto brief = spawn_child(ChildSpec{.argv = {"true"}, .input = ChildInput::null});
  ASSERT_TRUE(brief);
  const pid_t brief_pid = brief->process.pid();
  ASSERT_TRUE(wait_child(std::move(*brief)));
  EXPECT_FALSE(owned(brief_pid));
}

// Run in a program of its own by the test below: starts a shell that has a child of its own (a command
// still running), and a shell that left a job behind and ended, notes their pids and dies without any
// clean-up. Skipped in an ordinary run.
TEST(OwnedChildren, DiesLeavingAChild) {
  const char* note = std::getenv("TOLM_TEST_ORPHAN_NOTE");
  if (!note) GTEST_SKIP() << "run by ParentDeathEndsTheChild";
  const std::string dir = std::filesystem::path(note).parent_path().string();
  auto running = spawn_child(sh("sleep 300 & echo $! > '" + dir + "/running.tmp'; mv '" + dir + "/running.tmp' '" + dir +
                                "/running'; wait"));
  auto left = spawn_child(sh("sleep 300 & echo $! > '" + dir + "/left.tmp'; mv '" + dir + "/left.tmp' '" + dir +
                             "/left'"));
  if (!running || !left) std::_Exit(2);
  // The second shell has ended (its pipes closed) and its job runs on.
  if (!wait_child(std::move(*left))) std::_Exit(3);
  auto noted = [&](const char* name) { return std::filesystem::exists(dir + "/" + name); };
  if (!wait_until([&] { return noted("running") && noted("left"); })) std::_Exit(4);
  test::write_all(std::string(note) + ".tmp", std::to_string(running->process.pid()));
  std::filesystem::rename(std::string(note) + ".tmp", note);
  ::raise(SIGKILL);
}

// The backstop for an exit that runs nothing of ours (a crash, SIGKILL): the child, what it started,
// and what an ended child left behind all go too.
TEST(OwnedChildren, ParentDeathEndsTheChild) {
  test::TempDir dir;
  auto note = dir / "child-pid";
  auto program = std::filesystem::read_symlink("/proc/self/exe");
  auto parent = run_child(ChildSpec{.argv = {program.string(), "--gtest_filter=OwnedChildren.DiesLeavingAChild"},
                                    .extra_env = {{"TOLM_TEST_ORPHAN_NOTE", note.string()}},
                                    .input = ChildInput::null},
                          RunLimits{.timeout = 60s});
  ASSERT_TRUE(parent) << parent.error();
  EXPECT_EQ(parent->signal, SIGKILL) << parent->out.text() << parent->err.text();
  ASSERT_TRUE(std::filesystem::exists(note)) << parent->out.text() << parent->err.text();
  pid_t shell = std::stoi(test::read_all(note));
  pid_t command = std::stoi(test::read_all(dir / "running"));
  pid_t job = std::stoi(test::read_all(dir / "left"));
  EXPECT_TRUE(wait_until([&] { return !running(shell) && !running(command) && !running(job); }));
}

// A keeper killed on its own (as the out-of-memory killer may) while its command runs: the run ends as
// killed, and the command and what it started end with it instead of running on unowned.
TEST(OwnedChildren, AKilledKeeperTakesItsGroupWithIt) {
  test::TempDir dir;
  auto note = [&](const std::string& name, const std::string& what) {
    return fmt::format("echo {} > '{}.tmp'; mv '{}.tmp' '{}'; ", what, (dir / name).string(), (dir / name).string(),
                       (dir / name).string());
  };
  auto r = run_child(sh("sleep 300 & " + note("job", "$!") + note("shell", "$$") + "kill -9 $PPID; wait"),
                     RunLimits{.timeout = 120s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->signal, SIGKILL);
  pid_t job = std::stoi(test::read_all(dir / "job"));
  pid_t shell = std::stoi(test::read_all(dir / "shell"));
  EXPECT_TRUE(wait_until([&] { return !running(shell) && !running(job); }));
  for (pid_t left : {job, shell})
    if (running(left)) ::kill(left, SIGKILL);
}

// A child started from a thread that ends lives on: only the program's end ends it.
TEST(OwnedChildren, AChildOutlivesTheThreadThatStartedIt) {
  std::optional<SpawnedChild> child;
  pid_t starter = 0;
  std::thread([&] {
    starter = static_cast<pid_t>(::gettid());
    ChildSpec spec = sh("read line; echo \"$line\"");
    spec.input = ChildInput::pipe;
    auto started = spawn_child(spec);
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  const std::string keeper = "/proc/" + std::to_string(child->process.pid()) + "/status";
  // The thread is gone, and the keeper has taken the signal its end sent.
  auto settled = [&] {
    if (std::filesystem::exists("/proc/self/task/" + std::to_string(starter))) return false;
    std::string status = test::read_all(keeper);
    return status.find("\nShdPnd:\t0000000000000000\n") != std::string::npos &&
           status.find("\nSigPnd:\t0000000000000000\n") != std::string::npos;
  };
  ASSERT_TRUE(wait_until(settled)) << test::read_all(keeper);
  ASSERT_EQ(::write(child->stdin_fd.get(), "alive\n", 6), 6);
  auto r = wait_child(std::move(*child), RunLimits{.timeout = 60s});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out.text(), "alive\n");
  EXPECT_EQ(r->exit_code, 0);
}
