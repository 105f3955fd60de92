// A command asks for a save destination from its worker: the dialog opens on the main thread and the
// worker gets the user's answer. Asked for on the main thread itself, the wait is refused.
#include <gtest/gtest.h>

#include <thread>

#include "e2e.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;

TEST(WindowSaveDialog, HandsTheUsersChoiceToTheWaitingWorker) {
  auto desktop = Desktop::start(tolm::test::home());
  ASSERT_TRUE(desktop) << desktop.error();
  auto child = Child::start({desktop_program().string()}, desktop->env, true);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(desktop->wait_for_hooks(60s));
  ASSERT_TRUE(desktop->hook("ask on main"));
  EXPECT_EQ(child->read_line(60s),
            "on main: the save dialog waits on the window's main thread and cannot be asked for from it | "
            "the clipboard waits on the window's main thread and cannot be asked for from it");
  auto target = tolm::test::home() / "photo-copy.png";
  struct Case {
    std::string close, answer;
  };
  const Case cases[] = {
      {"dialog cancel", "saved null"},
      {"dialog accept " + target.string(), "saved " + dump_compact(json(target.string()))},
      // The dialog proposes the name it was given.
      {"dialog accept " + tolm::test::home().string() + "/",
       "saved " + dump_compact(json((tolm::test::home() / "photo.png").string()))},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(desktop->hook("save photo.png"));
    ASSERT_TRUE(desktop->hook(c.close));  // answered once the dialog is open
    EXPECT_EQ(child->read_line(60s), c.answer) << c.close;
  }
  ASSERT_TRUE(desktop->hook("menu quit"));
  EXPECT_EQ(child->wait(60s), 0);
}
