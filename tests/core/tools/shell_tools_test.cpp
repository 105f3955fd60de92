/*
 * Checks what the command and git tools answer, first on made-up outcomes and then by running real
 * programs. The made-up ones go straight to command_answer, which joins output, line limit and
 * status into one text; the real ones go through execute_run_command or git_tool in a temporary
 * folder. A successful result means that the tool gave an answer, even when the program failed; a
 * failure means that the call was refused or could not be carried out. Some tests change the
 * environment or standard input of the whole test process and put them back, so they cannot share
 * it with tests running at the same time.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_result_print.hpp"
#include "tolm/tools/git_confinement.hpp"
#include "tolm/tools/shell_tools.hpp"

using namespace tolm;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolm::test::ScopedEnv;

namespace {

// The git tool as the dispatcher runs it under the default rules: confined where the kernel can confine
// it (elsewhere such a call is refused, which the confinement's own tests show).
ToolResult git_tool(const json& args, const fs::path& cwd) { return execute_git(args, cwd, landlock_abi() > 0); }

// Both ends are included and each line ends in a line feed, so callers cut the last byte where an
// answer is expected without one.
std::string lines_text(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
  return s;
}

// The whole text goes into the head, with tail and dropped counts left at their defaults, as for
// output small enough to be kept entire.
ChildOutcome exited(std::string out, std::string err, int code) {
  ChildOutcome o;
  o.out.head = std::move(out);
  o.err.head = std::move(err);
  o.exit_code = code;
  return o;
}

ChildOutcome signalled(std::string out) {
  ChildOutcome o;
  o.out.head = std::move(out);
  o.signal = SIGKILL;
  return o;
}

// A command stopped at its limit also carries the kill signal. The expected answer shows only the
// time-out line, so command_answer has to let timed_out win over the signal.
ChildOutcome timed_out(std::string out) {
  ChildOutcome o = signalled(std::move(out));
  o.timed_out = true;
  return o;
}

// The peak resident size of this process so far, in KiB.
long peak_rss_kib() {
  // VmHWM is a high-water mark that does not fall when memory is freed, so a large buffer held
  // only for a moment during a command still shows.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

TEST(CommandAnswer, CombinesOutputsStatusAndLineLimit) {
  const std::string head100 = lines_text(1, 100);
  const std::string tail100 = lines_text(151, 250);
  struct Case {
    const char* what;
    ChildOutcome outcome;
    CommandTool tool;
    std::string answer;
  };
  // The two tools differ in when they show a status. run_command adds it for each non-zero exit
  // and writes -1 for a signal. git adds it only when there is no output but blanks, since its own
  // message explains the failure. The line limit is 200: exactly 200 lines pass whole, while 250
  // become the first and last hundred around a note.
  const std::vector<Case> cases = {
      {"nothing, status 0", exited("", "", 0), CommandTool::run_command, "[no output]"},
      {"nothing, status 3", exited("", "", 3), CommandTool::run_command, "[exit code: 3]"},
      {"stdout without line feed, stderr, status 1", exited("a", "b", 1), CommandTool::run_command,
       "a\nb\n[exit code: 1]"},
      {"blank stderr dropped", exited("x\n", "  \n\t\n", 2), CommandTool::run_command, "x\n[exit code: 2]"},
      {"stderr kept untrimmed", exited("", "  warn\n", 0), CommandTool::run_command, "  warn"},
      {"250 lines", exited(lines_text(1, 250), "", 0), CommandTool::run_command,
       head100 + "\n... [50 lines omitted] ...\n\n" + tail100.substr(0, tail100.size() - 1)},
      {"exactly 200 lines", exited(lines_text(1, 200), "", 0), CommandTool::run_command,
       lines_text(1, 200).substr(0, lines_text(1, 200).size() - 1)},
      {"CRLF, trailing blank lines, leading kept", exited("\n\nx\r\ny\r\n\r\n\n", "", 0), CommandTool::run_command,
       "\n\nx\ny"},
      {"signal under run_command", signalled("part"), CommandTool::run_command, "part\n[exit code: -1]"},
      {"signal under git", signalled("part"), CommandTool::git, "part"},
      {"timed out", timed_out("so far\n"), CommandTool::run_command, "so far\n[timed out after 7s]"},
      {"git timed out without output", timed_out(""), CommandTool::git, "[timed out after 7s]"},
      {"git error message, no status line", exited("", "fatal: bad revision\n", 128), CommandTool::git,
       "fatal: bad revision"},
      {"git silent failure", exited("", "", 1), CommandTool::git, "[exit code: 1]"},
      {"git blank output then status line directly", exited("  ", "", 1), CommandTool::git, "  [exit code: 1]"},
      {"git success", exited("ok\n", "", 0), CommandTool::git, "ok"},
  };
  // The 7 is only the number of seconds written into the time-out line; nothing is run or waited
  // for.
  for (const auto& c : cases) EXPECT_EQ(command_answer(c.outcome, c.tool, 7), c.answer) << c.what;
}

TEST(CommandAnswer, DroppedMiddleStillCountsItsLines) {
  ChildOutcome o;
  // The head has 150 lines, the dropped part 1,000 and the tail 150, together 1,300. With 200
  // shown, 1,100 are omitted, including 50 at the end of the head and 50 at the start of the tail.
  o.out.head = lines_text(1, 150);
  o.out.dropped_newlines = 1000;
  o.out.dropped_bytes = 6000;
  o.out.tail = lines_text(1151, 1300);
  o.exit_code = 0;
  std::string tail = lines_text(1201, 1300);
  EXPECT_EQ(command_answer(o, CommandTool::run_command, 1),
            lines_text(1, 100) + "\n... [1100 lines omitted] ...\n\n" + tail.substr(0, tail.size() - 1));
}

TEST(CommandAnswer, ADroppedMiddleIsMarkedWhereItWas) {
  ChildOutcome few;
  // There are far fewer than 200 lines here, so no line is cut and the gap is given in bytes. The
  // note gets blank lines around it even though the gap lies in the middle of a line.
  few.out.head = "abc";
  few.out.dropped_bytes = 1000;
  few.out.tail = "def\nend\n";
  few.exit_code = 0;
  EXPECT_EQ(command_answer(few, CommandTool::run_command, 1), "abc\n\n... [1000 bytes omitted] ...\n\ndef\nend");

  // The line the cut split in two counts once: 150 + 10 + 150 lines, 200 of them shown.
  ChildOutcome many;
  many.out.head = lines_text(1, 150) + "ab";
  many.out.dropped_newlines = 10;
  many.out.dropped_bytes = 100;
  many.out.tail = "cd\n" + lines_text(1, 149);
  many.exit_code = 0;
  // The last hundred lines of the tail; the rejoined line "ab...cd" falls into the omitted part.
  std::string tail = lines_text(50, 149);
  EXPECT_EQ(command_answer(many, CommandTool::run_command, 1),
            lines_text(1, 100) + "\n... [110 lines omitted] ...\n\n" + tail.substr(0, tail.size() - 1));
}

TEST(RunCommand, OutputBeyondTheCaptureIsMarked) {
  test::TempDir dir;
  // The command prints 3,000,000 letters, a line feed and "end" with its own, 3,000,005 bytes. The
  // capture keeps the first and last 512 KiB, 1,048,576 bytes together, so 1,951,429 are dropped.
  // The kept tail ends in five bytes that are not x, hence the 5 taken off its length.
  auto r = execute_run_command(json{{"command", "head -c 3000000 /dev/zero | tr '\\0' x; echo; echo end"}}, dir.path(), 60);
  EXPECT_EQ(r, ToolResult::success(std::string(512 * 1024, 'x') + "\n\n... [1951429 bytes omitted] ...\n\n" +
                                   std::string(512 * 1024 - 5, 'x') + "\nend"));
}

TEST(SplitShellWords, SplitsLikeAShellWithoutExpanding) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // Dollar signs, backticks and operators are ordinary text, and quoted pieces that touch join
  // into one word. Inside double quotes a backslash disappears before a quote or another backslash
  // but stays before the d. Empty quotes give an empty word, while empty text gives no words.
  const std::vector<Case> cases = {
      {"commit -m \"two words\"", {"commit", "-m", "two words"}},
      {"  log\t--oneline \n -3 ", {"log", "--oneline", "-3"}},
      {"a'b c'd", {"ab cd"}},
      {"'$HOME' \"$HOME\" $(id) `id` ; | && > x", {"$HOME", "$HOME", "$(id)", "`id`", ";", "|", "&&", ">", "x"}},
      {"\"a\\\"b\\\\c\\d\"", {"a\"b\\c\\d"}},
      {"a\\ b \\'", {"a b", "'"}},
      {"'' \"\"", {"", ""}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto words = split_shell_words(c.text);
    ASSERT_TRUE(words) << c.text;
    EXPECT_EQ(*words, c.words) << c.text;
  }
  // Text that ends inside a quote or right after a backslash is an error; no words are guessed
  // from it.
  EXPECT_EQ(split_shell_words("commit -m \"open").error(), "unterminated quote");
  EXPECT_EQ(split_shell_words("it's").error(), "unterminated quote");
  EXPECT_EQ(split_shell_words("end\\").error(), "trailing backslash");
}

TEST(RunCommand, RunsInTheChosenDirectory) {
  test::TempDir dir;
  fs::create_directories(dir / "sub");
  // The row that runs ls in "~" expects this name alone, so the home folder must hold no other
  // visible entry at that point.
  test::write_all(test::home() / "marker", "");
  struct Case {
    json args;
    ToolResult answer;
  };
  // A non-zero exit or a killed shell is still a successful answer, with the status on its last
  // line. A working folder that does not exist is a failure, because the command cannot start
  // there.
  const std::vector<Case> cases = {
      {{{"command", "pwd"}}, ToolResult::success(dir.path().string())},
      {{{"command", "pwd"}, {"working_dir", "sub"}}, ToolResult::success((dir / "sub").string())},
      {{{"command", "ls"}, {"working_dir", "~"}}, ToolResult::success("marker")},
      {{{"command", "echo out; echo err >&2; exit 4"}}, ToolResult::success("out\nerr\n[exit code: 4]")},
      {{{"command", "printf partial; kill -9 $$"}}, ToolResult::success("partial\n[exit code: -1]")},
      {{{"command", "printf 'a\\r\\nb\\r\\n\\n\\n'"}}, ToolResult::success("a\nb")},
      {{{"command", "pwd"}, {"working_dir", "missing"}},
       ToolResult::failure("Error: No such file or directory (os error 2)")},
      {{{"command", 1}}, ToolResult::failure("Missing required arg: command")},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_run_command(c.args, dir.path(), 30), c.answer) << c.args.dump();
}

// Commands read end-of-file, never the program's own input (which belongs to whoever started Tolm).
TEST(RunCommand, CommandsAndGitReadNothingFromTheProgramsInput) {
  test::TempDir dir;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string waiting = "input meant for the program\n";
  // The text is far smaller than a pipe's buffer, so the write returns although nobody is reading
  // yet.
  ASSERT_EQ(::write(pipe_fds[1], waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
  // The write end stays open until both commands are done. A child that inherited this input would
  // print the waiting text and then block for more, instead of meeting an end of file.
  int saved = ::dup(0);
  ::dup2(pipe_fds[0], 0);
  ::close(pipe_fds[0]);
  auto from_cat = execute_run_command(json{{"command", "cat; echo end"}}, dir.path(), 30);
  ASSERT_TRUE(git_tool(json{{"args", "init -q"}}, dir.path()).ok);
  // The hash of empty input.
  auto from_git = git_tool(json{{"args", "hash-object --stdin"}}, dir.path());
  ::dup2(saved, 0);
  ::close(saved);
  ::close(pipe_fds[1]);
  // The answers are compared only after the real standard input is back. "end" alone shows that
  // cat read no text and did not wait.
  EXPECT_EQ(from_cat, ToolResult::success("end"));
  EXPECT_EQ(from_git, ToolResult::success("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"));
}

TEST(RunCommand, TimeLimitEndsAPipelineAndItsBackgroundChild) {
  test::TempDir dir;
  CommandLimits limits;
  // Long enough for a login shell to start on a loaded machine, short enough to keep the suite quick.
  limits.time_limit = 3s;
  limits.shown_secs = 3;
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the output pipe. Killing only the shell would leave that pipe
  // open, and a reader waiting for its end would wait the full 60 seconds.
  auto r = execute_run_command_limited(
      json{{"command", "echo started; sleep 60 & echo $! > bg.pid; sleep 60 | cat"}}, dir.path(), limits);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r, ToolResult::success("started\n[timed out after 3s]"));
  // A wide margin for a slow machine, yet far below the 60 seconds of either sleep.
  EXPECT_LT(took, 15s);
  // Without this file there would be no number to read, and std::stoi throws on empty text.
  ASSERT_TRUE(fs::exists(dir / "bg.pid"));
  pid_t bg = std::stoi(test::read_all(dir / "bg.pid"));
  // The whole group was killed: the background sleep is gone (reaped by init, or a zombie for a moment).
  bool gone = false;
  // Allows up to two seconds, 100 tries of 20 ms, for the killed process to disappear.
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(bg) + "/stat");
    std::string content;
    std::getline(stat, content);
    // An empty line means that the process has no stat file any more. Otherwise its state letter
    // follows the name in brackets, and Z marks a zombie.
    gone = content.empty() || content.find(") Z") != std::string::npos;
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone);
}

TEST(RunCommand, AFloodOfOutputIsAnsweredWithBoundedMemory) {
  test::TempDir dir;
  // Read before the command runs, so the peak reached by the test program up to here is not
  // charged to this command.
  long before = peak_rss_kib();
  // About 100 MB of output; holding it would grow the process by at least that much.
  auto r = execute_run_command(json{{"command", "yes 0123456789 | head -n 9000000; echo last"}}, dir.path(), 120);
  long grown_mib = (peak_rss_kib() - before) / 1024;
  ASSERT_TRUE(r.ok);
  std::string first100, last99;
  for (int i = 0; i < 100; ++i) first100 += "0123456789\n";
  for (int i = 0; i < 99; ++i) last99 += "0123456789\n";
  // Nine million lines and "last" make 9,000,001; less the 200 shown, 8,999,801 are omitted.
  // "last" is one of the final hundred, so 99 repeated lines stand before it.
  EXPECT_EQ(r.text, first100 + "\n... [8999801 lines omitted] ...\n\n" + last99 + "last");
  // Leaves room for the two 512 KiB parts and their copies, but not for the 99 MB that the command
  // prints.
  EXPECT_LT(grown_mib, 40);
}

TEST(RunCommand, SeveralHundredKilobytesAreCutByLinesOnly) {
  test::TempDir dir;
  // The numbers take 588,895 bytes: more than the 512 KiB head but less than head and tail
  // together. No byte is dropped, the two parts must join without a seam, and only the line limit
  // cuts the answer.
  auto r = execute_run_command(json{{"command", "seq 1 100000"}}, dir.path(), 60);
  std::string head, tail;
  for (int i = 1; i <= 100; ++i) head += std::to_string(i) + "\n";
  for (int i = 99901; i <= 100000; ++i) tail += std::to_string(i) + (i < 100000 ? "\n" : "");
  EXPECT_EQ(r, ToolResult::success(head + "\n... [99800 lines omitted] ...\n\n" + tail));
}

TEST(Git, WordsReachGitAsSeparateArgumentsAndNothingElseRuns) {
  test::TempDir dir;
  // git needs a name and an address to commit; giving them here keeps the test independent of the
  // machine's own git settings.
  ScopedEnv n1("GIT_AUTHOR_NAME", "T"), n2("GIT_AUTHOR_EMAIL", "t@example.invalid"), n3("GIT_COMMITTER_NAME", "T"),
      n4("GIT_COMMITTER_EMAIL", "t@example.invalid");
  ASSERT_TRUE(git_tool(json{{"args", "init -q"}}, dir.path()).ok);
  test::write_all(dir / "a.txt", "a\n");
  ASSERT_TRUE(git_tool(json{{"args", "add a.txt"}}, dir.path()).ok);
  auto committed = git_tool(json{{"args", "commit -q -m \"two words\""}}, dir.path());
  EXPECT_EQ(committed, ToolResult::success("[no output]"));
  // The message comes back whole, so the quoted words reached git as one argument.
  EXPECT_EQ(git_tool(json{{"args", "log --format=%s"}}, dir.path()), ToolResult::success("two words"));

  // A shell would run touch in each of these. Here the operators are handed to git as odd
  // arguments; git may complain, and that complaint is still a successful answer.
  for (const char* args : {"status ; touch pwned1", "log $(touch pwned2)", "log `touch pwned3`",
                           "status | touch pwned4", "status && touch pwned5", "status > pwned6",
                           "log --format=%s\n touch pwned7", "status '; touch pwned8'"}) {
    auto r = git_tool(json{{"args", args}}, dir.path());
    EXPECT_TRUE(r.ok) << args;
  }
  for (int i = 1; i <= 8; ++i) EXPECT_FALSE(fs::exists(dir / ("pwned" + std::to_string(i)))) << i;
}

TEST(Git, StatusLinesAndErrors) {
  test::TempDir dir;
  auto not_repo = git_tool(json{{"args", "log"}}, dir.path());
  EXPECT_TRUE(not_repo.ok);
  EXPECT_TRUE(not_repo.text.starts_with("fatal: not a git repository")) << not_repo.text;
  // git's message already explains the failure, so no status line is added.
  EXPECT_EQ(not_repo.text.find("[exit code"), std::string::npos);
  // "git diff --quiet --no-index" with differing files exits 1 and prints nothing.
  test::write_all(dir / "a", "1");
  test::write_all(dir / "b", "2");
  EXPECT_EQ(git_tool(json{{"args", "diff --quiet --no-index a b"}}, dir.path()), ToolResult::success("[exit code: 1]"));
  // The words are split before git starts, so an open quote fails the call itself and is not
  // reported as output of git.
  EXPECT_EQ(git_tool(json{{"args", "commit -m \"open"}}, dir.path()), ToolResult::failure("Error: unterminated quote"));
  EXPECT_EQ(git_tool(json{{"args", true}}, dir.path()), ToolResult::failure("Missing required arg: args"));
}

// The real git in a real repository: what run_command would refuse cannot come in through git's own
// switches or the repository's aliases, and nothing waits on an editor, a pager or standard input.
TEST(Git, ProgramRunningSwitchesAreRefusedAndNothingWaitsOnAPerson) {
  test::TempDir dir;
  ScopedEnv n1("GIT_AUTHOR_NAME", "T"), n2("GIT_AUTHOR_EMAIL", "t@example.invalid"), n3("GIT_COMMITTER_NAME", "T"),
      n4("GIT_COMMITTER_EMAIL", "t@example.invalid");
  // Editors and pagers that would hang the call if git used them.
  ScopedEnv e1("GIT_EDITOR", "sleep 600"), e2("EDITOR", "sleep 600"), e3("VISUAL", "sleep 600"),
      e4("GIT_PAGER", "sleep 600");
  ASSERT_TRUE(git_tool(json{{"args", "init -q"}}, dir.path()).ok);
  fs::create_directories(dir / "victim");
  test::write_all(dir / "victim" / "keep", "k");
  // The aliases are written straight into the file because the tool refuses to set them. The
  // temporary stream closes at the end of the statement, so the text is on disk before the next
  // git call. "via" reaches the command through a second alias, and "st" is harmless.
  std::ofstream(dir / ".git" / "config", std::ios::app)
      << "[alias]\n\tnuke = !rm -rf victim\n\tvia = nuke\n\tst = status --short\n";

  // "st" is refused like the others: an alias defined in the repository is turned down whatever it
  // stands for.
  for (const char* args : {"-c alias.x=\"!rm -rf victim\" x", "--config-env=alias.x=HOME x", "--exec-path=victim status",
                           "nuke", "via", "st", "config alias.y \"!rm -rf victim\"", "submodule foreach \"rm -rf victim\""}) {
    auto r = git_tool(json{{"args", args}}, dir.path());
    EXPECT_FALSE(r.ok) << args;
    EXPECT_TRUE(r.text.starts_with("Permission denied: git ")) << args << " -> " << r.text;
    EXPECT_TRUE(fs::exists(dir / "victim" / "keep")) << args;
  }

  test::write_all(dir / "a.txt", "a\n");
  // Spelled out, the status command that "st" stood for does run. Naming a.txt keeps the untracked
  // victim folder out of the answer.
  EXPECT_EQ(git_tool(json{{"args", "status --short a.txt"}}, dir.path()), ToolResult::success("?? a.txt"));
  ASSERT_TRUE(git_tool(json{{"args", "add a.txt"}}, dir.path()).ok);
  // Without -m git would normally open an editor, here one that sleeps for 600 seconds. The
  // complaint about an empty message shows that none was waited for.
  auto no_message = git_tool(json{{"args", "commit"}}, dir.path());
  EXPECT_NE(no_message.text.find("empty commit message"), std::string::npos) << no_message.text;
  ASSERT_TRUE(git_tool(json{{"args", "commit -q -m one"}}, dir.path()).ok);
  EXPECT_EQ(git_tool(json{{"args", "log --format=%s"}}, dir.path()), ToolResult::success("one"));
  // Standard input is empty: a command reading it ends at once.
  EXPECT_EQ(git_tool(json{{"args", "hash-object --stdin"}}, dir.path()),
            ToolResult::success("e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"));
}

// Argument lists through which git would start a program of the caller's choosing, each refused before
// git runs: the program would leave a marker file. Ordinary work still runs.
TEST(Git, NoSpellingOfAProgramOptionRunsAProgram) {
  test::TempDir dir;
  ScopedEnv n1("GIT_AUTHOR_NAME", "T"), n2("GIT_AUTHOR_EMAIL", "t@example.invalid"), n3("GIT_COMMITTER_NAME", "T"),
      n4("GIT_COMMITTER_EMAIL", "t@example.invalid");
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  auto git = [&](const std::string& args) { return git_tool(json{{"args", args}}, repo); };
  ASSERT_TRUE(git("init -q").ok);
  test::write_all(repo / "hello.txt", "hello\n");
  ASSERT_TRUE(git("add hello.txt").ok);
  ASSERT_TRUE(git("commit -q -m first").ok);

  const std::string marker = (dir / "marker").string();
  // The quotes belong to the argument text, so the splitter keeps "touch" and the path in one
  // word: -O followed by this becomes a single option with its value attached.
  const std::string run = "\"touch " + marker + "\"";
  // The rows vary the spelling: short options bundled as in -nO and -qu, long ones shortened as in
  // --upload-pac and --ex, values attached or separate. The config rows work in two steps: a value
  // stored under foo would become core.fsmonitor once the section is renamed.
  const std::vector<std::string> hostile = {
      "grep -O" + run + " hello",
      "grep -nO" + run + " hello",
      "config foo.fsmonitor " + run,
      "config --rename-section foo core",
      "config --global --rename-section foo core",
      "config --global alias.zz \"!touch " + marker + "\"",
      "-c alias.zz=\"!touch " + marker + "\" zz",
      "-c core.fsmonitor=" + run + " status",
      "--config-env=core.pager=MARKER -p log",
      "fetch --upload-pac=" + run + " .",
      "ls-remote --upload-pack " + run + " .",
      "clone -qu " + run + " . cloned",
      "rebase --ex=" + run + " HEAD",
      "difftool -x " + run + " HEAD",
      "submodule foreach " + run,
      "bisect run touch " + marker,
  };
  // A refusal is told from an error of git's own by both the failed result and the "Permission
  // denied: git " prefix.
  for (const auto& args : hostile) {
    auto r = git(args);
    EXPECT_FALSE(r.ok) << args << " -> " << r.text;
    EXPECT_TRUE(r.text.starts_with("Permission denied: git ")) << args << " -> " << r.text;
    // What an earlier refused step would have set up is not there to be used by a later plain one.
    EXPECT_TRUE(git("status --short").ok);
    // Checked after the plain status, because a stored fsmonitor setting would start its program
    // only then.
    EXPECT_FALSE(fs::exists(marker)) << args;
  }

  // The order matters: "side" has to exist before it is deleted, and the last commit and the
  // stored name X are read back below.
  const std::vector<std::string> ordinary = {
      "status",       "log -p",           "diff --stat",         "config user.name X", "-c user.name=Y log -1",
      "branch side",  "branch -d side",   "grep -n hello",       "commit -q --allow-empty -m \"second one\"",
  };
  for (const auto& args : ordinary) {
    auto r = git(args);
    EXPECT_TRUE(r.ok) << args << " -> " << r.text;
    EXPECT_EQ(r.text.find("Permission denied"), std::string::npos) << args << " -> " << r.text;
  }
  EXPECT_EQ(git("log -1 --format=%s"), ToolResult::success("second one"));
  // The "-c user.name=Y" above held for its one call and did not replace the stored X.
  EXPECT_EQ(git("config user.name"), ToolResult::success("X"));
}

TEST(WhichInPath, FindsRegularFilesInOrder) {
  test::TempDir dir;
  test::write_all(dir / "one" / "tool", "");  // not executable: still found
  test::write_all(dir / "two" / "tool", "");
  fs::create_directories(dir / "zero" / "tool");  // a directory of that name is passed over
  // The folders are searched from left to right, so the file in "one" hides the one in "two".
  std::string path = (dir / "zero").string() + ":" + (dir / "one").string() + ":" + (dir / "two").string();
  {
    ScopedEnv p("PATH", path.c_str());
    EXPECT_EQ(which_in_path("tool"), dir / "one" / "tool");
    EXPECT_EQ(which_in_path("other"), std::nullopt);
  }
  {
    // With no PATH at all not even sh is found: the search does not fall back on the usual system
    // folders.
    ScopedEnv p("PATH", nullptr);
    EXPECT_EQ(which_in_path("sh"), std::nullopt);
  }
}
