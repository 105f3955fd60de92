#pragma once
// The real interface in the real window: a run of tolm-desktop driven through WebKitWebDriver, with
// helpers that find the interface's elements the way a user sees them (by label and text).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "e2e.hpp"
#include "test_support.hpp"

namespace tolm::e2e {

using namespace std::chrono_literals;

// Generous: a loaded two-core machine running sanitized builds is slow to start a web process.
inline constexpr std::chrono::milliseconds kStart = 120s;
inline constexpr std::chrono::milliseconds kShow = 60s;


// A launcher the driver starts instead of the program: it runs tolm-desktop and writes its exit code
// to `exit_file`, so a test sees how the program ended when the page closed it.
inline std::filesystem::path write_launcher(const std::filesystem::path& dir, const std::filesystem::path& exit_file) {
  auto launcher = dir / "tolm-desktop-launcher";
  // The code appears whole or not at all: a test waiting for the file must not read it half written.
  tolm::test::write_all(launcher, "#!/bin/sh\n\"" + desktop_program().string() + "\" \"$@\"\necho $? > \"" +
                                      exit_file.string() + ".part\" && mv \"" + exit_file.string() + ".part\" \"" +
                                      exit_file.string() + "\"\n");
  std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
  return launcher;
}

// The Better Auth server of tests/peers/account-server on a free loopback port.
class AccountServer {
 public:
  static Result<AccountServer> start() {
    auto dir = tolm::test::source_dir() / "tests/peers/account-server";
    if (!std::filesystem::exists(dir / "node_modules/better-auth")) {
      return fail("the account server's packages are missing: run scripts/install-deps");
    }
    Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
    // The server ends when its input closes: a sleeping writer keeps it open for the test's life.
    auto child = Child::start({"sh", "-c", "sleep 100000 | exec node '" + (dir / "server.mjs").string() + "' 0"}, env, true);
    if (!child) return fail(child.error());
    auto line = child->read_line(60s);
    if (!line || !line->starts_with("listening ")) return fail("the account server did not start");
    return AccountServer(std::move(*child), "http://127.0.0.1:" + line->substr(10));
  }
  const std::string& base() const { return base_; }

 private:
  AccountServer(Child child, std::string base) : child_(std::move(child)), base_(std::move(base)) {}
  Child child_;
  std::string base_;
};

// A script that marks the first visible element matching `selector` whose text holds `text` with the
// attribute data-e2e-target, and answers whether there was one.
inline std::string mark_by_text(const std::string& selector, const std::string& text) {
  return "const selector = " + dump_compact(json(selector)) + ", text = " + dump_compact(json(text)) + ";" + R"JS(
    document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
    for (const el of document.querySelectorAll(selector)) {
      if (el.getClientRects().length > 0 && el.textContent.includes(text)) {
        el.setAttribute('data-e2e-target', '');
        return true;
      }
    }
    return false;)JS";
}

// One driven run of the program.
class InterfaceWindow {
 public:
  InterfaceWindow(Desktop& desktop, WebDriver& driver, std::filesystem::path binary)
      : desktop_(desktop), driver_(driver), binary_(std::move(binary)) {}

  // Starts the program (again) and waits until the interface has left its loading state.
  Status open() {
    session_.reset();
    auto s = Session::create(driver_, binary_, kStart);
    if (!s) return fail(s.error());
    session_.emplace(std::move(*s));
    auto ready = session_->wait_for(
        "return !!(document.querySelector('#auth-email') || document.querySelector('[aria-label=\"User menu\"]'));",
        kStart);
    if (!ready) return fail("the interface did not show a screen: " + ready.error());
    return {};
  }
  // Quits through the status-bar menu and lets the driver see the program go.
  void quit() {
    (void)desktop_.hook("menu quit");
    if (session_) (void)session_->close();
    session_.reset();
  }
  Session& session() { return *session_; }

  bool on_sign_in_screen() { return truthy("return !!document.querySelector('#auth-email');"); }
  bool on_main_view() { return truthy("return !!document.querySelector('[aria-label=\"User menu\"]');"); }

  // Waits for `script` to answer something truthy.
  Status wait(const std::string& script, std::chrono::milliseconds limit = kShow) {
    auto r = session_->wait_for(script, limit);
    if (!r) return fail(r.error());
    return {};
  }
  // Clicks the first visible element matching `selector` whose text holds `text`, as the user would.
  Status click_text(const std::string& selector, const std::string& text) {
    return until_taken([&]() -> Status {
      if (auto found = session_->wait_for(mark_by_text(selector, text), kShow); !found) {
        return fail("no " + selector + " with text " + text + ": " + found.error());
      }
      return session_->click("[data-e2e-target]");
    });
  }
  Status click(const std::string& css) {
    if (auto shown = wait("return !!document.querySelector(" + dump_compact(json(css)) + ");"); !shown) {
      return fail("no " + css + ": " + shown.error());
    }
    return until_taken([&] { return session_->click(css); });
  }
  Status type(const std::string& css, const std::string& text) {
    if (auto shown = wait("return !!document.querySelector(" + dump_compact(json(css)) + ");"); !shown) {
      return fail("no " + css + ": " + shown.error());
    }
    return until_taken([&] { return session_->type(css, text); });
  }
  std::string value_of(const std::string& css) {
    auto r = session_->execute("const el = document.querySelector(arguments[0]); return el ? el.value : null;",
                               json::array({css}));
    return r && r->is_string() ? r->get<std::string>() : "";
  }
  // Calls a command from the page: "ok:<json>" or "err:<text>".
  std::string invoke(const std::string& name, const json& args) {
    auto r = session_->execute_async(
        "const done = arguments[2];"
        "window.__TOLM__.invoke(arguments[0], arguments[1])"
        "  .then((v) => done('ok:' + JSON.stringify(v)), (e) => done('err:' + e));",
        json::array({name, args}));
    return r ? r->get<std::string>() : "driver: " + r.error();
  }
  // The text of the conversation pane.
  std::string conversation_text() {
    auto r = session_->execute("const log = document.querySelector('[role=log]'); return log ? log.textContent : '';");
    return r && r->is_string() ? r->get<std::string>() : "";
  }

 private:
  // A step the driver could not carry out left the page as it was: the element was still opening (a row
  // growing from no height takes no keys), covered by something on its way out, or replaced by a render
  // between being found and being used. Such a step is tried again until it takes or the time is up.
  template <typename Step>
  Status until_taken(Step step) {
    auto deadline = std::chrono::steady_clock::now() + kShow;
    for (;;) {
      Status done = step();
      if (done || std::chrono::steady_clock::now() > deadline) return done;
      const std::string& e = done.error();
      if (!e.starts_with("element not interactable") && !e.starts_with("element click intercepted") &&
          !e.starts_with("stale element reference") && !e.starts_with("no such element")) {
        return done;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  bool truthy(const std::string& script) {
    auto r = session_->execute(script);
    return r && *r == true;
  }
  Desktop& desktop_;
  WebDriver& driver_;
  std::filesystem::path binary_;
  std::optional<Session> session_;
};


// A test of one driven window: display, bus and driver for a run whose HOME is `dir_`, the program
// talking to the Ollama at `ollama` (an address where nothing listens when empty) and to no account
// service; `env` adds to its environment.
class DrivenWindowTest : public ::testing::Test {
 protected:
  void start_window(const std::string& ollama, const std::filesystem::path& program = desktop_program(),
                    const std::map<std::string, std::string>& env = {}) {
    auto desktop = Desktop::start(dir_.path());
    ASSERT_TRUE(desktop) << desktop.error();
    desktop_.emplace(std::move(*desktop));
    desktop_->env["TOLM_AUTOMATION"] = "1";
    const std::string base = ollama.empty() ? "http://127.0.0.1:9" : ollama;
    // The chat turn reads OLLAMA_HOST, the model commands OLLAMA_BASE_URL.
    desktop_->env["OLLAMA_HOST"] = base;
    desktop_->env["OLLAMA_BASE_URL"] = base;
    desktop_->env["TOLM_AUTH_ENDPOINT"] = "http://127.0.0.1:9";
    for (const auto& [name, value] : env) desktop_->env[name] = value;
    auto driver = WebDriver::start(desktop_->env);
    ASSERT_TRUE(driver) << driver.error();
    driver_.emplace(std::move(*driver));
    window_.emplace(*desktop_, *driver_, program);
  }

  // Opens the program with `project` active, past the sign-in screen, until `ready` answers true.
  void open_in_project(const std::filesystem::path& project,
                       const std::string& ready = "return !!document.querySelector('[aria-label=\"User menu\"]');") {
    InterfaceWindow& w = *window_;
    ASSERT_TRUE(w.open());
    std::string set = w.invoke("set_active_project", {{"path", project.string()}});
    ASSERT_TRUE(set.starts_with("ok:")) << set;
    ASSERT_TRUE(w.click_text("button", "Use without account"));
    ASSERT_TRUE(w.wait(ready));
  }

  tolm::test::TempDir dir_;
  std::optional<Desktop> desktop_;
  std::optional<WebDriver> driver_;
  std::optional<InterfaceWindow> window_;
};

}  // namespace tolm::e2e
