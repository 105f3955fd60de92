/*
 * Checks who owns and reaps a process held by ChildHandle, using real sh and sleep children. start
 * spawns one and gives up its handle, the test wraps the pid again, and reaped and owned then look
 * from outside at the process and its group. reaped belongs after the handle is done, since it
 * would itself collect an exited child.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include "test_support.hpp"
#include "tolm/base/child_handle.hpp"
#include "tolm/base/owned_children.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
using namespace std::chrono_literals;

namespace {

// release() takes the pid out of the spawning handle, which would otherwise end the child on
// return. A failed spawn gives -1.
pid_t start(std::vector<std::string> argv) {
  auto child = spawn_child(ChildSpec{.argv = std::move(argv), .input = ChildInput::null});
  EXPECT_TRUE(child) << child.error();
  return child ? child->process.release() : -1;
}

// Someone reaped the pid already: it is no child of ours any more.
bool reaped(pid_t pid) {
  // WNOHANG answers 0 for a running child and the pid for one it collects just now; only -1 with
  // ECHILD means that it was collected before.
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

bool owned(pid_t pid) {
  auto groups = owned_child_groups();
  return std::find(groups.begin(), groups.end(), pid) != groups.end();
}

}  // namespace

TEST(ChildHandle, WaitReapsOnceAndReleasesTheGroup) {
  pid_t pid = start({"sh", "-c", "exit 7"});
  ChildHandle child(pid);
  ASSERT_TRUE(child);
  int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_FALSE(child);
  EXPECT_TRUE(reaped(pid));
  // Polled, so the group need not leave the list at the very moment wait returns.
  EXPECT_TRUE(test::wait_until([&] { return !owned(pid); }));
  EXPECT_EQ(child.wait(), 0);  // nothing left to wait for
}

TEST(ChildHandle, TryWaitAnswersNothingWhileItRunsThenTheStatus) {
  pid_t pid = start({"sh", "-c", "exit 3"});
  ChildHandle child(pid);
  std::optional<int> status;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!status && std::chrono::steady_clock::now() < deadline) {
    auto look = child.try_wait();
    ASSERT_TRUE(look) << look.error();
    // Two layers: the Result fails when the wait itself fails, and an empty optional inside it
    // means still running.
    status = *look;
    if (!status) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_TRUE(reaped(pid));
  auto again = child.try_wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No child processes (os error 10)");

  ChildHandle sleeper(start({"sleep", "300"}));
  auto look = sleeper.try_wait();
  ASSERT_TRUE(look) << look.error();
  EXPECT_FALSE(*look);
}

// Destruction ends a child still running and reaps it; a moved-from handle owns nothing and ends nothing.
TEST(ChildHandle, DestructionEndsAndReapsWhatItStillOwns) {
  pid_t pid = start({"sleep", "300"});
  {
    ChildHandle first(pid);
    ChildHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.pid(), pid);
    ChildHandle third;
    third = std::move(second);
    EXPECT_EQ(::kill(pid, 0), 0) << "a moved-from handle ended the child";
    EXPECT_EQ(third.pid(), pid);
  }
  EXPECT_TRUE(reaped(pid));
  EXPECT_TRUE(test::wait_until([&] { return !owned(pid); }));

  // A released child is the caller's to reap.
  pid_t kept = start({"sleep", "300"});
  {
    ChildHandle child(kept);
    EXPECT_EQ(child.release(), kept);
  }
  // The released child outlives its handle, so the test kills its whole group through the negative
  // pid and reaps it itself.
  EXPECT_EQ(::kill(kept, 0), 0);
  ::kill(-kept, SIGKILL);
  int status = 0;
  EXPECT_EQ(::waitpid(kept, &status, 0), kept);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
