// The real tolm-desktop window keeps the page's local storage from one run to the next.
#include <gtest/gtest.h>

#include <thread>

#include "e2e.hpp"
#include "interface_window.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;

TEST(WindowRestart, KeepsLocalStorage) {
  auto desktop = Desktop::start(tolm::test::home());
  ASSERT_TRUE(desktop) << desktop.error();
  desktop->env["TOLM_AUTOMATION"] = "1";
  auto driver = WebDriver::start(desktop->env);
  ASSERT_TRUE(driver) << driver.error();
  {
    // The first run goes through a launcher that notes when the program has ended: the storage is on
    // disk by then, and the second run must not start before (a busy machine takes seconds to quit).
    auto exit_file = tolm::test::home() / "first-run-exit";
    auto session = Session::create(*driver, write_launcher(tolm::test::home(), exit_file));
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(session->wait_for("return typeof window.__TOLM__ === 'object'", 60s));
    ASSERT_TRUE(session->execute("localStorage.setItem('tolm:theme', 'light'); return true;"));
    // WebKit's storage process writes the value a moment later; a quit before that loses it (the
    // program ends without waiting on WebKit), which is not what this test is about.
    const auto store = tolm::test::home() / ".local/share/tolm/localstorage/tolm_localhost_0.localstorage";
    const std::string light_utf16("l\0i\0g\0h\0t\0", 10);
    ASSERT_TRUE(tolm::test::wait_until(
        [&] {
          return (tolm::test::read_all(store) + tolm::test::read_all(store.string() + "-wal")).find(light_utf16) !=
                 std::string::npos;
        },
        60s))
        << "the value did not reach " << store;
    ASSERT_TRUE(desktop->hook("menu quit"));
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(exit_file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(exit_file)) << "the first run did not end";
    EXPECT_EQ(tolm::test::read_all(exit_file), "0\n");
  }
  auto session = Session::create(*driver, desktop_program());
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(session->wait_for("return typeof window.__TOLM__ === 'object'", 60s));
  auto value = session->execute("return localStorage.getItem('tolm:theme');");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, "light");
}

