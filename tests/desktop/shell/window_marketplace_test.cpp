// The marketplace in the real window: an MCP preset installed and connected (its server is the pinned
// npm package the tests carry), one whose server cannot start offline, and a skill; what each install
// stores in ~/.tolm/config.json and how the page shows it.
#include <gtest/gtest.h>

#include "interface_window.hpp"

using namespace tolm;
using namespace tolm::e2e;

namespace {

class WindowMarketplace : public DrivenWindowTest {
 protected:
  void SetUp() override {
    // npx finds the servers the tests pin and never asks the registry: a package that is not there fails.
    ASSERT_NO_FATAL_FAILURE(
        start_window("", write_launcher(), {{"npm_config_offline", "true"}, {"npm_config_update_notifier", "false"}}));
  }

  // MCP servers run in the program's current directory: the tests' npm project, whose node_modules
  // holds the memory server the Memory preset starts through npx.
  std::filesystem::path write_launcher() {
    auto launcher = dir_.path() / "tolm-desktop-launcher";
    tolm::test::write_all(launcher, "#!/bin/sh\ncd '" + (tolm::test::source_dir() / "tests").string() +
                                        "' || exit 1\nexec '" + desktop_program().string() + "' \"$@\"\n");
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    return launcher;
  }

  json stored_config() { return json::parse(tolm::test::read_all(dir_.path() / ".tolm/config.json")); }

  static std::string row(const std::string& name) { return "li[aria-label=" + dump_compact(json(name)) + "]"; }

  // Waits until the row of `name` shows "installed" in place of its Install button.
  Status wait_installed(const std::string& name) {
    return window_->wait("const r = document.querySelector(" + dump_compact(json(row(name))) + ");" +
                         "return !!r && !r.querySelector('button') && r.textContent.includes('installed');");
  }

  std::string row_alert(const std::string& name) {
    auto r = window_->session().execute("const a = document.querySelector(arguments[0] + ' [role=alert]');"
                                        "return a ? a.textContent : '';",
                                        json::array({row(name)}));
    return r && r->is_string() ? r->get<std::string>() : "";
  }

};

}  // namespace

TEST_F(WindowMarketplace, InstallsPresetsAndASkillAndShowsThemInstalled) {
  InterfaceWindow& w = *window_;
  ASSERT_OK(w.open());
  ASSERT_OK(w.click_text("button", "Use without account"));
  ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Marketplace]"));
  ASSERT_OK(w.wait("return document.querySelectorAll('li[aria-label]').length === 30;"));

  // A preset whose server is at hand: saved as {command, args} to connect at every start, connected,
  // shown installed.
  ASSERT_OK(w.click(row("Memory") + " button"));
  ASSERT_TRUE(wait_installed("Memory")) << row_alert("Memory");
  json servers = stored_config()["mcp_servers"];
  EXPECT_EQ(servers["Memory"], (json{{"command", "npx"},
                                     {"args", {"-y", "@modelcontextprotocol/server-memory"}},
                                     {"auto_connect", true}}))
      << servers.dump();
  std::string listed = w.invoke("list_mcp_servers", json::object());
  ASSERT_TRUE(listed.starts_with("ok:")) << listed;
  json rows = json::parse(listed.substr(3));
  ASSERT_EQ(rows.size(), 1u) << listed;
  EXPECT_EQ(rows[0]["name"], "Memory");
  EXPECT_EQ(rows[0]["connected"], true);
  EXPECT_GT(rows[0]["tool_count"].get<int>(), 0) << listed;

  // A preset whose package npx cannot fetch offline: the refusal stands under the row, which keeps its
  // Install button, and the entry is saved all the same.
  ASSERT_OK(w.click(row("Sequential Thinking") + " button"));
  ASSERT_OK(w.wait("return !!document.querySelector(" + dump_compact(json(row("Sequential Thinking") + " [role=alert]")) + ");"));
  std::string refusal = row_alert("Sequential Thinking");
  EXPECT_NE(refusal.find("MCP server Sequential Thinking: "), std::string::npos) << refusal;
  EXPECT_TRUE(refusal.starts_with("failed to ")) << refusal;
  EXPECT_TRUE(w.wait("return !!document.querySelector(" + dump_compact(json(row("Sequential Thinking") + " button:not([disabled])")) + ");"));
  EXPECT_EQ(stored_config()["mcp_servers"]["Sequential Thinking"],
            (json{{"command", "npx"},
                  {"args", {"-y", "@modelcontextprotocol/server-sequential-thinking"}},
                  {"auto_connect", true}}));

  // A skill: its texts go into "skills" under its slug.
  ASSERT_OK(w.click_text("[role=tab]", "Skills"));
  ASSERT_OK(w.wait("return document.querySelectorAll('li[aria-label]').length === 12;"));
  ASSERT_OK(w.click(row("Bug Hunter") + " button"));
  ASSERT_TRUE(wait_installed("Bug Hunter")) << row_alert("Bug Hunter");
  json skills = stored_config()["skills"];
  ASSERT_TRUE(skills.is_object()) << skills.dump();
  ASSERT_EQ(skills.size(), 1u) << skills.dump();
  EXPECT_EQ(skills["bug-hunter"]["name"], "Bug Hunter");
  EXPECT_EQ(skills["bug-hunter"]["description"], "Reproduce, isolate, fix.");
  EXPECT_TRUE(skills["bug-hunter"]["prompt"].get<std::string>().starts_with("You are a")) << skills.dump();

  // Opened again, the page finds the two that work installed; the failed preset, saved but not
  // connected, still reads as a failure with its Install button.
  ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Chat]"));
  ASSERT_OK(w.wait("return !document.querySelector('section[aria-label=Marketplace]');"));
  ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Marketplace]"));
  ASSERT_TRUE(wait_installed("Memory"));
  ASSERT_OK(w.wait("return !!document.querySelector(" + dump_compact(json(row("Sequential Thinking") + " [role=alert]")) + ");"));
  EXPECT_EQ(row_alert("Sequential Thinking"), "Saved, but not connected: the server did not start.");
  EXPECT_TRUE(w.wait("return document.querySelectorAll('li[aria-label] button').length === 29;"));
  ASSERT_OK(w.click_text("[role=tab]", "Skills"));
  ASSERT_TRUE(wait_installed("Bug Hunter"));
  w.quit();
}
