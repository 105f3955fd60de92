// git under Landlock, started straight through the confining launcher with words the guard would
// refuse, so that what stops them is the confinement alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_result_print.hpp"
#include "tolm/tools/git_confinement.hpp"
#include "tolm/tools/shell_tools.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

ChildOutcome run_confined(const fs::path& project, const std::vector<std::string>& words) {
  auto confinement = git_confinement(project);
  EXPECT_TRUE(confinement) << confinement.error();
  auto spec = confined_git_spec(*confinement, words, project, {{"GIT_PAGER", "cat"}});
  EXPECT_TRUE(spec) << spec.error();
  auto out = run_child(*spec, RunLimits{.timeout = std::chrono::seconds(30)});
  EXPECT_TRUE(out) << out.error();
  return out.value_or(ChildOutcome{});
}

}  // namespace

TEST(GitConfinement, LandlockLetsGitRunNoOtherProgramAndWriteOnlyInTheProject) {
  if (landlock_abi() < 1) GTEST_SKIP() << "the kernel offers no Landlock";
  const fs::path home = test::home();
  const fs::path project = home / "project";
  const fs::path marker = home / "marker";
  const std::string run = "touch " + marker.string();
  fs::create_directories(project);
  auto setup = run_confined(project, {"init", "-q"});
  ASSERT_EQ(setup.exit_code, 0) << setup.err.text();

  struct Case {
    const char* what;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"an fsmonitor program", {"-c", "core.fsmonitor=" + run, "status"}},
      {"a shell alias", {"-c", "alias.x=!" + run, "x"}},
      {"a pager", {"-p", "-c", "core.pager=" + run, "log"}},
      {"grep's pager", {"grep", "--no-index", "-O" + run, "x"}},
  };
  for (const auto& c : cases) {
    (void)run_confined(project, c.words);
    EXPECT_FALSE(fs::exists(marker)) << c.what;
  }

  // Writes: beneath the project and in the repository's .git only.
  auto outside = run_confined(project, {"init", "-q", (home / "elsewhere").string()});
  EXPECT_NE(outside.exit_code, 0);
  EXPECT_FALSE(fs::exists(home / "elsewhere" / ".git"));
  auto written = run_confined(project, {"diff", "--no-index", "--output=" + (home / "out.txt").string(), "/etc/hostname",
                                        "/etc/passwd"});
  EXPECT_FALSE(fs::exists(home / "out.txt")) << written.err.text();
  auto inside = run_confined(project, {"diff", "--no-index", "--output=out.txt", "/etc/hostname", "/etc/passwd"});
  EXPECT_TRUE(fs::exists(project / "out.txt")) << inside.err.text();

  // A subfolder of a repository may still write the repository's own .git above it.
  fs::create_directories(project / "sub");
  test::write_all(project / "sub" / "a.txt", "a\n");
  auto add = run_confined(project / "sub", {"add", "a.txt"});
  EXPECT_EQ(add.exit_code, 0) << add.err.text();
}

// Where the kernel offers no Landlock, a call that must run confined is refused and git never starts;
// one that need not be confined runs as ever.
TEST(GitConfinement, WithoutLandlockAConfinedCallIsRefused) {
  const fs::path project = test::home() / "project";
  fs::create_directories(project);
  CommandLimits limits;
  auto refused = execute_git_limited({{"args", "init -q"}}, project, limits, GitRun{.confined = true, .landlock_abi = 0});
  EXPECT_EQ(refused, ToolResult::failure("Permission denied: git cannot run confined: the kernel offers no Landlock"));
  EXPECT_FALSE(fs::exists(project / ".git"));
  auto free = execute_git_limited({{"args", "init -q"}}, project, limits, GitRun{.confined = false, .landlock_abi = 0});
  EXPECT_EQ(free, ToolResult::success("[no output]"));
  EXPECT_TRUE(fs::exists(project / ".git"));
}
