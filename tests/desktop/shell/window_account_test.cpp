// The sign-in road in the real window: the interface, tolm-desktop, a real Better Auth server and a
// real gnome-keyring, from a first start to sign-out; then the theme kept across a restart.
#include <gtest/gtest.h>

#include "interface_window.hpp"

using namespace tolm;
using namespace tolm::e2e;

namespace {

struct WindowRun {
  tolm::test::TempDir dir;
  std::optional<Desktop> desktop;
  std::optional<WebDriver> driver;
  std::optional<InterfaceWindow> window;
};

// A fresh HOME, display, session bus with a keyring, and the account service the program signs in to.
void start(WindowRun& run, const std::string& auth_endpoint) {
  auto desktop = Desktop::start(run.dir.path());
  ASSERT_TRUE(desktop) << desktop.error();
  run.desktop.emplace(std::move(*desktop));
  ASSERT_TRUE(run.desktop->start_keyring());
  run.desktop->env["TOLM_AUTOMATION"] = "1";
  run.desktop->env["TOLM_AUTH_ENDPOINT"] = auth_endpoint;
  // Nothing listens there: the model lists stay empty at once.
  const std::string nobody = "http://127.0.0.1:" + std::to_string(free_port());
  run.desktop->env["OLLAMA_HOST"] = nobody;
  run.desktop->env["OLLAMA_BASE_URL"] = nobody;
  auto driver = WebDriver::start(run.desktop->env);
  ASSERT_TRUE(driver) << driver.error();
  run.driver.emplace(std::move(*driver));
  run.window.emplace(*run.desktop, *run.driver, desktop_program());
}

}  // namespace

TEST(WindowAccount, SignUpRestartSignOutAndUseWithoutAccount) {
  auto server = AccountServer::start();
  ASSERT_TRUE(server) << server.error();
  WindowRun run;
  ASSERT_NO_FATAL_FAILURE(start(run, server->base()));
  InterfaceWindow& w = *run.window;

  // A first start meets the sign-in screen.
  ASSERT_OK(w.open());
  EXPECT_TRUE(w.on_sign_in_screen());
  EXPECT_FALSE(w.on_main_view());

  // Sign-up against the real account service reaches the main view with the new name.
  ASSERT_OK(w.click_text("button", "Sign Up"));
  ASSERT_OK(w.wait("return document.body.textContent.includes('Create your account');"));
  ASSERT_OK(w.type("#auth-first-name", "Ada"));
  ASSERT_OK(w.type("#auth-last-name", "Lovelace"));
  ASSERT_OK(w.type("#auth-email", "ada@example.org"));
  ASSERT_OK(w.type("#auth-password", "correct horse 42"));
  ASSERT_OK(w.click_text("button[type=submit]", "Create Account"));
  ASSERT_OK(w.wait("return !!document.querySelector('[aria-label=\"User menu\"]');"))
      << w.session().execute("return document.body.textContent;").value_or(json()).dump();
  EXPECT_FALSE(w.on_sign_in_screen());
  ASSERT_OK(w.wait("return document.querySelector('[aria-label=\"User menu\"]').textContent.includes('Ada');"));

  // A restart goes straight to the main view.
  w.quit();
  ASSERT_OK(w.open());
  EXPECT_TRUE(w.on_main_view());
  EXPECT_FALSE(w.on_sign_in_screen());

  // Sign-out returns to the sign-in screen with the remembered e-mail and password filled in.
  ASSERT_OK(w.click("button[aria-label=\"User menu\"]"));
  ASSERT_OK(w.click_text("[role=menuitem]", "Sign out"));
  ASSERT_OK(w.wait("return !!document.querySelector('#auth-email');"));
  ASSERT_OK(w.wait("return document.querySelector('#auth-password').value !== '';"));
  EXPECT_EQ(w.value_of("#auth-email"), "ada@example.org");
  EXPECT_EQ(w.value_of("#auth-password"), "correct horse 42");
  // The password lives in the keyring only, not in any file of Tolm's.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir.path() / ".tolm")) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(tolm::test::read_all(entry.path()).find("correct horse 42"), std::string::npos) << entry.path();
    }
  }

  // "Use without account" reaches the main view.
  ASSERT_OK(w.click_text("button", "Use without account"));
  ASSERT_OK(w.wait("return !!document.querySelector('[aria-label=\"User menu\"]');"));
  EXPECT_FALSE(w.on_sign_in_screen());
  w.quit();
}

TEST(WindowAccount, TheChosenThemeSurvivesARestart) {
  WindowRun run;
  ASSERT_NO_FATAL_FAILURE(start(run, "http://127.0.0.1:9"));
  InterfaceWindow& w = *run.window;
  ASSERT_OK(w.open());
  ASSERT_OK(w.click_text("button", "Use without account"));
  ASSERT_OK(w.wait("return document.documentElement.getAttribute('data-theme') === 'dark';"));
  const std::string kSurface = "return getComputedStyle(document.documentElement).getPropertyValue('--surface');";
  auto dark = w.session().execute(kSurface);
  ASSERT_TRUE(dark);
  ASSERT_OK(w.click("button[aria-label=\"User menu\"]"));
  ASSERT_OK(w.click_text("[role=menuitem]", "Switch to light"));
  ASSERT_OK(w.wait("return document.documentElement.getAttribute('data-theme') === 'light';"));
  // The page's colours follow the theme.
  auto light = w.session().execute(kSurface);
  ASSERT_TRUE(light);
  EXPECT_NE(*dark, *light);
  w.quit();

  ASSERT_OK(w.open());
  ASSERT_OK(w.wait("return document.documentElement.getAttribute('data-theme') === 'light';"));
  EXPECT_EQ(w.session().execute("return document.documentElement.classList.contains('theme-light');").value_or(false),
            true);
  EXPECT_EQ(w.session().execute(kSurface).value_or(json()), *light);
  w.quit();
}
