// The slash-command table and run_slash_text through the dispatcher, in a temporary HOME and project.
#include <gtest/gtest.h>

#include "../command_harness.hpp"
#include "commands/active_project.hpp"
#include "test_support.hpp"
#include "tolm/tools/memory.hpp"

using namespace tolm;
using tolm::test::CommandHarness;
namespace fs = std::filesystem;

namespace {

// Builds the nested {"input": {...}} the command expects. Without args the key is absent, which is
// a different request from args holding an empty string, and the tests use both.
ordered_json slash(std::string_view command, std::optional<std::string> args = std::nullopt) {
  ordered_json input = {{"command", std::string(command)}};
  if (args) input["args"] = *args;
  return ordered_json{{"input", input}};
}

// A project folder made active, with a small tree and a git repository.
struct Project {
  // Declared before root because members are initialised in this order and root is computed from
  // it.
  test::TempDir dir;
  fs::path root;
  Project() : root(fs::canonical(dir.path())) {
    // The file lies below three folders, src, a and deep. The tree test relies on that: depth 3
    // reaches "deep/" and depth 2 stops at "a/".
    test::write_all(root / "src/a/deep/x.txt", "needle here\n");
    test::write_all(root / "README.md", "hello\n");
    // Set by a direct call, so this type needs no harness and has to be created before a command
    // that needs a project is run.
    EXPECT_TRUE(desktop::set_active_project(root.string()));
  }
};

}  // namespace

TEST(SlashTable, ListsTheRowsTrimmedInOrder) {
  CommandHarness h;
  auto rows = h.call("list_slash_commands");
  ASSERT_TRUE(rows) << rows.error();
  // Rows are checked by position, 0 to 56, so a command added in the middle shifts the indexes
  // below as well as the count.
  ASSERT_EQ(rows->size(), 57u);
  EXPECT_EQ((*rows)[0]["command"], "/help");
  EXPECT_EQ((*rows)[56]["command"], "/quit");
  EXPECT_EQ((*rows)[6], (ordered_json{{"command", "/git"}, {"description", "Run a git command"}}));
  EXPECT_EQ((*rows)[12]["description"], "Set the ComfyUI server URL (default http://127.0.0.1:8188)");
  for (const auto& row : *rows) {
    std::string c = row["command"];
    EXPECT_TRUE(c.starts_with("/") && !c.ends_with(" ")) << c;
  }
}

TEST(SlashRun, RefusalsAndUsageTexts) {
  Project p;
  CommandHarness h;
  struct Case {
    ordered_json args;
    std::string answer;
  };
  // Names are matched by case, so "/TREE" is unknown. In " /tree" the blank comes first, so its
  // slash is not stripped, and the message puts its own slash in front: "/ /tree". Blank arguments
  // count as missing ones and give the usage text.
  const std::vector<Case> cases = {
      {slash("/help"), "err:/help is not yet wired into the desktop UI."},
      {slash("/cd", "src"), "err:/cd is not yet wired into the desktop UI."},
      {slash("/TREE"), "err:/TREE is not yet wired into the desktop UI."},
      {slash(" /tree"), "err:/ /tree is not yet wired into the desktop UI."},
      {slash("/"), "err:/ is not yet wired into the desktop UI."},
      {slash("/find"), "err:usage: /find GLOB"},
      {slash("/find", "   "), "err:usage: /find GLOB"},
      {slash("/search"), "err:usage: /search PATTERN"},
      {slash("/remember", ""), "err:usage: /remember TEXT"},
      {slash("/memory"), "ok:\"No remembered facts for this project.\""},
      {slash("/tokens"), "ok:\"model=qwen2.5-coder:7b window=131072 runtime_window=8192\""},
  };
  for (const auto& c : cases) EXPECT_EQ(h.text("run_slash_text", c.args), c.answer) << c.args.dump();
}

TEST(SlashRun, TreeDepthFromTheArgument) {
  Project p;
  CommandHarness h;
  // Returns an empty text after a failed call, so the remaining comparisons still run and report.
  auto tree = [&](std::optional<std::string> arg) {
    auto answer = h.call("run_slash_text", slash("/tree", arg));
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    return answer ? answer->get<std::string>() : std::string();
  };
  std::string depth3 = tree(std::nullopt);
  EXPECT_NE(depth3.find("deep/"), std::string::npos) << depth3;
  // Text that is no number falls back to the default depth of 3. So does a number too large to
  // hold: twenty nines exceed the largest 64-bit value, 18446744073709551615.
  EXPECT_EQ(tree("two"), depth3);
  EXPECT_EQ(tree("+"), depth3);
  EXPECT_EQ(tree("99999999999999999999"), depth3);
  std::string depth2 = tree("2");
  EXPECT_EQ(depth2.find("deep/"), std::string::npos) << depth2;
  // Finding "a/" shows that the tree was really cut at depth 2 and is not just empty.
  EXPECT_NE(depth2.find("a/"), std::string::npos) << depth2;
  // Leading slashes, any number or none, name the same command.
  EXPECT_EQ(h.text("run_slash_text", slash("//tree")), h.text("run_slash_text", slash("tree")));
}

TEST(SlashRun, ToolsRunThroughTheDispatcher) {
  Project p;
  CommandHarness h;
  // The word is in the file's content and the file name is what is looked for in the answer, so
  // the match must name its file.
  auto search = h.call("run_slash_text", slash("/search", "needle"));
  ASSERT_TRUE(search) << search.error();
  EXPECT_NE(search->get<std::string>().find("x.txt"), std::string::npos);
  auto find = h.call("run_slash_text", slash("/find", "**/*.md"));
  ASSERT_TRUE(find) << find.error();
  EXPECT_NE(find->get<std::string>().find("README.md"), std::string::npos);
  // The destructive-command guard refuses, and the refusal is the command's error.
  auto push = h.text("run_slash_text", slash("/git", "push --force"));
  EXPECT_TRUE(push.starts_with("err:Permission denied: ")) << push;
}

TEST(SlashRun, RememberThenMemoryListsNumberedEntries) {
  Project p;
  CommandHarness h;
  // The blanks around the text are trimmed before it is stored, as the comparison below expects
  // plain "uses tabs".
  ASSERT_TRUE(h.call("run_slash_text", slash("/remember", "  uses tabs  ")));
  ASSERT_TRUE(h.call("run_slash_text", slash("/remember", "tests with ctest")));
  auto memory = h.call("run_slash_text", slash("/memory"));
  ASSERT_TRUE(memory) << memory.error();
  std::string text = *memory;
  EXPECT_FALSE(text.ends_with("\n"));
  // The headings are made when an entry is stored and cannot be known beforehand, so they are read
  // back and built into the expected text. Numbering starts at 1, in the order the facts were
  // added.
  auto entries = project_memory_entries(p.root);
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(text, "1. " + (*entries)[0].heading + " \u2014 uses tabs\n2. " + (*entries)[1].heading +
                      " \u2014 tests with ctest");
}

TEST(SlashRun, StatusAndBrokenConfiguration) {
  Project p;
  CommandHarness h;
  auto status = h.call("run_slash_text", slash("/status"));
  ASSERT_TRUE(status) << status.error();
  // No MCP servers are configured, so the last line ends right after "mcp = ".
  EXPECT_EQ(status->get<std::string>(), "model = qwen2.5-coder:7b\ncwd = " + p.root.string() + "\nmcp = ");

  // Broken only after a successful call on the same harness, so the next command has to read the
  // configuration anew to notice.
  test::write_all(test::home() / ".tolm" / "config.json", "{ not json");
  std::string tree = h.text("run_slash_text", slash("/tree"));
  std::string other = h.text("run_slash_text", slash("/nope"));
  EXPECT_TRUE(tree.starts_with("err:")) << tree;
  // A valid command and an unknown one give the same error: the configuration is loaded before the
  // name is looked up, otherwise "/nope" would be reported as not wired.
  EXPECT_EQ(tree, other);
}
