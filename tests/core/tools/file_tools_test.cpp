/*
 * Runs the read, write, edit and patch tools with JSON arguments in a temporary directory and
 * compares the answers, wording included, with literal results. Most tests are tables: each row
 * puts a file in place or names a path, calls one tool and checks the answer, and the writing
 * tools are also judged by what is then on disk. Relative paths are resolved against the directory
 * passed as second argument, so the tests never change the working directory. The expected texts
 * are exact, so rewording a tool's message or changing its number padding means changing the rows
 * here.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_result_print.hpp"
#include "tolm/tools/file_tools.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// Each line ends in a newline, the last one too, so n is both the line count and the newline
// count; n = 0 gives an empty string.
std::string numbered_lines(std::size_t n, const char* prefix = "line ") {
  std::string s;
  for (std::size_t i = 1; i <= n; ++i) s += prefix + std::to_string(i) + "\n";
  return s;
}

// The expected rendering of lines first..last of numbered_lines.
std::string shown(std::size_t first, std::size_t last) {
  std::string s;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) s += "\n";
    char num[32];
    // The width of 4 is a minimum, not a limit: 7 becomes "   7: " and 10000 becomes "10000: ".
    // The buffer has room for the 20 digits of the largest 64-bit number.
    std::snprintf(num, sizeof num, "%4zu: ", i);
    // The std::string in the middle is needed: num and a bare literal are both character pointers,
    // which cannot be added.
    s += num + std::string("line ") + std::to_string(i);
  }
  return s;
}

// One row of the reading table: the file's bytes, the arguments besides the path, and the exact
// answer.
struct ReadCase {
  const char* what;
  std::string content;
  json args;  // "path" is added
  ToolResult answer;
};

}  // namespace

TEST(ReadFile, AnswersNumberedWindows) {
  test::TempDir dir;
  const std::vector<ReadCase> cases = {
      {"empty file", "", json::object(), ToolResult::success("")},
      {"offset past the end", "a\nb\nc\n", {{"offset", 10}}, ToolResult::success("")},
      {"limit 0", "a\nb\nc\n", {{"limit", 0}}, ToolResult::success("")},
      {"offset 0 counts as 1", "a\nb\n", {{"offset", 0}}, ToolResult::success("   1: a\n   2: b")},
      {"offset and limit", "a\nb\nc\nd\n", {{"offset", 2}, {"limit", 2}}, ToolResult::success("   2: b\n   3: c")},
      {"huge limit does not wrap", "a\nb\n", {{"offset", 2}, {"limit", UINT64_MAX}}, ToolResult::success("   2: b")},
      {"1000 lines whole", numbered_lines(1000), json::object(), ToolResult::success(shown(1, 1000))},
      {"1001 lines get the header", numbered_lines(1001), json::object(),
       ToolResult::success("[1001 lines, showing 1-500. Use offset/limit for more.]\n" + shown(1, 500))},
      {"offset present as null shows all", numbered_lines(5000), {{"offset", nullptr}},
       ToolResult::success(shown(1, 5000))},
      {"negative offset is absent but present", numbered_lines(1200), {{"offset", -1}, {"limit", 2}},
       ToolResult::success(shown(1, 2))},
      {"offset as text is absent", "a\nb\n", {{"offset", "2"}}, ToolResult::success("   1: a\n   2: b")},
      {"offset 2.0 is absent", "a\nb\n", {{"offset", 2.0}}, ToolResult::success("   1: a\n   2: b")},
      {"wide numbers written in full", numbered_lines(10000), {{"offset", 9999}},
       ToolResult::success("9999: line 9999\n10000: line 10000")},
      {"CRLF and trailing blanks", "one\r\ntwo  \r\n\r\n", json::object(),
       ToolResult::success("   1: one\n   2: two  \n   3:")},
      {"trailing blanks of the last line", "a\nb \t\r\n", json::object(), ToolResult::success("   1: a\n   2: b")},
      {"lone CR stays", "a\rb\nc", json::object(), ToolResult::success("   1: a\rb\n   2: c")},
      {"leading blanks kept", "  x\n", json::object(), ToolResult::success("   1:   x")},
      {"not UTF-8", "ok\n\xff\xfe\n", json::object(), ToolResult::failure("Error: stream did not contain valid UTF-8")},
      {"truncated sequence at the end", "ok\n\xC3", json::object(),
       ToolResult::failure("Error: stream did not contain valid UTF-8")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path p = dir / "f.txt";
    test::write_all(p, c.content);
    // The rows are const, so the path goes into a copy.
    json args = c.args;
    args["path"] = "f.txt";
    EXPECT_EQ(execute_read_file(args, dir.path()), c.answer);
  }
}

// Guards against checking UTF-8 block by block, where a character split over two reads would look
// like the truncated sequence that the table above expects to be refused.
TEST(ReadFile, CharactersCutBetweenReadsAreStillText) {
  test::TempDir dir;
  // A two-byte character sits across every 64 KiB read boundary.
  std::string content(65535, 'a');
  // The 'a's fill offsets 0 to 65534, so the first byte of this character is the last of the first
  // 65536 and its second byte opens the next block.
  content += "\xC3\xA9";
  // Takes the file past 131072 bytes, so a third block is needed as well.
  content += std::string(70000, 'b');
  content += "\n";
  test::write_all(dir / "wide.txt", content);
  auto r = execute_read_file(json{{"path", "wide.txt"}}, dir.path());
  // The text may be over 135000 bytes long, so a failure prints only its beginning.
  ASSERT_TRUE(r.ok) << r.text.substr(0, 100);
  // The content is a single line; the answer is that line with its number and without the final
  // newline.
  EXPECT_EQ(r.text, "   1: " + content.substr(0, content.size() - 1));
}

// A directory, a missing name and a device share one message. It carries the joined path with its
// dots left in, so "./sub/../missing" is not shortened, and a leading "~/" leads to the test's
// home directory.
TEST(ReadFile, PathsAndErrors) {
  test::TempDir dir;
  test::write_all(test::home() / "notes.txt", "from home\n");
  fs::create_directories(dir / "sub");
  struct Case {
    json args;
    ToolResult answer;
  };
  const std::vector<Case> cases = {
      {json::object(), ToolResult::failure("Missing required arg: path")},
      {{{"path", 5}}, ToolResult::failure("Missing required arg: path")},
      {{{"path", "~/notes.txt"}}, ToolResult::success("   1: from home")},
      {{{"path", "sub"}}, ToolResult::failure("Error: not a file: " + (dir / "sub").string())},
      {{{"path", "missing.txt"}}, ToolResult::failure("Error: not a file: " + (dir / "missing.txt").string())},
      {{{"path", "./sub/../missing"}}, ToolResult::failure("Error: not a file: " + dir.path().string() + "/./sub/../missing")},
      {{{"path", "/dev/null"}}, ToolResult::failure("Error: not a file: /dev/null")},
  };
  // The rows have no label, so the dumped arguments tell which one failed.
  for (const auto& c : cases) EXPECT_EQ(execute_read_file(c.args, dir.path()), c.answer) << c.args.dump();
}

// Lines are counted as a reader sees them and bytes as stored: "x\ny" is 2 lines though it has one
// newline, a final newline opens no further line, and the two-byte character plus two newlines
// make 4 bytes.
TEST(WriteFile, CreatesFoldersAndAnswersCounts) {
  test::TempDir dir;
  struct Case {
    json args;
    ToolResult answer;
    // The file to read back, or null for a row whose call is refused and so has nothing to
    // compare.
    const char* file;
  };
  std::string base = dir.path().string();
  const std::vector<Case> cases = {
      {{{"path", "a/b/c.txt"}, {"content", "x\ny"}},
       ToolResult::success("Wrote " + base + "/a/b/c.txt (2 lines, 3 bytes)"), "a/b/c.txt"},
      {{{"path", "empty.txt"}, {"content", ""}}, ToolResult::success("Wrote " + base + "/empty.txt (0 lines, 0 bytes)"),
       "empty.txt"},
      {{{"path", "u.txt"}, {"content", "\xC3\xA9\n\n"}},
       ToolResult::success("Wrote " + base + "/u.txt (2 lines, 4 bytes)"), "u.txt"},
      {{{"content", "x"}}, ToolResult::failure("Missing required arg: path"), nullptr},
      {{{"path", "n.txt"}}, ToolResult::failure("Missing required arg: content"), nullptr},
      {{{"path", "n.txt"}, {"content", 1}}, ToolResult::failure("Missing required arg: content"), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(execute_write_file(c.args, dir.path()), c.answer) << c.args.dump();
    if (c.file) {
      EXPECT_EQ(test::read_all(dir / c.file), c.args["content"].get<std::string>());
    }
  }
  // Both rows that lack a usable content name this file, so a refusal must come before anything is
  // created.
  EXPECT_FALSE(fs::exists(dir / "n.txt"));

  // A path through an existing file cannot become a folder.
  test::write_all(dir / "plain", "p");
  // Only the start and the closing bracket of the message are checked, as the part between them is
  // left open.
  auto r = execute_write_file(json{{"path", "plain/x.txt"}, {"content", "x"}}, dir.path());
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("Error: ")) << r.text;
  EXPECT_TRUE(r.text.ends_with(")")) << r.text;
  EXPECT_EQ(test::read_all(dir / "plain"), "p");

  // A directory in the file's place.
  fs::create_directories(dir / "isdir");
  // 21 is EISDIR on Linux.
  EXPECT_EQ(execute_write_file(json{{"path", "isdir"}, {"content", "x"}}, dir.path()),
            ToolResult::failure("Error: Is a directory (os error 21)"));
}

// Writing through a link must change the target and leave the link a link; a plain rename over the
// link's own name would turn it into a regular file and leave run.sh with the old text.
TEST(WriteFile, ReplacesKeepingModeAndWritesThroughLinks) {
  test::TempDir dir;
  test::write_all(dir / "run.sh", "old");
  ::chmod((dir / "run.sh").c_str(), 0751);
  // The target is relative and so is resolved from the link's own folder, not from the working
  // directory of the test.
  fs::create_symlink("run.sh", dir / "link.sh");
  ASSERT_TRUE(execute_write_file(json{{"path", "link.sh"}, {"content", "new"}}, dir.path()).ok);
  EXPECT_TRUE(fs::is_symlink(dir / "link.sh"));
  EXPECT_EQ(test::read_all(dir / "run.sh"), "new");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "run.sh").c_str(), &st), 0);
  // The mask drops the file-type bits and keeps the permission, set-id and sticky bits. 0751 is
  // not a mode that a newly created file would normally get, so a lost mode shows.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // No temporary file is left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  // These are run.sh and link.sh; the count has to be taken before the folder and second link
  // below are added.
  EXPECT_EQ(names.size(), 2u);

  // A link whose target does not exist yet: the target is created and the link kept.
  fs::create_directories(dir / "real");
  // The folder exists but later.txt does not, so the link dangles until the tool writes through
  // it.
  fs::create_symlink("real/later.txt", dir / "ahead");
  ASSERT_TRUE(execute_write_file(json{{"path", "ahead"}, {"content", "made"}}, dir.path()).ok);
  EXPECT_TRUE(fs::is_symlink(dir / "ahead"));
  EXPECT_EQ(test::read_all(dir / "real" / "later.txt"), "made");
  // edit_file writes through a link too.
  ASSERT_TRUE(execute_edit_file(json{{"path", "link.sh"}, {"old_string", "new"}, {"new_string", "newer"}}, dir.path()).ok);
  EXPECT_TRUE(fs::is_symlink(dir / "link.sh"));
  EXPECT_EQ(test::read_all(dir / "run.sh"), "newer");
}

TEST(WriteFile, AFailedWriteKeepsTheOldContent) {
  // A file-size limit makes the write fail half-way; the old content must survive (also for root).
  test::TempDir dir;
  const std::string old = "precious old content\n";
  for (const char* tool : {"write_file", "edit_file", "patch_file"}) {
    test::write_all(dir / "keep.txt", old);
    // The limit is set in a child because it holds for the whole process, and a lowered hard limit
    // cannot be raised again without privilege.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // The replacement text is 100000 bytes against a limit of 4096, so the write must fail. With
      // SIGXFSZ ignored it fails with EFBIG, which is 27; by default the signal would kill the
      // child.
      rlimit lim{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      std::string big(100000, 'z');
      ToolResult r;
      // "old" occurs once in the file, so the edit and the patch get past matching and fail only
      // when they write.
      if (std::string(tool) == "write_file")
        r = execute_write_file(json{{"path", "keep.txt"}, {"content", big}}, dir.path());
      else if (std::string(tool) == "edit_file")
        r = execute_edit_file(json{{"path", "keep.txt"}, {"old_string", "old"}, {"new_string", big}}, dir.path());
      else
        r = execute_patch_file(json{{"path", "keep.txt"}, {"edits", json::array({{{"old", "old"}, {"new", big}}})}},
                               dir.path());
      // The verdict travels as the exit status, since a failed expectation in the child would not
      // reach the parent. _exit runs no destructors or exit handlers, so the child neither ends
      // the test program a second time nor touches the directory the parent checks next.
      _exit(!r.ok && r.text == "Error: File too large (os error 27)" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit status means something only after a normal exit, so that is tested first; a child
    // killed by a signal counts as a failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool;
    EXPECT_EQ(test::read_all(dir / "keep.txt"), old) << tool;
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) (void)e, ++entries;
    // Only keep.txt may remain; a half-written temporary file would make this 2.
    EXPECT_EQ(entries, 1u) << tool;
  }
}

// FIFOs and devices are refused at once by every file tool: a FIFO would block and /dev/zero never ends.
TEST(FileTools, RefuseWhatIsNotARegularFile) {
  test::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero-link");
  // The arguments are complete apart from the path, so a refusal can only be about the kind of
  // file and not about a missing argument.
  const json edit = {{"old_string", "a"}, {"new_string", "b"}};
  const json patch = {{"edits", json::array({{{"old", "a"}, {"new", "b"}}})}};
  const json write = {{"content", "x"}};
  for (const std::string& path : {(dir / "pipe").string(), std::string("/dev/zero"), (dir / "zero-link").string()}) {
    // The message names the path as it was given: the link is reported under its own name, not as
    // /dev/zero.
    const ToolResult refused = ToolResult::failure("Error: not a file: " + path);
    // Takes its argument by value, so the shared edit, patch and write objects stay without a
    // path.
    auto with_path = [&](json args) {
      args["path"] = path;
      return args;
    };
    EXPECT_EQ(execute_read_file(with_path(json::object()), dir.path()), refused);
    EXPECT_EQ(execute_edit_file(with_path(edit), dir.path()), refused);
    EXPECT_EQ(execute_patch_file(with_path(patch), dir.path()), refused);
    EXPECT_EQ(execute_write_file(with_path(write), dir.path()), refused);
  }
  struct stat st{};
  ASSERT_EQ(::stat((dir / "pipe").c_str(), &st), 0);
  // A write that put a new file in place of the old name would have left a regular file here.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir / "zero-link"));
}

TEST(EditFile, AnswersAndErrors) {
  test::TempDir dir;
  // The answers show the full path although the calls pass the relative one.
  std::string p = (dir / "f.rs").string();
  struct Case {
    const char* what;
    std::string before;
    json args;  // "path" is added unless the case has it
    ToolResult answer;
    // Checked for refused edits too, where it repeats the earlier content.
    std::string after;
  };
  const std::string code = "fn main() {\n    let x = 1;\n}\n";
  // An edit needs exactly one match. An empty old_string matches at each character boundary: once
  // in an empty file, but 6 times in the five-character word, where counting its six bytes would
  // give 7. Matches do not overlap, so "aa" is found once in "aaa" and the result is "ba".
  const std::vector<Case> cases = {
      {"unique", code, {{"old_string", "x = 1"}, {"new_string", "y = 2"}},
       ToolResult::success("Edited " + p + "\n--- old\n+++ new\n-x = 1\n+y = 2"), "fn main() {\n    let y = 2;\n}\n"},
      {"twice", "ab ab", {{"old_string", "ab"}, {"new_string", "c"}},
       ToolResult::failure("Error: found 2 matches \xE2\x80\x94 provide more context to make it unique."), "ab ab"},
      {"not found with hint", code, {{"old_string", "let y = 2;"}, {"new_string", "z"}},
       ToolResult::failure("Error: string not found in file. Similar line: '    let x = 1;'"), code},
      {"not found without hint", code, {{"old_string", "zzz"}, {"new_string", "z"}},
       ToolResult::failure("Error: string not found in file."), code},
      {"same text rewrites", "abc", {{"old_string", "b"}, {"new_string", "b"}},
       ToolResult::success("Edited " + p + "\n--- old\n+++ new\n-b\n+b"), "abc"},
      {"empty old in empty file", "", {{"old_string", ""}, {"new_string", "all\n"}},
       ToolResult::success("Edited " + p + "\n--- old\n+++ new\n+all"), "all\n"},
      {"empty old in five characters", "h\xC3\xA9llo", {{"old_string", ""}, {"new_string", "x"}},
       ToolResult::failure("Error: found 6 matches \xE2\x80\x94 provide more context to make it unique."),
       "h\xC3\xA9llo"},
      {"occurrences do not overlap", "aaa", {{"old_string", "aa"}, {"new_string", "b"}},
       ToolResult::success("Edited " + p + "\n--- old\n+++ new\n-aa\n+b"), "ba"},
      {"missing old_string", "abc", {{"new_string", "x"}}, ToolResult::failure("Missing required arg: old_string"),
       "abc"},
      {"missing new_string", "abc", {{"old_string", "a"}}, ToolResult::failure("Missing required arg: new_string"),
       "abc"},
      {"not UTF-8", "a\xff", {{"old_string", "a"}, {"new_string", "b"}},
       ToolResult::failure("Error: stream did not contain valid UTF-8"), "a\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_all(dir / "f.rs", c.before);
    json args = c.args;
    args["path"] = "f.rs";
    EXPECT_EQ(execute_edit_file(args, dir.path()), c.answer);
    EXPECT_EQ(test::read_all(dir / "f.rs"), c.after);
  }
  // Editing a file that is not there gives the system's error and, unlike writing, does not create
  // it.
  EXPECT_EQ(execute_edit_file(json{{"path", "nope.rs"}, {"old_string", "a"}, {"new_string", "b"}}, dir.path()),
            ToolResult::failure("Error: No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(dir / "nope.rs"));
  // new_string is missing as well, so this also fixes the order: the path is checked first.
  EXPECT_EQ(execute_edit_file(json{{"old_string", "a"}}, dir.path()), ToolResult::failure("Missing required arg: path"));
}

// Edits are applied in order to the text as the earlier ones left it, and the file changes only if
// each of them succeeds. Errors number the edits from 1.
TEST(PatchFile, AppliesAllOrNothing) {
  test::TempDir dir;
  std::string p = (dir / "f.txt").string();
  struct Case {
    const char* what;
    json edits;
    ToolResult answer;
    std::string after;
  };
  const std::string start = "alpha\nbeta\ngamma\n";
  // "delta" is not in the starting text, so the second row passes only if edit 2 sees the result
  // of edit 1. In the "omega" row edit 1 would succeed alone, yet the file must keep "alpha". The
  // ambiguous "a" occurs twice in alpha, once in beta and twice in gamma, hence 5.
  const std::vector<Case> cases = {
      {"two edits", json::array({{{"old", "alpha"}, {"new", "ALPHA"}}, {{"old", "gamma"}, {"new", "GAMMA"}}}),
       ToolResult::success("Applied 2 edits to " + p), "ALPHA\nbeta\nGAMMA\n"},
      {"second sees the first", json::array({{{"old", "beta"}, {"new", "delta"}}, {{"old", "delta\n"}, {"new", ""}}}),
       ToolResult::success("Applied 2 edits to " + p), "alpha\ngamma\n"},
      {"empty edits rewrite", json::array(), ToolResult::success("Applied 0 edits to " + p), start},
      {"second not found", json::array({{{"old", "alpha"}, {"new", "A"}}, {{"old", "omega"}, {"new", "O"}}}),
       ToolResult::failure("Error in edit 2: string not found"), start},
      {"ambiguous", json::array({{{"old", "a"}, {"new", "A"}}}),
       ToolResult::failure("Error in edit 1: 5 matches \xE2\x80\x94 need unique string"), start},
      {"not an object", json::array({{{"old", "alpha"}, {"new", "A"}}, "text"}),
       ToolResult::failure("Error in edit 2: invalid edit object"), start},
      {"old checked first", json::array({json::object()}), ToolResult::failure("Error in edit 1: missing old"), start},
      {"missing new", json::array({{{"old", "beta"}}}), ToolResult::failure("Error in edit 1: missing new"), start},
      {"new of wrong type", json::array({{{"old", "beta"}, {"new", nullptr}}}),
       ToolResult::failure("Error in edit 1: missing new"), start},
      {"edits as object", {{"old", "alpha"}, {"new", "A"}}, ToolResult::failure("Missing required arg: edits"), start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_all(dir / "f.txt", start);
    EXPECT_EQ(execute_patch_file(json{{"path", "f.txt"}, {"edits", c.edits}}, dir.path()), c.answer);
    EXPECT_EQ(test::read_all(dir / "f.txt"), c.after);
  }
  EXPECT_EQ(execute_patch_file(json{{"edits", json::array()}}, dir.path()),
            ToolResult::failure("Missing required arg: path"));
  EXPECT_EQ(execute_patch_file(json{{"path", "f.txt"}}, dir.path()), ToolResult::failure("Missing required arg: edits"));
  // An empty list of edits still needs an existing file.
  EXPECT_EQ(execute_patch_file(json{{"path", "none.txt"}, {"edits", json::array()}}, dir.path()),
            ToolResult::failure("Error: No such file or directory (os error 2)"));
}
