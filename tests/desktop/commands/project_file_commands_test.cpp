// The project file commands through the dispatcher, in a temporary HOME with a temporary project.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

#include "../command_harness.hpp"
#include "commands/project_files.hpp"
#include "test_support.hpp"

using namespace tolm;
using tolm::test::CommandHarness;
namespace fs = std::filesystem;

namespace {

// 2 * 1024 * 1024 bytes, the most content a read is expected to answer; the read tests build files
// of exactly this size, above it, and with a character lying across it.
constexpr std::size_t kCap = 2097152;
// The text for ENOENT, whose number is 2. The refusals put a prefix such as "path unavailable: "
// or "project root unavailable: " before it, so the wording has to match to the letter.
const std::string kMissing = "No such file or directory (os error 2)";

using test::InDirectory;

// The string goes in with its full length, so a path with a NUL byte inside reaches the command
// uncut.
ordered_json path_arg(const std::string& path) { return ordered_json{{"path", path}}; }

ordered_json write_args(const std::string& path, const std::string& content) {
  ordered_json a = ordered_json::object();
  a["path"] = path;
  a["content"] = content;
  return a;
}

// Missing parent folders are made first, so a test can name a deeply nested file in one call. A
// bare file name would have an empty parent, so callers pass paths below a folder.
void touch(const fs::path& p, const std::string& text = "") {
  fs::create_directories(p.parent_path());
  test::write_all(p, text);
}

// A project made active through its command; canonical, since the temporary folder may sit behind a link.
struct Project {
  // Declared before the harness and therefore destroyed after it: the folder outlives the object
  // that works in it.
  test::TempDir tmp;
  fs::path root;
  CommandHarness h;
  // The project is a folder below the temporary one, not the temporary one itself, so its parent
  // also belongs to the test and can hold siblings and would-be escaped files. The check is an
  // EXPECT because a fatal gtest assertion returns from the function, which a constructor does not
  // allow.
  explicit Project(const std::string& below = "proj") {
    fs::create_directories(tmp / below);
    // fs::canonical fails on a path that does not exist, so the folder has to be created before
    // this line.
    root = fs::canonical(tmp / below);
    EXPECT_TRUE(h.call("set_active_project", path_arg(root.string())).has_value());
  }
  std::string p(const std::string& rel) const { return (root / rel).string(); }
  // "name:kind:has_children" of each node of a listing, in order.
  std::vector<std::string> names(const std::optional<std::string>& dir = std::nullopt) {
    // Without a folder the command gets no "path" argument at all, which lists the project root.
    auto answer = dir ? h.call("list_project_files", path_arg(*dir)) : h.call("list_project_files");
    std::vector<std::string> out;
    if (!answer) {
      // A refusal becomes a single "err:" element. Tests can then compare it like a listing, and
      // an unexpected refusal shows its reason in the failure text.
      out.push_back("err:" + answer.error());
      return out;
    }
    for (const auto& n : *answer) {
      // The typed get calls throw when a field is missing its expected type, so a node of the
      // wrong shape fails the test instead of being formatted.
      out.push_back(n["name"].get<std::string>() + ":" + n["kind"].get<std::string>() + ":" +
                    (n["has_children"].get<bool>() ? "1" : "0"));
    }
    return out;
  }
};

using Names = std::vector<std::string>;

}  // namespace

// Ten entries are laid out and six are expected: the three dot entries and the ignored c.log are
// left out. The whole answer is compared as compact text, so field names, field order and node
// order count as well.
TEST(ListProjectFiles, AnswersOneLevelOfNodesWithDirectoriesFirst) {
  Project pr;
  touch(pr.root / "B" / "inner.txt");
  touch(pr.root / "a.txt", "x");
  fs::create_directories(pr.root / "empty");
  // The two "only_" folders hold nothing a listing would show, yet both are expected with
  // has_children true: that flag looks at the raw entries and applies neither the hidden rule nor
  // the ignore rules.
  touch(pr.root / "only_hidden" / ".x");
  touch(pr.root / "only_ignored" / "x.log");
  touch(pr.root / ".gitignore", "*.log\n");
  touch(pr.root / ".env", "SECRET=1");
  fs::create_directories(pr.root / ".git");
  // A link to a folder is listed as a "file" without children, so a tree view does not descend
  // through it, and it sorts among the files.
  fs::create_directory_symlink(pr.root / "B", pr.root / "link_to_dir");
  touch(pr.root / "c.log");

  ordered_json expected = ordered_json::array();
  // Appends to the expected array in call order, with the keys in the order the answer has them;
  // ordered_json keeps that order, and the text comparison depends on it.
  auto node = [&](const std::string& name, const std::string& kind, bool children) {
    ordered_json n = ordered_json::object();
    n["name"] = name;
    n["path"] = pr.p(name);
    n["kind"] = kind;
    n["has_children"] = children;
    expected.push_back(n);
  };
  node("B", "dir", true);
  node("empty", "dir", false);
  node("only_hidden", "dir", true);
  node("only_ignored", "dir", true);
  node("a.txt", "file", false);
  node("link_to_dir", "file", false);
  // A missing path, a null one and an empty one all mean the project root.
  for (const std::string args : {R"({})", R"({"path":null})", R"({"path":""})"}) {
    EXPECT_EQ(pr.h.text("list_project_files", args), "ok:" + dump_compact(expected)) << args;
  }
  // A listing covers one level: the content of B shows up when B itself is asked for, and an empty
  // folder answers an empty list, not an error.
  EXPECT_EQ(pr.names(pr.p("B")), (Names{"inner.txt:file:0"}));
  EXPECT_EQ(pr.names(pr.p("empty")), Names{});
}

// Names are compared in lower case, so "A.txt" comes before "b.txt" although the directory may
// list them otherwise. "README.md" and "readme.md" are equal under that rule, and a stable sort
// must leave them as the directory gave them.
TEST(ListProjectFiles, SortsByLowerCasedNameAndKeepsTheDirectoryOrderForEqualOnes) {
  Project pr;
  for (const char* f : {"b.txt", "A.txt", "c.txt", "README.md", "readme.md", "Ärger.md", "zeta.md"}) touch(pr.root / f);
  // The order of the two readme files as the directory lists them.
  std::vector<std::string> listed;
  // The order of a raw directory read depends on the file system, so the test asks for it here
  // instead of assuming one.
  DIR* d = ::opendir(pr.root.c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "README.md" || n == "readme.md") listed.push_back(n + ":file:0");
  }
  ::closedir(d);
  // Both readme files must exist for these two indexes, which takes a file system that tells upper
  // from lower case. "Ärger.md" comes last because its first UTF-8 byte, 0xC3, is greater than the
  // 'z' of "zeta.md".
  Names expected = {"A.txt:file:0", "b.txt:file:0", "c.txt:file:0", listed[0], listed[1], "zeta.md:file:0",
                    "Ärger.md:file:0"};
  EXPECT_EQ(pr.names(), expected);
}

// Rules from five ignore files at different levels meet here: one above the project, two in its
// root, one in src and git's local exclude file. Each touched file shows the effect of one rule or
// the limit of it.
TEST(ListProjectFiles, IgnoreFilesApplyFromTheListedDirectoryUpToTheFileSystemRoot) {
  test::TempDir tmp;
  fs::path outer = fs::canonical(tmp.path());
  // This file lies above the project root, yet its rule must take from_above.txt both in the root
  // and in src.
  touch(outer / ".gitignore", "from_above.txt\n");
  Project pr;  // in its own temporary folder; its parents hold no ignore files of ours
  fs::path root = outer / "proj";
  fs::create_directories(root);
  // The harness of pr is pointed at this other folder, so pr.names() lists root from here on,
  // while pr.root still names the first project.
  ASSERT_TRUE(pr.h.call("set_active_project", path_arg(root.string())).has_value());
  // "dist/" takes folders of that name at every depth but neither dist.txt nor src/dist_file.
  // "/anchored.txt" holds for the root alone, so src/anchored.txt stays. "!.keep_visible" brings
  // back a file that its leading dot would hide.
  touch(root / ".gitignore", "dist/\n/anchored.txt\n!.keep_visible\n");
  // A .ignore file outranks a .gitignore, even one in a deeper folder: this exception in the root
  // keeps src/wanted.log although src/.gitignore drops "*.log".
  touch(root / ".ignore", "!wanted.log\n");
  touch(root / "src" / ".gitignore", "*.log\n");
  touch(root / "src" / "wanted.log");
  touch(root / "src" / "other.log");
  touch(root / "src" / "anchored.txt");
  touch(root / "anchored.txt");
  touch(root / "from_above.txt");
  touch(root / "src" / "from_above.txt");
  touch(root / ".keep_visible");
  touch(root / "dist" / "x.js");
  touch(root / "src" / "dist" / "y.js");
  touch(root / "src" / "dist_file");
  touch(root / "dist.txt");
  fs::create_directories(root / ".git" / "info");
  // The rules in .git/info/exclude count like those of a .gitignore in the root, so
  // src/excluded_locally disappears from the listing of src.
  touch(root / ".git" / "info" / "exclude", "excluded_locally\n");
  touch(root / "src" / "excluded_locally");

  // The folder comes first, then the files by name, where '.' sorts before 'd'. Gone are dist,
  // anchored.txt, from_above.txt and the remaining dot entries.
  EXPECT_EQ(pr.names(), (Names{"src:dir:1", ".keep_visible:file:0", "dist.txt:file:0"}));
  // Listing src directly must still apply the rules of its parents: dist and from_above.txt are
  // taken by files above src, other.log by the one inside it.
  EXPECT_EQ(pr.names((root / "src").string()), (Names{"anchored.txt:file:0", "dist_file:file:0", "wanted.log:file:0"}));
}

// A project's .gitignore may hold a line of 120,000 "**/" or a pattern of a megabyte: the listing of a
// directory about 2 KB deep answers, those lines left out and the ordinary one kept.
TEST(ListProjectFiles, HugeIgnoreLinesNeitherCrashNorStallTheListing) {
  Project pr;
  std::string double_stars;
  // 120,000 times three bytes makes a single pattern of 360,000 bytes before "one.txt" is added.
  for (int i = 0; i < 120000; ++i) double_stars += "**/";
  touch(pr.root / ".gitignore", double_stars + "one.txt\nx/" + std::string(1 << 20, 'a') + "\ntwo.txt\n");
  // Each step adds 20 bytes, a slash and 19 letters, so the loop stops after 103 levels at 2,060
  // bytes. That leaves room below the usual Linux path limit of 4,096.
  fs::path deep = pr.root;
  while (deep.native().size() - pr.root.native().size() < 2048) deep /= "deep-directory-name";
  for (const char* f : {"one.txt", "two.txt", "x"}) touch(deep / f);
  // Whatever the listing writes to stderr is caught and dropped, so the returned names alone
  // decide the test.
  testing::internal::CaptureStderr();
  Names listed = pr.names(deep.string());
  testing::internal::GetCapturedStderr();
  // one.txt would match the first line and is listed, so that line was left out; two.txt is
  // missing, so the line after the two huge ones still counted.
  EXPECT_EQ(listed, (Names{"one.txt:file:0", "x:file:0"}));
}

// Fifty lines of a class of 4,090 bytes each (every line under the length cap) over 1,500 entries: the
// listing answers with every entry the lines do not take.
TEST(ListProjectFiles, LongClassesInTheIgnoreFileCostLittle) {
  Project pr;
  std::string hostile;
  // A class that repeats one letter means the same as "*[b]": a name ending in b. Matching it the
  // slow way would walk thousands of bytes for each line and entry.
  for (int i = 0; i < 50; ++i) hostile += "*[" + std::string(4090, 'b') + "]\n";
  touch(pr.root / ".gitignore", hostile);
  Names expected;
  for (int i = 0; i < 1500; ++i) {
    // Four digits with leading zeros make name order equal to creation order, entry0000a,
    // entry0001b and so on, so expected needs no sorting. Odd numbers end in b and are ignored,
    // which leaves 750 names.
    std::string name = fmt::format("entry{:04}{}", i, i % 2 == 0 ? 'a' : 'b');
    touch(pr.root / name);
    if (i % 2 == 0) expected.push_back(name + ":file:0");
  }
  EXPECT_EQ(pr.names(), expected);
}

// XDG_CONFIG_HOME has to be unset, since it would move the default global file away from
// ~/.config/git/ignore, where this test writes it.
TEST(ListProjectFiles, TheUsersGlobalIgnoreFileApplies) {
  ::unsetenv("XDG_CONFIG_HOME");
  Project pr;
  touch(pr.root / "global.txt");
  touch(pr.root / "custom.txt");
  touch(pr.root / "kept.txt");
  touch(test::home() / ".config" / "git" / "ignore", "global.txt\n");
  EXPECT_EQ(pr.names(), (Names{"custom.txt:file:0", "kept.txt:file:0"}));
  // A configured excludesFile takes the place of the default file and is not added to it:
  // global.txt is listed again while custom.txt disappears. The "~" must be expanded to the home
  // folder for that.
  touch(test::home() / ".gitconfig", "[core]\n\texcludesFile = ~/my-ignore\n");
  touch(test::home() / "my-ignore", "custom.txt\n");
  EXPECT_EQ(pr.names(), (Names{"global.txt:file:0", "kept.txt:file:0"}));
}

// The byte 0xFF cannot occur in UTF-8 and JSON text must be valid UTF-8, so name and path carry
// U+FFFD (EF BF BD) in its place. The path in the answer therefore no longer spells the name on
// disk.
TEST(ListProjectFiles, NamesThatAreNotUtf8AreShownWithReplacementCharacters) {
  Project pr;
  touch(pr.root / "bad\xFF.txt");
  auto answer = pr.h.call("list_project_files");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0]["name"], "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ((*answer)[0]["path"], pr.p("bad\xEF\xBF\xBD.txt"));
}

// Every case is expected to fail with an exact text, and the checks after the loop make sure that
// a refused write left no trace inside or outside the project.
TEST(ProjectFiles, RefusalsNameTheReason) {
  Project pr;
  test::TempDir elsewhere;
  fs::path outside = fs::canonical(elsewhere.path());
  touch(outside / "secret.txt", "s");
  touch(pr.root / "a.txt", "a");
  fs::create_directories(pr.root / "sub");
  fs::create_symlink(outside / "secret.txt", pr.root / "link_out");
  fs::create_directory_symlink(outside, pr.root / "dir_out");
  // The name begins with the name of the project folder, so a check that compared paths as plain
  // text would take this sibling for a part of the project.
  fs::create_directories(pr.root.parent_path() / "proj_sibling");
  touch(pr.root.parent_path() / "proj_sibling" / "x.txt");
  // The length of 18 is given because the bytes contain NULs, at which a plain literal would end.
  // The final FF FE is not valid UTF-8.
  touch(pr.root / "image.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18));
  const std::string root = pr.root.string();
  // The message names the path after links and ".." are resolved, not the one that was asked for.
  auto escape = [&](const std::string& resolved) {
    return "err:path escapes project root (" + resolved + " not under " + root + ")";
  };
  struct Case {
    std::string command;
    ordered_json args;
    std::string answer;
  };
  // A write to an existing target reports the resolved file, as link_out does. For a new file
  // there is nothing to resolve, so the parent folder is resolved and reported: dir_out/new.txt
  // names the outside folder. A bare "relative_new.txt" has no parent part and is refused for
  // that. The lengths 12, 5 and 4 keep the NUL byte inside each string.
  const Case cases[] = {
      {"list_project_files", path_arg(pr.p("a.txt")), "err:not a directory: " + pr.p("a.txt")},
      {"list_project_files", path_arg("/"), escape("/")},
      {"list_project_files", path_arg(pr.p("missing")), "err:path unavailable: " + kMissing},
      {"list_project_files", path_arg(pr.p("dir_out")), escape(outside.string())},
      {"list_project_files", path_arg(pr.p("sub/../..")), escape(pr.root.parent_path().string())},
      {"read_project_file", path_arg(pr.p("sub")), "err:not a file: " + pr.p("sub")},
      {"read_project_file", path_arg(pr.p("image.png")), "err:binary file \xE2\x80\x94 open in an external app"},
      {"read_project_file", path_arg(pr.p("link_out")), escape((outside / "secret.txt").string())},
      {"read_project_file", path_arg(pr.p("dir_out/secret.txt")), escape((outside / "secret.txt").string())},
      {"read_project_file", path_arg(pr.p("../proj_sibling/x.txt")),
       escape((pr.root.parent_path() / "proj_sibling" / "x.txt").string())},
      {"read_project_file", path_arg(pr.p("nothing.txt")), "err:path unavailable: " + kMissing},
      {"write_project_file", write_args(pr.p("link_out"), "x"), escape((outside / "secret.txt").string())},
      {"write_project_file", write_args(pr.p("dir_out/new.txt"), "x"), escape(outside.string())},
      {"write_project_file", write_args(pr.p("../escaped.txt"), "x"), escape(pr.root.parent_path().string())},
      {"write_project_file", write_args(pr.p("no/such/dir.txt"), "x"), "err:path unavailable: " + kMissing},
      {"write_project_file", write_args("relative_new.txt", "x"), "err:path has no parent"},
      {"read_project_file", path_arg(pr.p("a.txt") + std::string("\0/etc/passwd", 12)),
       "err:invalid args `path` for command `read_project_file`: path contains a NUL byte"},
      {"write_project_file", write_args(pr.p("a.txt") + std::string("\0.bak", 5), "x"),
       "err:invalid args `path` for command `write_project_file`: path contains a NUL byte"},
      {"list_project_files", path_arg(std::string("sub\0", 4)),
       "err:invalid args `path` for command `list_project_files`: path contains a NUL byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(pr.h.text(c.command, c.args), c.answer) << c.command << " " << dump_compact(c.args);
  // The target of link_out still holds its old text, so the refusal came before the file was
  // opened for writing or cut short.
  EXPECT_EQ(test::read_all(outside / "secret.txt"), "s");
  EXPECT_FALSE(fs::exists(outside / "new.txt"));
  EXPECT_FALSE(fs::exists(pr.root.parent_path() / "escaped.txt"));
  EXPECT_FALSE(fs::exists(pr.root / "no"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative_new.txt"));
  // A path cut at its NUL byte would have named a.txt, and the write of "x" would have landed
  // here.
  EXPECT_EQ(test::read_all(pr.root / "a.txt"), "a");
}

// Calls the functions without the dispatcher, which allows a root that does not exist.
TEST(ProjectFiles, ContainmentComparesWholeComponentsAndReportsAMissingRoot) {
  test::TempDir tmp;
  fs::path base = fs::canonical(tmp.path());
  touch(base / "b" / "in.txt");
  touch(base / "bc" / "out.txt");
  // The root counts as lying within itself; listing the project folder depends on that.
  EXPECT_EQ(desktop::check_within(base / "b", base / "b").resolved, base / "b");
  EXPECT_EQ(desktop::check_within(base / "b", base / "b" / "in.txt").resolved, base / "b" / "in.txt");
  // "bc" starts with the letters of "b" but is a different component, so it lies outside.
  EXPECT_EQ(desktop::check_within(base / "b", base / "bc" / "out.txt").error,
            "path escapes project root (" + (base / "bc" / "out.txt").string() + " not under " + (base / "b").string() + ")");
  // A missing root is reported as such even though the path being checked exists, so the two
  // failures can be told apart by their prefix.
  EXPECT_EQ(desktop::check_within(base / "gone", base / "b").error, "project root unavailable: " + kMissing);
  EXPECT_EQ(desktop::write_project_file(base / "gone", (base / "b" / "new.txt").string(), "x").error(),
            "project root unavailable: " + kMissing);
}

// A relative path starts at the working directory, not at the project root, and containment is
// checked afterwards. Both folders hold an a.txt with different text, so the wrong base would
// show.
TEST(ProjectFiles, RelativePathsResolveAgainstTheCurrentDirectory) {
  Project pr;
  touch(pr.root / "a.txt", "inside");
  test::TempDir elsewhere;
  fs::path out = fs::canonical(elsewhere.path());
  touch(out / "a.txt", "outside");
  {
    InDirectory cwd(out);
    EXPECT_EQ(pr.h.text("read_project_file", path_arg("a.txt")),
              "err:path escapes project root (" + (out / "a.txt").string() + " not under " + pr.root.string() + ")");
    // The folder "sub" does not exist in the working directory, so the write fails on the parent
    // before containment matters.
    EXPECT_EQ(pr.h.text("write_project_file", write_args("sub/new.txt", "x")), "err:path unavailable: " + kMissing);
  }
  // The inner block has ended, and with it the first InDirectory; now the working directory is the
  // project itself.
  InDirectory cwd(pr.root);
  auto read = pr.h.call("read_project_file", path_arg("./a.txt"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ((*read)["content"], "inside");
  // The answer carries the absolute resolved path, without the "./" of the request.
  EXPECT_EQ((*read)["path"], pr.p("a.txt"));
}

// Without an active project nothing falls back to the program's working directory (from "/" that
// would be the whole disk); a project whose folder is gone is refused the same way.
TEST(ProjectFiles, WithoutAnActiveProjectEveryCommandRefuses) {
  test::TempDir tmp;
  fs::path here = fs::canonical(tmp.path());
  touch(here / "file.rs", "fn main() {}\n");
  const std::string none = "err:No active project: open a project folder first";
  struct Case {
    std::string command;
    ordered_json args;
  };
  // The paths are relative, absolute, existing and absent altogether, and all get the same text:
  // the active project is looked up before the path is considered.
  const Case cases[] = {
      {"list_project_files", ordered_json::object()},
      {"list_project_files", path_arg("/")},
      {"read_project_file", path_arg("file.rs")},
      {"read_project_file", path_arg("/etc/hostname")},
      {"write_project_file", write_args((here / "new.md").string(), "# hi")},
  };
  // No set_active_project is called on this harness, which is the state under test.
  CommandHarness h;
  for (const fs::path& cwd_dir : {here, fs::path("/")}) {
    InDirectory cwd(cwd_dir);
    for (const auto& c : cases) EXPECT_EQ(h.text(c.command, c.args), none) << c.command << " " << dump_compact(c.args);
  }
  {
    Project gone;
    // The folder disappears after it was made active, so its existence has to be checked again
    // when a command runs, not just when the project is set.
    fs::remove_all(gone.root);
    EXPECT_EQ(gone.h.text("list_project_files"), "err:Project folder not found: " + gone.root.string());
  }
  EXPECT_FALSE(fs::exists(here / "new.md"));
}

// One harness serves both projects, so a root remembered from the first listing would show up in
// the second.
TEST(ProjectFiles, AChangeOfTheActiveProjectTakesEffectWithTheNextCall) {
  Project first;
  touch(first.root / "one.txt");
  EXPECT_EQ(first.names(), (Names{"one.txt:file:0"}));
  test::TempDir tmp;
  fs::path second = fs::canonical(tmp.path());
  touch(second / "two.txt");
  ASSERT_TRUE(first.h.call("set_active_project", path_arg(second.string())).has_value());
  EXPECT_EQ(first.names(), (Names{"two.txt:file:0"}));
  // The path was inside the project a moment ago and the file still exists; containment is
  // measured against the new root.
  EXPECT_EQ(first.h.text("read_project_file", path_arg(first.p("one.txt"))),
            "err:path escapes project root (" + first.p("one.txt") + " not under " + second.string() + ")");
}

// size_bytes reports the whole file even when the content is cut: big.txt answers 2,097,152 bytes
// of content and a size of 3,145,728.
TEST(ReadProjectFile, AnswersTextUpToTwoMebibytes) {
  Project pr;
  struct Case {
    std::string name;
    std::string bytes;
    std::size_t content_size;
    bool truncated;
  };
  std::string three_byte_char = "\xE2\x82\xAC";  // the euro sign
  // The letters fill bytes 0 to 2,097,150, so the first byte of the three-byte character is the
  // last one under the cap and the other two lie beyond it. A cut at the cap would leave a broken
  // character.
  std::string straddling = std::string(kCap - 1, 'a') + three_byte_char + "tail";
  // A file of exactly the cap is not truncated, and a NUL byte alone does not make a file binary,
  // since it is valid UTF-8.
  const Case cases[] = {
      {"exact.txt", std::string(kCap, 'x'), kCap, false},
      {"big.txt", std::string(3145728, 'y'), kCap, true},
      // The cut falls inside the last character, which is left out.
      {"straddle.txt", straddling, kCap - 1, true},
      {"nul.txt", std::string("a\0b", 3), 3, false},
      {"empty.txt", "", 0, false},
  };
  for (const auto& c : cases) {
    touch(pr.root / c.name, c.bytes);
    auto answer = pr.h.call("read_project_file", path_arg(pr.p(c.name)));
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error();
    EXPECT_EQ((*answer)["path"], pr.p(c.name));
    EXPECT_EQ((*answer)["language"], "plaintext");
    EXPECT_EQ((*answer)["content"].get<std::string>(), c.bytes.substr(0, c.content_size)) << c.name;
    EXPECT_EQ((*answer)["size_bytes"], c.bytes.size()) << c.name;
    EXPECT_EQ((*answer)["truncated"], c.truncated) << c.name;
  }
  // Invalid bytes inside the first 2 MiB of a large file, or at the very end of a small one.
  touch(pr.root / "bad_early.txt", "ok\xFF" + std::string(kCap, 'z'));
  // E2 82 are the first two bytes of a three-byte character. The file ends there by itself and was
  // not cut at the cap, so the half character counts as invalid instead of being dropped.
  touch(pr.root / "bad_end.txt", "ends in half a char \xE2\x82");
  for (const char* name : {"bad_early.txt", "bad_end.txt"}) {
    EXPECT_EQ(pr.h.text("read_project_file", path_arg(pr.p(name))), "err:binary file \xE2\x80\x94 open in an external app")
        << name;
  }
}

TEST(ReadProjectFile, TheLanguageComesFromTheResolvedFileNamesExtension) {
  Project pr;
  struct Case {
    std::string name;
    std::string language;
  };
  // The part after the last dot decides, without regard to case: "a.b.rs" is rust, while
  // "a.tar.gz" goes by "gz" and stays plaintext. A name that merely starts with a dot has no
  // extension, and "x." has an empty one.
  const Case cases[] = {
      {"main.H", "c"},           {"App.TSX", "typescript"},   {"x.cjs", "javascript"}, {"a.b.rs", "rust"},
      {"build.kts", "kotlin"},   {"w.hpp", "cpp"},            {"n.mdx", "markdown"},   {"s.zsh", "shell"},
      {"t.sass", "scss"},        {"i.htm", "html"},           {"c.yml", "yaml"},       {"p.swift", "swift"},
      {".bashrc", "plaintext"},  {"Makefile", "plaintext"},   {"x.", "plaintext"},     {"a.tar.gz", "plaintext"},
      {"odd.\xFFrs", "plaintext"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop::language_for(c.name), c.language) << c.name;
  // A link is named by its target.
  touch(pr.root / "real.py", "print(1)\n");
  fs::create_symlink(pr.root / "real.py", pr.root / "alias.txt");
  auto answer = pr.h.call("read_project_file", path_arg(pr.p("alias.txt")));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // By its own name alias.txt would be plaintext; both path and language come from the resolved
  // real.py.
  EXPECT_EQ((*answer)["path"], pr.p("real.py"));
  EXPECT_EQ((*answer)["language"], "python");
}

// The content is given as a whole each time, and a successful write answers null.
TEST(WriteProjectFile, CreatesOrReplacesTheWholeFile) {
  Project pr;
  fs::create_directories(pr.root / "sub");
  EXPECT_EQ(pr.h.text("write_project_file", write_args(pr.p("sub/new.ts"), "let a = 1;\n")), "ok:null");
  EXPECT_EQ(test::read_all(pr.root / "sub" / "new.ts"), "let a = 1;\n");
  // One byte over eleven: anything left of the longer text would show that the file was not cut.
  EXPECT_EQ(pr.h.text("write_project_file", write_args(pr.p("sub/new.ts"), "b")), "ok:null");
  EXPECT_EQ(test::read_all(pr.root / "sub" / "new.ts"), "b");
  // Empty content leaves an empty file; it neither deletes the file nor counts as a missing
  // argument.
  EXPECT_EQ(pr.h.text("write_project_file", write_args(pr.p("sub/new.ts"), "")), "ok:null");
  EXPECT_TRUE(fs::exists(pr.root / "sub" / "new.ts"));
  EXPECT_EQ(fs::file_size(pr.root / "sub" / "new.ts"), 0u);
  EXPECT_EQ(pr.h.text("write_project_file", write_args(pr.p("sub/../top.txt"), "t")), "ok:null");
  EXPECT_EQ(test::read_all(pr.root / "top.txt"), "t");
  // Multi-byte characters must arrive as the same UTF-8 bytes.
  EXPECT_EQ(pr.h.text("write_project_file", write_args(pr.p("unicode.txt"), "h\xC3\xA9llo \xE2\x82\xAC")), "ok:null");
  EXPECT_EQ(test::read_all(pr.root / "unicode.txt"), "h\xC3\xA9llo \xE2\x82\xAC");
}

// 0750 is unlike the modes a new file usually gets, so a replacement file that did not take over
// the old mode would be noticed.
TEST(WriteProjectFile, ALinkInsideTheProjectWritesItsTargetAndKeepsTheModeBits) {
  Project pr;
  touch(pr.root / "script.sh", "old");
  ::chmod((pr.root / "script.sh").c_str(), 0750);
  // The link holds a relative target, which is resolved from the folder of the link, not from the
  // working directory.
  fs::create_symlink("script.sh", pr.root / "run");
  EXPECT_EQ(pr.h.text("write_project_file", write_args(pr.p("run"), "new")), "ok:null");
  // The write goes to the resolved file; replacing the entry "run" itself would have turned the
  // link into a regular file and left script.sh old.
  EXPECT_TRUE(fs::is_symlink(pr.root / "run"));
  EXPECT_EQ(test::read_all(pr.root / "script.sh"), "new");
  struct stat st{};
  ASSERT_EQ(::stat((pr.root / "script.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// Unlike a link to an existing outside file, whose write is refused, this one has no target to
// resolve. Its parent lies in the project, so the write is allowed, but opening the name in the
// ordinary way would create the file outside.
TEST(WriteProjectFile, ADanglingLinkIsReplacedInsideTheProjectNotFollowedOutOfIt) {
  Project pr;
  test::TempDir elsewhere;
  fs::path outside = fs::canonical(elsewhere.path()) / "planted.txt";
  fs::create_symlink(outside, pr.root / "trap.txt");
  EXPECT_EQ(pr.h.text("write_project_file", write_args(pr.p("trap.txt"), "data")), "ok:null");
  EXPECT_FALSE(fs::exists(outside));
  // The entry is now a regular file holding the data: the link itself was replaced.
  EXPECT_FALSE(fs::is_symlink(pr.root / "trap.txt"));
  EXPECT_EQ(test::read_all(pr.root / "trap.txt"), "data");
}

TEST(ListProjectFiles, AnUnreadableDirectoryIsRefusedAndAnUnreadableChildHasNoChildren) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not bind the super-user";
  Project pr;
  // Both folders lose all permissions below and get 0700 back at the end, since a folder without
  // permissions cannot be emptied when the temporary tree is removed.
  touch(pr.root / "locked" / "inside.txt");
  touch(pr.root / "closed" / "inside.txt");
  ::chmod((pr.root / "locked").c_str(), 0);
  ::chmod((pr.root / "closed").c_str(), 0);
  // has_children is 0 although each folder holds a file: a child that cannot be read counts as
  // empty and does not make the listing of its parent fail.
  EXPECT_EQ(pr.names(), (Names{"closed:dir:0", "locked:dir:0"}));
  // Asked for directly, the same folder is an error; 13 is EACCES.
  EXPECT_EQ(pr.names(pr.p("locked")), (Names{"err:Permission denied (os error 13)"}));
  touch(pr.root / "unreadable.txt", "x");
  ::chmod((pr.root / "unreadable.txt").c_str(), 0);
  EXPECT_EQ(pr.h.text("read_project_file", path_arg(pr.p("unreadable.txt"))), "err:Permission denied (os error 13)");
  ::chmod((pr.root / "locked").c_str(), 0700);
  ::chmod((pr.root / "closed").c_str(), 0700);
}

// Another process swaps a project folder with a link to a folder outside while its files are listed,
// read and written: what was checked is what is used, so nothing outside is read, listed or written.
TEST(ProjectFiles, AFolderSwappedForALinkNeverLeadsOutside) {
  test::TempDir tmp;
  touch(tmp / "proj" / "sub" / "f.txt", "inside");
  touch(tmp / "outside" / "f.txt", "outside");
  touch(tmp / "outside" / "only_outside.txt", "outside");
  const fs::path root = fs::canonical(tmp / "proj");
  const fs::path outside = fs::canonical(tmp / "outside");
  // The link starts out inside the project under another name, so that the thread can exchange it
  // with sub.
  fs::create_directory_symlink(outside, root / "alt");

  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the two names in one step, so "sub" exists at every moment and is either
  // the real folder or the link. The thread uses root by reference and has to be joined before
  // root goes away.
  std::thread swapper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, (root / "sub").c_str(), AT_FDCWD, (root / "alt").c_str(), RENAME_EXCHANGE);
  });
  const std::string file = (root / "sub" / "f.txt").string();
  const std::string fresh = (root / "sub" / "new.txt").string();
  // The checks in this loop are EXPECTs on purpose: a fatal assertion would return while the
  // thread is still joinable, and destroying such a std::thread ends the program.
  for (int round = 0; round < 300; ++round) {
    // A refusal is a fine outcome here, as the path may lead outside at that moment. A read that
    // succeeds must not bring the outside text.
    if (auto r = desktop::read_project_file(root, file)) {
      EXPECT_NE(r->content, "outside") << round;
    }
    (void)desktop::write_project_file(root, file, "written");
    (void)desktop::write_project_file(root, fresh, "new");
    // The name only_outside.txt exists in the linked folder alone, so seeing it would mean that
    // the link was followed.
    if (auto listed = desktop::list_project_files(root, (root / "sub").string(), tmp.path())) {
      for (const auto& node : *listed) EXPECT_NE(node.name, "only_outside.txt") << round;
    }
  }
  stop = true;
  // The swapping has to be over before the outside folder is examined.
  swapper.join();

  std::vector<std::string> outside_names;
  for (const auto& e : fs::directory_iterator(outside)) outside_names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(outside_names.begin(), outside_names.end());
  // Neither new.txt nor a leftover temporary file may have appeared here.
  EXPECT_EQ(outside_names, (std::vector<std::string>{"f.txt", "only_outside.txt"}));
  EXPECT_EQ(test::read_all(outside / "f.txt"), "outside");
}
