// Ignore-file patterns checked against git's own verdicts (git check-ignore) in a real repository.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "tolm/tools/ignore_rules.hpp"
#include "test_support.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// Git's answer: the paths it reports as ignored. Paths ending in "/" are created as directories.
std::set<std::string> git_ignored(const fs::path& repo, const std::vector<std::string>& paths) {
  ChildSpec spec;
  spec.argv = {"git", "check-ignore", "--"};
  for (const auto& p : paths) spec.argv.push_back(p.ends_with('/') ? p.substr(0, p.size() - 1) : p);
  spec.cwd = repo;
  spec.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  spec.unset_env = {"XDG_CONFIG_HOME", "GIT_DIR", "GIT_WORK_TREE"};
  auto out = run_child(spec, RunLimits{.timeout = std::chrono::seconds(30)});
  EXPECT_TRUE(out.has_value());
  std::set<std::string> ignored;
  if (!out) return ignored;
  std::istringstream lines(out->out.text());
  for (std::string line; std::getline(lines, line);) ignored.insert(line);
  return ignored;
}

// Our verdict with git's rule that nothing below an ignored directory comes back.
bool our_ignored(const std::vector<IgnorePattern>& patterns, const std::string& path) {
  bool dir = path.ends_with('/');
  std::string p = dir ? path.substr(0, path.size() - 1) : path;
  for (std::size_t slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
    if (match_patterns(patterns, p.substr(0, slash), true) == IgnoreMatch::ignore) return true;
  }
  return match_patterns(patterns, p, dir) == IgnoreMatch::ignore;
}

int git_init(const fs::path& dir) {
  ChildSpec spec;
  spec.argv = {"git", "init", "-q", dir.string()};
  spec.extra_env = {{"GIT_CONFIG_NOSYSTEM", "1"}};
  auto out = run_child(spec, RunLimits{.timeout = std::chrono::seconds(30)});
  return out && out->exit_code ? *out->exit_code : -1;
}

}  // namespace

TEST(IgnoreRules, AgreeWithGitCheckIgnore) {
  struct Case {
    std::string gitignore;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"dist/\n", {"dist", "src/dist/", "src/distx/", "distro/"}},
      {"dist/\n", {"dist/", "a/dist"}},
      {"*.log\n", {"a.log", "src/b.log", "a.log.txt", ".log", "log"}},
      {"/build\n", {"build", "src/build", "builder"}},
      {"doc/*.txt\n", {"doc/a.txt", "doc/sub/b.txt", "x/doc/a.txt", "doc/a.md"}},
      {"**/foo\n", {"foo", "a/b/foo", "a/foox"}},
      {"a/**/b\n", {"a/b", "a/x/y/b", "c/a/b", "a/bb"}},
      {"logs/**\n", {"logs/", "logs/x", "logs/a/b", "logsx/y"}},
      {"*.tmp\n!keep.tmp\n", {"x.tmp", "keep.tmp", "sub/keep.tmp", "sub/y.tmp"}},
      {"[abc].c\n[!x]y\nf[0-9]\n", {"a.c", "d.c", "zy", "xy", "f5", "fa"}},
      {"\\#hash\n\\!bang\n#comment\n", {"#hash", "!bang", "#comment", "comment"}},
      {"trail  \nesc\\ \n", {"trail", "esc ", "esc"}},
      {"Foo\n", {"foo", "Foo", "FOO"}},
      {"?.md\n", {"a.md", "ab.md", "x/a.md", ".md"}},
      {"dir/\n!dir/keep\n", {"dir/keep", "dir/other"}},
      {"*\n!*/\n!*.c\n", {"src/", "src/a.c", "src/a.h", "top.c", "top.h"}},
      {"a/b/\n", {"a/b/", "x/a/b/", "c/a/b"}},
      {"*.o\n# note\n\n!important.o\n", {"x.o", "important.o", "d/important.o"}},
      {"x*y\n", {"xy", "xabcy", "x/y", "xa/by"}},
      {"/**/deep\n", {"deep", "a/deep", "a/b/deep"}},
      {"\xEF\xBB\xBF" "bom\n", {"bom", "other"}},
      {"crlf\r\n", {"crlf", "other"}},
      {"a/**/**/b\n**/x/**/**/y\n", {"a/b", "a/c/d/b", "p/x/y", "x/q/r/y", "x/yy"}},
      {"k\\*\nm\\[x]\nn[\n", {"k*", "kx", "m[x]", "mx", "n[", "n"}},
      {"**\n!keep/\n!keep/**\n", {"top", "keep/", "keep/a", "keep/b/c"}},
      {"a**b\nw/**/\n", {"ab", "axxb", "a/b", "w/x/", "w/y"}},
      {"[]x]1\n[a-]2\n[^a-y]3\n[\\]]4\n[!]]5\n", {"]1", "x1", "a2", "-2", "b2", "z3", "b3", "]4", "x4", "]5", "q5"}},
      {"*[" + std::string(4090, 'b') + "]\n", {"ab", "ba", "b", "x/b", "yb/"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    test::TempDir tmp;
    fs::path repo = tmp / ("r" + std::to_string(n++));
    ASSERT_EQ(git_init(repo), 0);
    test::write_all(repo / ".gitignore", c.gitignore);
    for (const auto& p : c.paths) {
      if (p.ends_with('/')) {
        fs::create_directories(repo / p);
      } else {
        fs::create_directories((repo / p).parent_path());
        test::write_all(repo / p, "x");
      }
    }
    auto patterns = parse_ignore_text(c.gitignore);
    auto expected = git_ignored(repo, c.paths);
    for (const auto& p : c.paths) {
      std::string as_git = p.ends_with('/') ? p.substr(0, p.size() - 1) : p;
      EXPECT_EQ(our_ignored(patterns, p), expected.contains(as_git)) << "pattern: " << c.gitignore << " path: " << p;
    }
  }
}

// A line of many "**/" segments against a deep path: each must be decided at once (it took minutes
// when every segment retried every split).
TEST(IgnoreRules, ManyDoubleStarSegmentsFinish) {
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "d" + std::to_string(i) + "/";
  std::string many;
  for (int i = 0; i < 42; ++i) many += "**/";
  struct Case {
    std::string glob;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {many + "x", deep + "y", false},
      {many + "x", deep + "x", true},
      {many + "d29/**", deep + "z", true},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(200, 'a'), false},
      {many + "*a*a*a*a*a*a*a*a*a*a*a*a*b", deep + std::string(60, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.glob, c.path), c.matches) << c.glob << " vs " << c.path;
  auto patterns = parse_ignore_text(many + "never\n");
  EXPECT_EQ(match_patterns(patterns, deep + "never", false), IgnoreMatch::ignore);
  EXPECT_EQ(match_patterns(patterns, deep + "ever", false), IgnoreMatch::none);
}

// A class is read into a byte set once: matching it costs one step per path byte whatever it holds, so
// the credit an ignore file spends is the work it takes.
TEST(IgnoreRules, AClassCostsTheSameWhateverItHolds) {
  const std::string path = "some/directory/name-ending-in-b";
  std::int64_t small = 0, large = 0;
  EXPECT_EQ(IgnoreGlob("some/*/*[b]").match(path, 1 << 20, small), true);
  EXPECT_EQ(IgnoreGlob("some/*/*[" + std::string(4090, 'b') + "]").match(path, 1 << 20, large), true);
  EXPECT_EQ(large, small);
  EXPECT_LT(small, 4 * static_cast<std::int64_t>(path.size()));
}

// Ignore files that are not regular files count as empty instead of stalling the listing for good.
TEST(IgnoreRules, IgnoreFilesThatAreNotFilesCountAsEmpty) {
  test::TempDir tmp;
  fs::path dir = fs::canonical(tmp.path());
  ASSERT_EQ(::mkfifo((dir / ".gitignore").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / ".ignore");
  DirectoryIgnoreRules rules(dir, {});
  EXPECT_EQ(rules.match("anything", false), IgnoreMatch::none);
}

TEST(IgnoreRules, GlobalExcludesFileComesFromGitConfigurationOrTheDefaultPlace) {
  ::unsetenv("XDG_CONFIG_HOME");
  fs::path home = test::home();
  EXPECT_EQ(global_excludes_file(home), home / ".config" / "git" / "ignore");
  test::write_all(home / ".config" / "git" / "config", "[core]\n\texcludesFile = /from/xdg\n");
  EXPECT_EQ(global_excludes_file(home), fs::path("/from/xdg"));
  test::write_all(home / ".gitconfig", "[user]\n excludesfile = /not/core\n[Core]\n  ExcludesFile = \"~/my ignore\" ; note\n");
  EXPECT_EQ(global_excludes_file(home), home / "my ignore");
}

// A repository's own ignore file may hold anything: a line of 120,000 "**/" (it overflowed the stack of a
// recursive matcher) or a pattern of a megabyte (pattern x path memory per entry) over a deep tree.
TEST(IgnoreRules, HugeLinesNeitherCrashNorStallTheRules) {
  const std::string double_stars = [] {
    std::string s;
    for (int i = 0; i < 120000; ++i) s += "**/";
    return s;
  }();
  // The matcher itself takes such globs without recursion.
  EXPECT_TRUE(glob_match(double_stars + "x", "a/b/x"));
  EXPECT_FALSE(glob_match(double_stars + "x", "a/b/y"));
  EXPECT_TRUE(glob_match("x/" + std::string(1 << 20, 'a'), "x/" + std::string(1 << 20, 'a')));
  EXPECT_FALSE(glob_match("x/*" + std::string(1 << 20, 'a'), "x/" + std::string(2048, 'a')));

  test::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path deep = root;
  while (deep.native().size() - root.native().size() < 2048) deep /= "deep-directory-name";
  fs::create_directories(deep);
  for (const char* f : {"one.txt", "two.txt", "x"}) test::write_all(deep / f, "needle\n");
  test::write_all(root / ".gitignore", double_stars + "one.txt\nx/" + std::string(1 << 20, 'a') + "\ntwo.txt\n");

  testing::internal::CaptureStderr();
  DirectoryIgnoreRules rules(deep, {});
  std::string noted = testing::internal::GetCapturedStderr();
  // The two huge lines are left out, with a note; the ordinary line after them still counts.
  EXPECT_NE(noted.find("2 pattern(s) longer than 4096 bytes left out"), std::string::npos) << noted;
  EXPECT_EQ(rules.match("one.txt", false), IgnoreMatch::none);
  EXPECT_EQ(rules.match("two.txt", false), IgnoreMatch::ignore);
  EXPECT_EQ(rules.match("x", false), IgnoreMatch::none);
}

TEST(IgnoreRules, OversizedIgnoreFilesAreSkippedWithANote) {
  test::TempDir tmp;
  fs::path dir = fs::canonical(tmp.path());
  std::string big = "*.o\n";
  while (big.size() <= kMaxIgnoreFileBytes) big += "# padding padding padding padding padding padding\n";
  test::write_all(dir / ".gitignore", big);
  test::write_all(dir / ".ignore", "*.tmp\n");
  testing::internal::CaptureStderr();
  DirectoryIgnoreRules rules(dir, {});
  std::string noted = testing::internal::GetCapturedStderr();
  EXPECT_NE(noted.find(".gitignore': larger than"), std::string::npos) << noted;
  EXPECT_EQ(rules.match("a.o", false), IgnoreMatch::none);
  EXPECT_EQ(rules.match("a.tmp", false), IgnoreMatch::ignore);
}

// Within the size bounds a file can still cost much per entry: globs whose matching costs glob length
// x path length (a thousand lines of a thousand "**/" against a path 2 KB deep), or a million patterns.
// Such a file is left out, with a note, once it has cost more than it earns; other files still count.
TEST(IgnoreRules, AFileOfCostlyGlobsIsLeftOutOnceItSpendsItsCredit) {
  test::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path deep = root;
  while (deep.native().size() - root.native().size() < 2048) deep /= "deep-directory-name";
  fs::create_directories(deep);
  std::string costly;
  std::string line;
  for (int i = 0; i < 1000; ++i) line += "**/";
  line += "[x]\n";  // a class keeps the glob off the quick paths
  for (int i = 0; i < 1000; ++i) costly += line;
  test::write_all(root / ".gitignore", costly);
  test::write_all(deep / ".ignore", "*.tmp\n");
  testing::internal::CaptureStderr();
  DirectoryIgnoreRules rules(deep, {});
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rules.match("name" + std::to_string(i), false), IgnoreMatch::none);
  EXPECT_EQ(rules.match("a.tmp", false), IgnoreMatch::ignore);
  std::string noted = testing::internal::GetCapturedStderr();
  EXPECT_NE(noted.find(".gitignore': its patterns cost too much to match; left out"), std::string::npos) << noted;
}

TEST(IgnoreRules, AMillionPatternsAreLeftOutOnceTheySpendTheirCredit) {
  test::TempDir tmp;
  fs::path dir = fs::canonical(tmp.path());
  std::string many;
  for (int i = 0; i < 1000000; ++i) many += "*.x\n";
  test::write_all(dir / ".gitignore", many);
  test::write_all(dir / ".ignore", "*.tmp\n");
  testing::internal::CaptureStderr();
  DirectoryIgnoreRules rules(dir, {});
  EXPECT_EQ(rules.match("a.x", false), IgnoreMatch::ignore);  // the last pattern decides at once
  for (int i = 0; i < 100; ++i) EXPECT_EQ(rules.match("name" + std::to_string(i), false), IgnoreMatch::none);
  EXPECT_EQ(rules.match("a.tmp", false), IgnoreMatch::ignore);
  std::string noted = testing::internal::GetCapturedStderr();
  EXPECT_NE(noted.find(".gitignore': its patterns cost too much to match; left out"), std::string::npos) << noted;
}

