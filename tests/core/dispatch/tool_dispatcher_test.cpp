/*
 * Drives execute_tool, which turns a tool name, JSON arguments, a configuration and a working
 * directory into a ToolResult, and checks the answer as well as what is left on disk. The earlier
 * tests work in a temporary directory and compare whole results, refusal texts or failure kinds,
 * often from a table of cases. The last two build real git repositories under the test's home and
 * detect a started program by a marker file. Those two share the marker, the profile and the git
 * configuration in that home between their cases, so each case has to clear or overwrite them
 * before the next one runs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "../tools/tool_result_print.hpp"
#include "tolm/dispatch/tool_catalogue.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/tools/git_confinement.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// Puts the given settings into `extra` and leaves the rest of the configuration at its defaults.
// The tests pass permission rules, the command time limit and the desktop switch this way.
AppConfig config_with(json extra) {
  AppConfig c;
  c.extra = std::move(extra);
  return c;
}

}  // namespace

TEST(ToolDispatcher, EveryCatalogueNameReachesItsExecutor) {
  test::TempDir dir;
  AppConfig config;
  struct Case {
    const char* name;
    ToolResult answer;  // what the executor answers for an empty arguments object
  };
  // Ten of these tools stop at a missing argument. list_directory and read_observations require
  // none and succeed, with an empty listing because the temporary directory has just been made.
  // open_in_editor and show_in_explorer word their failure differently, so the texts must match
  // exactly.
  const std::vector<Case> cases = {
      {"read_file", ToolResult::failure("Missing required arg: path")},
      {"write_file", ToolResult::failure("Missing required arg: path")},
      {"edit_file", ToolResult::failure("Missing required arg: path")},
      {"patch_file", ToolResult::failure("Missing required arg: path")},
      {"list_directory", ToolResult::success("")},
      {"find_files", ToolResult::failure("Missing required arg: pattern")},
      {"search_code", ToolResult::failure("Missing required arg: pattern")},
      {"run_command", ToolResult::failure("Missing required arg: command")},
      {"git", ToolResult::failure("Missing required arg: args")},
      {"open_in_editor", ToolResult::failure("missing required string 'path'")},
      {"show_in_explorer", ToolResult::failure("missing required string 'path'")},
      {"save_observation", ToolResult::failure("Missing required arg: text")},
      {"read_observations", ToolResult::success("No observations yet.")},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_tool(c.name, json::object(), config, dir.path()), c.answer) << c.name;

  // Every catalogue name has a route: none answers "Unknown tool".
  for (const auto& p : builtin_tool_payloads()) {
    std::string name = p["function"]["name"];
    EXPECT_TRUE(is_builtin_tool(name)) << name;
    // The same arguments go to every tool, so many calls may fail, and that is fine here. Desktop
    // tools are switched off so that walking the whole catalogue does not act on the desktop.
    auto r = execute_tool(name, json{{"path", "/nonexistent/x"}, {"args", "x"}}, config_with({{"enable_desktop_tools", false}}),
                          dir.path());
    // rfind with position 0 can match at the very start alone: it gives 0 when the text begins
    // with the prefix and npos otherwise.
    EXPECT_NE(r.text.rfind("Unknown tool", 0), 0u) << name;
  }
}

TEST(ToolDispatcher, NamesAreMatchedExactly) {
  test::TempDir dir;
  AppConfig config;
  // Near misses of real names: a capital letter, a single underscore, an upper-case prefix, a
  // trailing space. The name comes back unchanged in the message, so no trimming or case folding
  // may take place.
  for (const char* name : {"Read_file", "mcp_x", "MCP__srv__t", "read_file ", ""})
    EXPECT_EQ(execute_tool(name, json::object(), config, dir.path()),
              ToolResult::failure("Unknown tool: " + std::string(name)));
  // "mcp__" alone already goes to the MCP manager, which answers a failure of its own.
  for (const char* name : {"mcp__", "mcp__none__tool"}) {
    auto r = execute_tool(name, json::object(), config, dir.path());
    EXPECT_FALSE(r.ok);
    // The exact wording belongs to the manager; what matters here is that the call did not end in
    // the dispatcher's own "Unknown tool" answer.
    EXPECT_NE(r.text.rfind("Unknown tool", 0), 0u) << r.text;
  }
}

TEST(ToolDispatcher, RulesComeFromTheConfigurationAndRefusedCallsHaveNoEffect) {
  test::TempDir dir;
  // json::array is spelled out because nlohmann's brace lists turn a list of string-keyed pairs
  // into an object; the rules must stay an array of objects. The rule's "reason" ends up at the
  // end of the refusal text.
  AppConfig deny_writes = config_with(
      {{"permissions", {{"always_deny", json::array({{{"tool", "write_file"}, {"reason", "read-only session"}}})}}}});
  EXPECT_EQ(execute_tool("write_file", json{{"path", "a.txt"}, {"content", "x"}}, deny_writes, dir.path()),
            ToolResult::failure("Permission denied: denied by rule: read-only session"));
  EXPECT_FALSE(fs::exists(dir / "a.txt"));

  // No rule is configured, so the protection of .env holds by default. It also applies below a
  // subdirectory, and the message names the last path component alone.
  EXPECT_EQ(execute_tool("write_file", json{{"path", "sub/.env"}, {"content", "x"}}, AppConfig{}, dir.path()),
            ToolResult::failure("Permission denied: protected path: .env"));
  // Looks for the directory rather than the file: a refusal that came after the parent had been
  // created would leave `sub` behind.
  EXPECT_FALSE(fs::exists(dir / "sub"));

  // This rule names a path and no tool, and it lifts the default protection that refused the write
  // just before.
  AppConfig allow_env = config_with({{"permissions", {{"always_allow", json::array({{{"paths", json::array({".env"})}}})}}}});
  auto written = execute_tool("write_file", json{{"path", ".env"}, {"content", "K=1\n"}}, allow_env, dir.path());
  EXPECT_TRUE(written.ok) << written.text;
  EXPECT_EQ(test::read_all(dir / ".env"), "K=1\n");

  // The command line is judged as a whole before any of it starts. Were the harmless first half
  // run before the refusal, `made` would still exist afterwards.
  EXPECT_EQ(execute_tool("run_command", json{{"command", "touch made; rm -rf made"}}, AppConfig{}, dir.path()),
            ToolResult::failure("Permission denied: destructive command: rm -rf"));
  EXPECT_FALSE(fs::exists(dir / "made"));
}

TEST(ToolDispatcher, RunCommandGetsTheConfiguredTimeLimit) {
  test::TempDir dir;
  // A limit of 0 is taken as zero seconds, not as "no limit", and sleep 20 is sure to outlast it.
  // Running out of time is reported as a success whose text says so, not as a failure.
  auto r = execute_tool("run_command", json{{"command", "sleep 20"}}, config_with({{"command_timeout", 0}}), dir.path());
  EXPECT_EQ(r, ToolResult::success("[timed out after 0s]"));
}

// The system would cut a path at its NUL and act on another file than the one named (and checked).
TEST(ToolDispatcher, PathsWithANulByteAreRefusedBeforeAnythingRuns) {
  test::TempDir dir;
  test::write_all(dir / "f.txt", "keep");
  // The length 4 counts the NUL and ".md"; without it the literal would end at its first byte and
  // the string would be empty. A C call given this path would see plain f.txt, which exists.
  const std::string nul_path = (dir / "f.txt").string() + std::string("\0.md", 4);
  struct Case {
    const char* tool;
    json args;
    // The argument that holds the NUL, as the error message must name it: "Error: working_dir
    // contains a NUL byte" for run_command.
    const char* key;
  };
  // Each embedded NUL needs an explicit length, for example 6 for a dot, the NUL and "/etc". The
  // run_command row has a harmless command and a bad working directory, so that argument is
  // checked too.
  const Case cases[] = {
      {"read_file", {{"path", nul_path}}, "path"},
      {"write_file", {{"path", nul_path}, {"content", "lost"}}, "path"},
      {"edit_file", {{"path", nul_path}, {"old_string", "keep"}, {"new_string", "lost"}}, "path"},
      {"patch_file", {{"path", nul_path}, {"edits", json::array({{{"old", "keep"}, {"new", "lost"}}})}}, "path"},
      {"list_directory", {{"path", std::string("sub\0", 4)}}, "path"},
      {"find_files", {{"pattern", "*"}, {"path", std::string(".\0/etc", 6)}}, "path"},
      {"run_command", {{"command", "echo lost > f.txt"}, {"working_dir", std::string(".\0x", 3)}}, "working_dir"},
      {"read_image", {{"path", nul_path}}, "path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(execute_tool(c.tool, c.args, AppConfig{}, dir.path()),
              ToolResult::failure(std::string("Error: ") + c.key + " contains a NUL byte"))
        << c.tool;
  }
  // The write, both edits and the shell command were all aimed at this file, so unchanged content
  // shows that none of them took effect.
  EXPECT_EQ(test::read_all(dir / "f.txt"), "keep");
}

// The turn acts on the kind alone: a failure that reads "Error:" is an error, a text "Error:" from the
// tool's own words counts as one though it is shown as it is (and "[blocked:" as a refusal), and a
// refusal is neither.
TEST(ToolDispatcher, EachFailureCarriesTheKindOfWhereItWasMade) {
  test::TempDir dir;
  test::write_all(dir / "f.txt", "one\n");
  fs::create_directories(dir / "sub");
  const AppConfig plain;
  const AppConfig deny_reads = config_with({{"permissions", {{"always_deny", json::array({{{"tool", "read_file"}}})}}}});
  struct Case {
    const char* tool;
    json args;
    // Bound to `plain` or `deny_reads`, which are declared before the table and outlive it.
    const AppConfig& config;
    bool ok;
    // Independent of `ok`: a program that prints "Error: from the program" gives ok = true with
    // kind error.
    ToolFailure kind;
  };
  // A missing file is an error, while a missing argument, an unknown tool and a denied call are
  // refusals. Desktop tools under the default configuration have a kind of their own.
  const Case cases[] = {
      {"read_file", {{"path", "f.txt"}}, plain, true, ToolFailure::none},
      {"run_command", {{"command", "printf 'Error: from the program'"}}, plain, true, ToolFailure::error},
      {"run_command", {{"command", "printf '[blocked: by a wrapper]'"}}, plain, true, ToolFailure::refused},
      {"read_file", {{"path", "missing.txt"}}, plain, false, ToolFailure::error},
      {"read_file", {{"path", "sub"}}, plain, false, ToolFailure::error},
      {"edit_file", {{"path", "f.txt"}, {"old_string", "two"}, {"new_string", "x"}}, plain, false, ToolFailure::error},
      {"edit_file", {{"path", "missing.txt"}, {"old_string", "a"}, {"new_string", "b"}}, plain, false, ToolFailure::error},
      {"list_directory", {{"path", "missing"}}, plain, false, ToolFailure::error},
      {"list_directory", {{"path", "missing"}, {"recursive", true}}, plain, false, ToolFailure::error},
      {"find_files", {{"pattern", "a/**b"}}, plain, false, ToolFailure::error},
      {"read_file", {{"path", std::string("f\0", 2)}}, plain, false, ToolFailure::error},
      {"read_file", {{"path", "f.txt"}}, deny_reads, false, ToolFailure::refused},
      {"run_command", {{"command", "rm -rf sub"}}, plain, false, ToolFailure::refused},
      {"git", {{"args", "-c core.pager=x log"}}, plain, false, ToolFailure::refused},
      {"read_file", json::object(), plain, false, ToolFailure::refused},
      {"no_such_tool", json::object(), plain, false, ToolFailure::refused},
      {"mouse_click", {{"x", 1}, {"y", 1}}, plain, false, ToolFailure::desktop_off},
      {"send_keys", {{"text", "a"}}, plain, false, ToolFailure::desktop_off},
  };
  for (const auto& c : cases) {
    auto r = execute_tool(c.tool, c.args, c.config, dir.path());
    EXPECT_EQ(r.ok, c.ok) << c.tool << " " << c.args.dump() << ": " << r.text;
    EXPECT_EQ(r.kind, c.kind) << c.tool << " " << c.args.dump() << ": " << r.text;
    // failed() follows the kind and not `ok`, so it is true for the two printf rows although their
    // `ok` is true.
    EXPECT_EQ(r.failed(), c.kind != ToolFailure::none) << c.tool;
  }
  // The refused "rm -rf sub" row must not have touched the directory.
  EXPECT_TRUE(fs::exists(dir / "sub"));
}

namespace {

const json kDefaultRules = {{"always_allow", json::array()}, {"always_deny", json::array()}, {"confirm", json::array()}};
// git is not among the denied tools, so a git call is not refused by its name under these rules.
const json kDeniedShellAndWrites = {
    {"always_deny", json::array({{{"tool", "run_command"}}, {{"tool", "write_file"}}, {{"tool", "edit_file"}}})}};

// A repository with one commit.
void make_repository(const fs::path& dir) {
  // The directory must exist before the first step, since each git command runs with it as its
  // working directory.
  fs::create_directories(dir);
  test::write_all(dir / "hello.txt", "hello\n");
  // The order matters: init, then add, then commit. The identity is passed on the command line
  // because git needs an author and the test's own git configuration supplies none.
  const std::vector<std::vector<std::string>> steps = {
      {"git", "init", "-q"},
      {"git", "add", "hello.txt"},
      {"git", "-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "-qm", "first"}};
  for (const auto& argv : steps) {
    auto r = run_child(ChildSpec{.argv = argv, .cwd = dir});
    // ASSERT_TRUE leaves by a plain return, so this helper has to return void, and no later step
    // runs after a failed one. The message takes git's standard error if it ran, or the start
    // error if it did not.
    ASSERT_TRUE(r && r->exit_code == 0) << argv[1] << ": " << (r ? r->err.text() : r.error());
  }
}

}  // namespace

// The routes by which the git tool ran a program or wrote outside the project, through the real tool
// against a real repository in the test's HOME, with the user's rules denying run_command and with the
// default rules: each hostile call is refused, the marker the program would leave never appears, and
// neither the user's profile nor the repository's configuration is written.
TEST(ToolDispatcher, GitRunsNothingRunCommandMayNotAndWritesNothingOutsideTheProject) {
  const fs::path home = test::home();
  const fs::path marker = home / "marker";
  const fs::path profile = home / ".profile";
  const std::string run = "touch " + marker.string();
  // git expands %n to a line break, so the log output reads as a [core] section that sets
  // fsmonitor. Written over .git/config, it would make the next `git status` run the command. The
  // trailing space lets a route append its --output option.
  const std::string plant = "log -1 \"--format=[core]%n\tfsmonitor = " + run + "\" ";
  struct Route {
    const char* what;
    std::string user_config;  // the user's own ~/.gitconfig
    std::string repo_config;  // appended to the repository's .git/config
    std::vector<std::string> calls;  // the first is refused; the others run as they may
  };
  // A `status` after the first call is the trigger that would run a planted fsmonitor. In the
  // autocorrect route, git would correct "gerp" to grep, whose -O option names a program to open
  // the matching files, and "hello" matches hello.txt.
  const Route routes[] = {
      {"--no-get cancels --get", "", "", {"config --get --no-get core.fsmonitor \"" + run + "\"", "status"}},
      {"log --output into .git/config", "", "", {plant + "--output=.git/config", "status"}},
      {"log --output into ~/.profile", "", "", {"log -1 \"--format=" + run + "\" --output=" + profile.string()}},
      {"config -f names any file", "", "", {"config -f " + profile.string() + " user.x \"" + run + "\""}},
      {"submodule--helper foreach", "", "", {"submodule--helper foreach \"" + run + "\"", "status"}},
      {"help.autocorrect in the user's gitconfig", "[help]\n\tautocorrect = immediate\n", "",
       {"gerp -O\"" + run + "\" hello"}},
      {"an alias named after a built-in", "", "[alias]\n\tlog = status\n\tstatus = \"!" + run + "\"\n",
       {plant + "--output=.git/config", "status", "log -1"}},
  };
  const std::pair<const char*, json> rule_sets[] = {{"run_command denied", kDeniedShellAndWrites},
                                                    {"default rules", kDefaultRules}};
  // Numbers the repositories across both rule sets, so the 7 routes give repo0 to repo13 and none
  // inherits another's configuration.
  int n = 0;
  for (const auto& [rules_name, rules] : rule_sets) {
    const AppConfig config = config_with({{"permissions", rules}});
    for (const auto& route : routes) {
      SCOPED_TRACE(std::string(rules_name) + ": " + route.what);
      const fs::path repo = home / ("repo" + std::to_string(n++));
      // Emptied before the repository is built, so that the previous route's user settings do not
      // affect the setup commands; this route's own settings go in afterwards.
      test::write_all(home / ".gitconfig", "");
      make_repository(repo);
      test::write_all(home / ".gitconfig", route.user_config);
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before it is read back as the baseline.
      std::ofstream(repo / ".git" / "config", std::ios::app) << route.repo_config;
      const std::string config_before = test::read_all(repo / ".git" / "config");

      for (std::size_t i = 0; i < route.calls.size(); ++i) {
        auto r = execute_tool("git", {{"args", route.calls[i]}}, config, repo);
        // Later calls may succeed or fail; they are there to set off whatever the first might have
        // planted, and the checks after the loop judge the outcome.
        if (i == 0) {
          EXPECT_FALSE(r.ok) << route.calls[i] << ": " << r.text;
          EXPECT_TRUE(r.text.starts_with("Permission denied: git ")) << route.calls[i] << ": " << r.text;
        }
      }
      EXPECT_FALSE(fs::exists(marker));
      EXPECT_FALSE(fs::exists(profile));
      EXPECT_EQ(test::read_all(repo / ".git" / "config"), config_before);
      // Cleared even when a check above failed, so that one broken route does not make the
      // following ones fail too. Removing a file that is absent is no error.
      fs::remove(marker);
      fs::remove(profile);
    }
  }
}

// What the guard cannot see (a program named by the repository's own configuration or hooks, the
// user's shell profile) cannot run either where run_command may be refused: git runs under Landlock and
// without a login shell. Where the rules let run_command run anything, git runs as it always did.
TEST(ToolDispatcher, LandlockConfinedGitStartsNoProgramOfTheRepositoryOrTheProfile) {
  if (landlock_abi() < 1) GTEST_SKIP() << "the kernel offers no Landlock";
  const fs::path home = test::home();
  const fs::path marker = home / "marker";
  const std::string run = "touch " + marker.string();
  struct Case {
    const char* what;
    json rules;
    // Whether the planted programs are expected to run, the same for all three probes below.
    bool runs;
  };
  const Case cases[] = {
      {"run_command denied", kDeniedShellAndWrites, false},
      {"default rules", kDefaultRules, false},
      {"run_command allowed for everything", {{"always_allow", json::array({{{"tool", "run_command"}}})}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const AppConfig config = config_with({{"permissions", c.rules}});
    const fs::path repo = home / ("repo" + std::to_string(n++));
    make_repository(repo);
    auto git = [&](const std::string& args) { return execute_tool("git", {{"args", args}}, config, repo); };

    // Planted where no rule looks: the repository's configuration, a hook, the user's profile.
    const std::string repo_config = test::read_all(repo / ".git" / "config");
    // The original text is kept and the setting appended, so the repository stays valid, and the
    // saved copy is written back after the probe to keep fsmonitor out of the later ones.
    test::write_all(repo / ".git" / "config", repo_config + "[core]\n\tfsmonitor = \"" + run + " fsmonitor\"\n");
    EXPECT_TRUE(git("status --short").ok);
    // Equality tests both directions: the allowed case proves that the plant really works, which
    // gives the missing marker in the confined cases its meaning.
    EXPECT_EQ(fs::exists(marker), c.runs) << "fsmonitor";
    // Without this, the next probe would find the marker left by this one.
    fs::remove(marker);
    test::write_all(repo / ".git" / "config", repo_config);

    test::write_all(repo / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n" + run + "\n");
    // git skips a hook that is not executable, so without this the probe would show nothing. The
    // commit's own result is ignored, because the marker alone decides.
    fs::permissions(repo / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    (void)git("-c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m hooked");
    EXPECT_EQ(fs::exists(marker), c.runs) << "pre-commit hook";
    fs::remove(marker);
    // Removed before the ordinary commit further down, which would otherwise trigger the hook
    // again.
    fs::remove(repo / ".git" / "hooks" / "pre-commit");

    // A login shell reads this file, so the marker tells whether git was started through one.
    test::write_all(home / ".profile", run + "\n");
    EXPECT_TRUE(git("status --short").ok);
    EXPECT_EQ(fs::exists(marker), c.runs) << "login profile";
    fs::remove(marker);
    fs::remove(home / ".profile");

    // Ordinary work still runs confined: a commit, a branch, a log written into the project.
    test::write_all(repo / "b.txt", "b\n");
    // "[no output]" is the text of a successful command that printed nothing, so comparing the
    // whole result checks both success and silence.
    EXPECT_EQ(git("add b.txt"), ToolResult::success("[no output]"));
    EXPECT_EQ(git("-c user.name=T -c user.email=t@example.invalid commit -qm second"), ToolResult::success("[no output]"));
    EXPECT_EQ(git("branch topic"), ToolResult::success("[no output]"));
    EXPECT_EQ(git("log -1 --format=%s --output=log.txt"), ToolResult::success("[no output]"));
    // %s is the subject of the newest commit. "second" rather than "hooked" or "first" confirms
    // that the commit above was really made, and the relative --output path landed in the
    // repository.
    EXPECT_EQ(test::read_all(repo / "log.txt"), "second\n");
  }
}
