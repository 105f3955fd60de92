#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <thread>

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
  ChildSpec spec{.argv = {"true"}, .cwd = "/no/such/folder"};
  auto r = run_child(spec);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  auto missing = run_child(ChildSpec{.argv = {"tolm-no-such-program"}});
  ASSERT_FALSE(missing);
}

TEST(ChildProcess, SignalIsReported) {
  auto r = run_child(sh("kill -TERM $$"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->exit_code);
  EXPECT_EQ(r->signal, SIGTERM);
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

// Run in a program of its own by the test below: starts a child, notes its pid and dies without any
// clean-up. Skipped in an ordinary run.
TEST(OwnedChildren, DiesLeavingAChild) {
  const char* note = std::getenv("TOLM_TEST_ORPHAN_NOTE");
  if (!note) GTEST_SKIP() << "run by ParentDeathEndsTheChild";
  auto child = spawn_child(ChildSpec{.argv = {"sleep", "300"}, .input = ChildInput::null});
  if (!child) std::_Exit(2);
  test::write_all(std::string(note) + ".tmp", std::to_string(child->process.pid()));
  std::filesystem::rename(std::string(note) + ".tmp", note);
  ::raise(SIGKILL);
}

// The backstop for an exit that runs nothing of ours (a crash, SIGKILL): the child gets SIGKILL too.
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
  pid_t orphan = std::stoi(test::read_all(note));
  EXPECT_TRUE(wait_until([&] { return !running(orphan); }));
}
