/*
 * Pins down the exact text and success flag that path globs, the file finder and the code search
 * answer with. Tests of the tools build a small tree in a temporary folder, pass JSON arguments
 * with that folder, and compare the whole answer. Code search has two routes: rg, whose lines look
 * like "./a.txt:1:text", and a built-in walk, whose lines look like "a.txt:1: text", so the form
 * of a line tells which one answered. execute_search_code_with takes the rg program as its third
 * argument, which lets a test force the built-in route or put a script in rg's place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "test_support.hpp"
#include "tool_result_print.hpp"
#include "tolm/tools/parallel_walk.hpp"
#include "tolm/tools/path_glob.hpp"
#include "tolm/tools/search_tools.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// The answer's lines, the last one included when it has no line feed.
std::vector<std::string> split_lines(const std::string& text) {
  // The loop also runs when at equals the size, so "a\n" gives "a" and an empty last line, and
  // empty text gives one empty line. A stray line feed at the end of an answer therefore shows up
  // in the size checks.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// No program can be started from this path, so a search given it is answered by the built-in walk
// even where rg is installed.
const std::string kNoRg = "/nonexistent/rg";

// Joins the names for from up to, but not including, to; a call with i and i + 1 gives a single
// name. Four digits with leading zeros keep byte order equal to number order, which the sorted
// answers rely on: f0002 comes before f0010.
std::string numbered(const char* prefix, int from, int to, const char* suffix) {
  std::string s;
  for (int i = from; i < to; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%s", prefix, i, suffix);
    if (!s.empty()) s += "\n";
    s += name;
  }
  return s;
}

}  // namespace

TEST(PathGlob, MatchesWholeRelativePaths) {
  struct Case {
    std::string pattern;
    std::string path;
    bool match;
  };
  // The row with eight "*a" and a final "b" over 3,000 letters a can never match. A matcher that
  // tried each way to share the letters among the stars would not finish in reasonable time, so
  // this row also guards the running time.
  const std::vector<Case> cases = {
      {"*.rs", "src/main.rs", true},       {"*.rs", "main.rs", true},          {"*.rs", "main.rsx", false},
      {"*", ".hidden/x", true},            {"src/*.rs", "src/a/b.rs", true},   {"?", "/", true},
      {"a?c", "a\xC3\xA9" "c", true},      {"**/*.rs", "main.rs", true},       {"**/*.rs", "a/b/main.rs", true},
      {"src/**/*.rs", "src/x.rs", true},   {"src/**/*.rs", "src/a/b/x.rs", true}, {"src/**/*.rs", "srcx.rs", false},
      {"src/**", "src/a/b", true},         {"src/**", "other/a", false},       {"**", "any/thing", true},
      {"[ab]*.txt", "b1.txt", true},       {"[ab]*.txt", "c1.txt", false},     {"[!ab]*", "c", true},
      {"[!ab]*", "a", false},              {"[a-c]x", "bx", true},             {"[a-c]x", "dx", false},
      {"[]]", "]", true},                  {"[!]]", "a", true},                {"[-a]", "-", true},
      {"[a-]", "-", true},                 {"Main.rs", "main.rs", false},      {"a*b*c", "a/x/b/y/c", true},
      {"*a*a*a*a*a*a*a*a*b", std::string(3000, 'a'), false},
      // Bytes that are not UTF-8 count as one U+FFFD for each maximal invalid part.
      {"a?c", "a\xff" "c", true},          {"a??c", "a\xff" "c", false},     {"a?c", "a\xE2\x82" "c", true},
      {"[!x]*/\xC3\xA9", "\xff/b/\xC3\xA9", true},
      // Longer programs than the bit-set matcher holds take the general one.
      {std::string(70, 'x') + "*", std::string(70, 'x') + "/y", true},
      {std::string(70, 'x') + "?", std::string(69, 'x'), false},
  };
  for (const auto& c : cases) {
    auto g = PathGlob::compile(c.pattern);
    // Stops the test at a pattern that does not compile, since the next line reads the compiled
    // glob.
    ASSERT_TRUE(g) << c.pattern << ": " << g.error();
    EXPECT_EQ(g->matches(c.path), c.match) << c.pattern << " / " << c.path;
  }
}

// The position in the message counts characters from zero, not bytes: in the last row the bracket
// follows a two-byte letter and is reported at 1. For an unclosed class it is the place of the
// opening bracket, as 4 in "src/[ab".
TEST(PathGlob, RefusesBrokenPatterns) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"**a", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {"src/x**", "Pattern syntax error near position 5: recursive wildcards must form a single path component"},
      {"a/***/b", "Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`"},
      {"src/[ab", "Pattern syntax error near position 4: invalid range pattern"},
      {"\xC3\xA9[", "Pattern syntax error near position 1: invalid range pattern"},
  };
  for (const auto& c : cases) {
    auto g = PathGlob::compile(c.pattern);
    ASSERT_FALSE(g) << c.pattern;
    EXPECT_EQ(g.error(), c.error);
  }
}

// Paths in the answer are relative to the folder searched, so with path "src" the prefix "src/" is
// gone. Finding nothing is a success with a message; a broken glob, a path that is no folder and a
// missing or non-string pattern are failures.
TEST(FindFiles, AnswersSortedPathsAndTheirLimits) {
  test::TempDir dir;
  test::write_all(dir / "src" / "main.rs", "");
  test::write_all(dir / "src" / "a" / "lib.rs", "");
  test::write_all(dir / "top.rs", "");
  test::write_all(dir / "img" / "logo.png", "");
  test::write_all(dir / "Cargo.lock", "");
  test::write_all(dir / "node_modules" / "x.rs", "");
  test::write_all(dir / "target" / "y.rs", "");
  test::write_all(test::home() / "proj" / "h.rs", "");
  struct Case {
    json args;
    ToolResult answer;
  };
  // logo.png and Cargo.lock exist, yet asking for them by name finds nothing: ignored names stay
  // out even when the pattern fits them exactly. The same holds for the .rs files under
  // node_modules and target, which the first row would otherwise list.
  const std::vector<Case> cases = {
      {{{"pattern", "*.rs"}}, ToolResult::success("src/a/lib.rs\nsrc/main.rs\ntop.rs")},
      {{{"pattern", "src/**/*.rs"}}, ToolResult::success("src/a/lib.rs\nsrc/main.rs")},
      {{{"pattern", "*.rs"}, {"path", "src"}}, ToolResult::success("a/lib.rs\nmain.rs")},
      {{{"pattern", "*.rs"}, {"path", "~/proj"}}, ToolResult::success("h.rs")},
      {{{"pattern", "*.png"}}, ToolResult::success("No files matching '*.png'")},
      {{{"pattern", "Cargo.lock"}}, ToolResult::success("No files matching 'Cargo.lock'")},
      {{{"pattern", "**x"}},
       ToolResult::failure("Error: invalid glob pattern '**x': Pattern syntax error near position 0: recursive "
                           "wildcards must form a single path component")},
      {{{"pattern", "*"}, {"path", "top.rs"}}, ToolResult::failure("Error: not a directory: " + (dir / "top.rs").string())},
      {{{"pattern", "*"}, {"path", "none"}}, ToolResult::failure("Error: not a directory: " + (dir / "none").string())},
      {{{"path", "src"}}, ToolResult::failure("Missing required arg: pattern")},
      {{{"pattern", 3}}, ToolResult::failure("Missing required arg: pattern")},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_find_files(c.args, dir.path()), c.answer) << c.args.dump();
}

TEST(FindFiles, ShowsAHundredAndCountsTheRest) {
  test::TempDir dir;
  // Written in two folders so that walk order and byte order differ: "b" is walked before "c".
  for (int i = 0; i < 150; ++i) test::write_all(dir / (i % 2 ? "c" : "b") / numbered("f", i, i + 1, ".txt"), "");
  // Even numbers went to "b" and odd ones to "c", 75 files each. The hundred shown are thus all of
  // "b" at indexes 0 to 74 and the first 25 of "c"; the line after them counts the other 50.
  auto r = execute_find_files(json{{"pattern", "*.txt"}}, dir.path());
  ASSERT_TRUE(r.ok);
  std::vector<std::string> lines = split_lines(r.text);
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines.front(), "b/f0000.txt");
  EXPECT_EQ(lines[74], "b/f0148.txt");
  EXPECT_EQ(lines[75], "c/f0001.txt");
  EXPECT_EQ(lines.back(), "... +50 more");

  test::TempDir many;
  for (int i = 0; i < 1500; ++i) test::write_all(many / numbered("m", i, i + 1, ".txt"), "");
  // The count of the rest has a ceiling: 1,500 files less the 100 shown would be 1,400, but
  // counting ends at 1,000 files, which leaves 900.
  EXPECT_EQ(execute_find_files(json{{"pattern", "*"}}, many.path()),
            ToolResult::success(numbered("m", 0, 100, ".txt") + "\n... +900 more"));
}

TEST(FindFiles, LinkCyclesEndTheWalkOfThatBranch) {
  test::TempDir dir;
  test::write_all(dir / "a" / "x.txt", "");
  // A link's relative target is resolved from the folder holding the link, so a/loop leads back to
  // the root of the walk. Followed without a check, it would give a/loop/a/x.txt and so on without
  // end.
  fs::create_symlink("..", dir / "a" / "loop");
  fs::create_symlink("a", dir / "alias");  // a second way to a, not a cycle
  EXPECT_EQ(execute_find_files(json{{"pattern", "*.txt"}}, dir.path()), ToolResult::success("a/x.txt\nalias/x.txt"));
}

TEST(FindFiles, TheParallelWalkAnswersWhatTheOrderedWalkAnswers) {
  test::TempDir dir;
  // Names whose byte order differs from their order as path texts ("a" before "a-b" before "a.txt"),
  // ignored folders and extensions, a link cycle and a second way into a folder.
  for (const char* f : {"a/x.rs", "a/deep/er/y.rs", "a-b/z.rs", "a.txt", "B/q.rs", "b/r.rs", "b/s.png", "node_modules/n.rs",
                        "c/build/skip.rs", "c/keep.rs", "top.rs"})
    test::write_all(dir / f, "");
  for (int i = 0; i < 40; ++i) test::write_all(dir / "many" / ("d" + std::to_string(i)) / "f.rs", "");
  fs::create_symlink("..", dir / "a" / "up");
  fs::create_symlink("a", dir / "alias");
  test::write_all(dir / "named\xff.rs", "");

  // The order compares paths name by name, so everything in "a" precedes "a-b". Sorting the whole
  // texts would put "a-b/z.rs" first, because a hyphen is a smaller byte than a slash. Upper case
  // sorts before lower case.
  const std::vector<std::string> rs = {"B/q.rs", "a/deep/er/y.rs", "a/x.rs", "a-b/z.rs", "alias/deep/er/y.rs", "alias/x.rs"};
  auto glob = PathGlob::compile("*.rs");
  ASSERT_TRUE(glob);
  // Both the filter and the collector below refer to this one glob instead of holding their own,
  // so it has to outlive them.
  PathFilter accept = [&](std::string_view rel) { return glob->matches(rel); };
  // Limits up to 6 are also checked against the list written out above; 7, 30 and 1000 only
  // compare the two walks with each other. Small limits matter most for the parallel walk: it must
  // return the first paths in order, not the first ones its threads happen to reach.
  for (std::size_t limit : {1u, 3u, 6u, 7u, 30u, 1000u}) {
    WalkCollector c;
    c.pattern = &*glob;
    c.limit = limit;
    ASSERT_TRUE(walk_files(dir.path(), dir.path(), c));
    if (limit <= rs.size()) {
      EXPECT_EQ(c.found, std::vector<std::string>(rs.begin(), rs.begin() + limit));
    }
    for (unsigned threads : {1u, 2u, 8u}) {
      auto found = collect_paths_in_parallel(dir.path(), accept, limit, threads);
      ASSERT_TRUE(found) << found.error();
      EXPECT_EQ(*found, c.found) << "limit " << limit << ", threads " << threads;
    }
  }
  auto all = collect_paths_in_parallel(dir.path(), [](std::string_view) { return true; }, 1000);
  ASSERT_TRUE(all);
  // Eight of the listed files survive, as b/s.png, node_modules and c/build are ignored. Two more
  // come through alias, 40 from "many" and one is the oddly named file: 8 + 2 + 40 + 1 = 51.
  EXPECT_EQ(all->size(), 51u);
  EXPECT_EQ(all->back(), "top.rs");
  // The byte that is not UTF-8 comes back as U+FFFD, so the reported path is valid text but no
  // longer the name on disk.
  EXPECT_NE(std::find(all->begin(), all->end(), "named\xEF\xBF\xBD.rs"), all->end());
}

// The pattern is a regular expression matched without regard to case, so "main" finds "Main". The
// file named c:2:d.txt checks that colons inside a path are not taken for the ones around the line
// number.
TEST(SearchCode, RgAnswersPassThrough) {
  test::TempDir dir;
  test::write_all(dir / "a.txt", "run --files now\nnothing\n");
  test::write_all(dir / "b.rs", "fn Main() {}\n");
  test::write_all(dir / "c:2:d.txt", "colon name\n");
  struct Case {
    json args;
    ToolResult answer;
  };
  // In the third row "ma.n" would match the line in b.rs; only the file pattern keeps it out.
  const std::vector<Case> cases = {
      {{{"pattern", "main"}}, ToolResult::success("./b.rs:1:fn Main() {}")},
      {{{"pattern", "colon"}}, ToolResult::success("./c:2:d.txt:1:colon name")},
      {{{"pattern", "ma.n"}, {"file_pattern", "*.txt"}}, ToolResult::success("No matches for 'ma.n'")},
      // An option-like pattern is text to look for, never an option of rg.
      {{{"pattern", "--files"}}, ToolResult::success("./a.txt:1:run --files now")},
      {{{"pattern", "--pre=touch"}}, ToolResult::success("No matches for '--pre=touch'")},
      {{{"pattern", "absent"}}, ToolResult::success("No matches for 'absent'")},
      {{{"pattern", "x"}, {"path", "a.txt"}}, ToolResult::failure("Error: not a directory: " + (dir / "a.txt").string())},
      {json::object(), ToolResult::failure("Missing required arg: pattern")},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_search_code(c.args, dir.path()), c.answer) << c.args.dump();
}

TEST(SearchCode, RgFindingNothingIsTheAnswer) {
  test::TempDir dir;
  // rg leaves hidden files alone; the built-in search would find this line, so it must not run.
  test::write_all(dir / ".hidden.txt", "secretword\n");
  EXPECT_EQ(execute_search_code(json{{"pattern", "secretword"}}, dir.path()),
            ToolResult::success("No matches for 'secretword'"));
  // The same tree searched without rg does give the line, which proves that the answer above came
  // from rg and not from a built-in search that found nothing.
  EXPECT_EQ(execute_search_code_with(json{{"pattern", "secretword"}}, dir.path(), kNoRg),
            ToolResult::success(".hidden.txt:1: secretword"));
  test::write_all(test::home() / "p" / "h.txt", "in home\n");
  EXPECT_EQ(execute_search_code(json{{"pattern", "home"}, {"path", "~/p"}}, dir.path()),
            ToolResult::success("./h.txt:1:in home"));
}

TEST(SearchCode, AnRgErrorFallsBackToTheBuiltinSearch) {
  test::TempDir dir;
  // The pattern is found in upper-case text, trailing spaces are cut and leading ones kept: the
  // three spaces in the answer are the separator and the line's own two.
  test::write_all(dir / "a.txt", "  call FOO(bar)  \n");
  // "foo(" is not a valid regular expression for rg, which ends with status 2.
  EXPECT_EQ(execute_search_code(json{{"pattern", "foo("}}, dir.path()),
            ToolResult::success("a.txt:1:   call FOO(bar)"));
}

// The pattern is taken literally here: as a regular expression "a.b[1]" would match the second
// line, "aXb1", and miss the text it spells out.
TEST(SearchCode, BuiltinSearchIsPlainCaseInsensitiveText) {
  test::TempDir dir;
  test::write_all(dir / "src" / "a.c", "int A.B[1] = 0;   \naXb1\n\tindented a.b[1]\r\n");
  // This file, the one in node_modules and logo.png all hold the text searched for, and none of
  // them appears in the answers. This one also has bytes that are not UTF-8.
  test::write_all(dir / "src" / "img.bin", "a.b[1] \xff\xfe\n");
  test::write_all(dir / "node_modules" / "n.c", "a.b[1]\n");
  test::write_all(dir / "logo.png", "a.b[1]\n");
  // The literals are split because a hex escape takes all the hex digits that follow it; without
  // the break, the b and e of "ber" would become part of the escape.
  test::write_all(dir / "docs" / "\xC3\x9C" "ber.md", "\xC3\x9C" "BER a.b[1]\n");
  struct Case {
    json args;
    ToolResult answer;
  };
  const std::vector<Case> cases = {
      {{{"pattern", "a.b[1]"}},
       ToolResult::success("docs/\xC3\x9C" "ber.md:1: \xC3\x9C" "BER a.b[1]\nsrc/a.c:1: int A.B[1] = 0;\n"
                           "src/a.c:3: \tindented a.b[1]")},
      {{{"pattern", "\xC3\xBC" "ber"}}, ToolResult::success("docs/\xC3\x9C" "ber.md:1: \xC3\x9C" "BER a.b[1]")},
      {{{"pattern", "a.b[1]"}, {"file_pattern", "src/*"}},
       ToolResult::success("src/a.c:1: int A.B[1] = 0;\nsrc/a.c:3: \tindented a.b[1]")},
      {{{"pattern", "a.b"}, {"file_pattern", "[x"}},
       ToolResult::failure("Error: invalid glob pattern '[x': Pattern syntax error near position 0: invalid range pattern")},
      {{{"pattern", "Zebra"}}, ToolResult::success("No matches for 'Zebra'")},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_search_code_with(c.args, dir.path(), kNoRg), c.answer) << c.args.dump();
}

// The limit holds for the whole search, not for each file: a.txt alone uses it up, so b.txt does
// not appear.
TEST(SearchCode, BuiltinSearchStopsAtFiftyLines) {
  test::TempDir dir;
  std::string sixty, fifty;
  for (int i = 1; i <= 60; ++i) sixty += "hit " + std::to_string(i) + "\n";
  test::write_all(dir / "a.txt", sixty);
  test::write_all(dir / "b.txt", "hit in b\n");
  std::string expected;
  for (int i = 1; i <= 50; ++i) expected += "a.txt:" + std::to_string(i) + ": hit " + std::to_string(i) + "\n";
  EXPECT_EQ(execute_search_code_with(json{{"pattern", "HIT"}}, dir.path(), kNoRg),
            ToolResult::success(expected + "[truncated at 50]"));

  // Here 49 lines and one more make exactly 50, with nothing left to find. The note still appears:
  // it says that the limit was reached, not that matches were dropped.
  test::TempDir exact;
  std::string lines;
  for (int i = 1; i <= 49; ++i) lines += "x\n";
  test::write_all(exact / "a.txt", lines);
  test::write_all(exact / "b.txt", "x\n");
  auto r = execute_search_code_with(json{{"pattern", "x"}}, exact.path(), kNoRg);
  EXPECT_TRUE(r.text.ends_with("\nb.txt:1: x\n[truncated at 50]")) << r.text;
}

// "foo(" is no regular expression for rg, so the built-in search answers; its answer is cut as the
// fast search's: each line to 2,000 bytes, the whole to 64 KiB, the lines left out counted.
TEST(SearchCode, BuiltinSearchAnswersAreCutAsTheFastOnes) {
  test::TempDir one;
  // The limit on a line covers its path and number too. "a.txt:1: call foo(" takes 18 bytes, so
  // 1,982 letters fit before the ellipsis.
  test::write_all(one / "a.txt", "call foo(" + std::string(3 << 20, 'y') + "\n");
  EXPECT_EQ(execute_search_code(json{{"pattern", "foo("}}, one.path()),
            ToolResult::success("a.txt:1: call foo(" + std::string(2000 - 18, 'y') + "…"));

  test::TempDir many;
  std::string text;
  for (int i = 0; i < 60; ++i) text += "foo(" + std::string(3000, 'z') + "\n";
  test::write_all(many / "a.txt", text);
  auto r = execute_search_code(json{{"pattern", "foo("}}, many.path());
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<std::string> lines = split_lines(r.text);
  // A cut line has 2,000 bytes and a three-byte ellipsis, 2,004 with its line feed. 32 of them
  // take 64,128 of the 65,536 bytes and a 33rd would pass the limit. The search itself stopped at
  // 50 matches, so 18 are counted as left out and the last ten of the 60 are not counted at all.
  // With the two notes that makes 34 lines.
  ASSERT_EQ(lines.size(), 34u);
  for (std::size_t i = 0; i < 32; ++i) {
    EXPECT_TRUE(lines[i].starts_with("a.txt:" + std::to_string(i + 1) + ": foo(")) << lines[i].substr(0, 20);
    EXPECT_TRUE(lines[i].ends_with("…"));
    EXPECT_EQ(lines[i].size(), 2003u);
  }
  EXPECT_EQ(lines[32], "[18 more matching lines left out]");
  EXPECT_EQ(lines[33], "[truncated at 50]");
}

TEST(SearchCode, ManyRgMatchesAreBoundedAndCounted) {
  test::TempDir dir;
  for (int i = 0; i < 9; ++i) {
    std::string text;
    for (int line = 0; line < 25; ++line) text += "common word " + std::to_string(line) + "\n";
    test::write_all(dir / ("f" + std::to_string(i) + ".txt"), text);
  }
  test::write_all(dir / "long.txt", "common " + std::string(5000, 'y') + "\n");
  // 226 matches: the first 200 in path order, then the count of the others; the same on every run,
  // although rg searches the files in parallel.
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i)
    expected.push_back(fmt::format("./f{}.txt:{}:common word {}", i / 25, i % 25 + 1, i % 25));
  expected.push_back("[26 more matching lines left out]");
  for (int run = 0; run < 3; ++run) {
    auto r = execute_search_code(json{{"pattern", "common"}}, dir.path());
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(split_lines(r.text), expected);
  }

  test::TempDir one;
  test::write_all(one / "long.txt", "common " + std::string(5000, 'y') + "\n");
  // "./long.txt:1:common " takes 20 of the 2,000 bytes.
  EXPECT_EQ(execute_search_code(json{{"pattern", "common"}}, one.path()),
            ToolResult::success("./long.txt:1:common " + std::string(2000 - 20, 'y') + "…"));
}

// Whatever order rg's threads print the files and lines in, the answer keeps the first in path and
// line-number order (10 after 9).
TEST(SearchCode, RgLinesAreKeptInPathOrder) {
  test::TempDir dir;
  fs::path fake = dir / "rg";
  test::write_all(fake,
                  "#!/bin/sh\n"
                  "for f in 8 3 0 5 1 7 2 6 4; do for n in $(seq 25 -1 1); do\n"
                  "  printf './f%s.txt\\0%s:common word %s\\n' $f $n $n\n"
                  "done; done\n");
  fs::permissions(fake, fs::perms::owner_all);
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i)
    expected.push_back(fmt::format("./f{}.txt:{}:common word {}", i / 25, i % 25 + 1, i % 25 + 1));
  expected.push_back("[25 more matching lines left out]");
  auto r = execute_search_code_with(json{{"pattern", "common"}}, dir.path(), fake.string());
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(split_lines(r.text), expected);
}

TEST(SearchCode, BuiltinSearchReadsOnlyRegularFilesAndKeepsItsTimeLimit) {
  test::TempDir dir;
  test::write_all(dir / "a.txt", "needle\n");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  // A link to a regular file is read like the file, so the one line is reported under both names.
  fs::create_symlink("a.txt", dir / "link.txt");
  // A FIFO would block a reader until a writer comes; it is passed by.
  EXPECT_EQ(execute_search_code_with(json{{"pattern", "needle"}}, dir.path(), kNoRg),
            ToolResult::success("a.txt:1: needle\nlink.txt:1: needle"));

  // The deadline has passed before the walk begins. Running out of time is no error: walk_files
  // still succeeds, and the flag alone tells an unfinished search from one without matches.
  WalkCollector late;
  late.kind = WalkCollector::Kind::lines;
  late.needle = "needle";
  late.limit = 50;
  late.deadline = std::chrono::steady_clock::now();
  ASSERT_TRUE(walk_files(dir.path(), dir.path(), late));
  EXPECT_TRUE(late.timed_out);
  EXPECT_TRUE(late.found.empty());
}

TEST(SearchCode, BuiltinSearchLeavesOutWhatTheIgnoreFilesLeaveOut) {
  test::TempDir dir;
  // A later line overrides an earlier one, so keep.log comes back after "*.log" has taken it out.
  // The folder is no git repository, and its .gitignore counts all the same.
  test::write_all(dir / ".gitignore", "generated/\n*.log\n!keep.log\n");
  test::write_all(dir / "src" / ".ignore", "local.txt\n");
  for (const char* f : {"a.txt", "generated/g.txt", "run.log", "keep.log", "src/local.txt", "src/b.txt", "local.txt"})
    test::write_all(dir / f, "needle\n");
  // src/.ignore reaches only its own folder: src/local.txt is gone while local.txt at the top
  // stays.
  EXPECT_EQ(execute_search_code_with(json{{"pattern", "needle"}}, dir.path(), kNoRg),
            ToolResult::success("a.txt:1: needle\nkeep.log:1: needle\nlocal.txt:1: needle\nsrc/b.txt:1: needle"));
}

// A repository's .gitignore with a line of 120,000 "**/" and a pattern of a megabyte, over a tree about
// 2 KB deep (short enough for the answer's lines to stay whole): the search answers (the huge lines are left out, the ordinary one still counts) and nothing crashes.
TEST(SearchCode, HugeIgnoreLinesNeitherCrashNorStallTheSearch) {
  test::TempDir dir;
  fs::path deep = dir.path();
  std::string rel;
  // Each step adds 20 bytes, so the loop ends at 1,900. With "one.txt:1: needle" behind it a line
  // stays under the 2,000 bytes at which it would be cut.
  while (rel.size() < 1900) {
    deep /= "deep-directory-name";
    rel += "deep-directory-name/";
  }
  for (const char* f : {"one.txt", "two.txt", "x"}) test::write_all(deep / f, "needle\n");
  std::string double_stars;
  for (int i = 0; i < 120000; ++i) double_stars += "**/";
  // If the first line were honoured, one.txt would be left out, so its presence in the answer
  // shows that the line was dropped. The absence of two.txt shows that reading went on to the
  // lines after the huge ones.
  test::write_all(dir / ".gitignore", double_stars + "one.txt\nx/" + std::string(1 << 20, 'a') + "\ntwo.txt\n");
  testing::internal::CaptureStderr();
  auto builtin = execute_search_code_with(json{{"pattern", "needle"}}, dir.path(), kNoRg);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(builtin, ToolResult::success(rel + "one.txt:1: needle\n" + rel + "x:1: needle"));
  // With the default rg only success is required, not the list of files.
  auto any = execute_search_code(json{{"pattern", "needle"}}, dir.path());
  EXPECT_TRUE(any.ok) << any.text;
}


// Fifty lines of a class of 4,090 bytes each over 1,500 files: the built-in search still walks them all and
// finds the one match the lines leave in.
TEST(SearchCode, LongClassesInTheIgnoreFileCostLittle) {
  test::TempDir dir;
  std::string hostile;
  // Such a line matches any name that ends in b. Comparing a name's last letter with each class
  // member could take 50 x 1,500 x 4,090 steps, about 307 million.
  for (int i = 0; i < 50; ++i) hostile += "*[" + std::string(4090, 'b') + "]\n";
  test::write_all(dir / ".gitignore", hostile);
  for (int i = 0; i < 1500; ++i) test::write_all(dir / fmt::format("file{:04}b", i), "needle\n");
  // This name alone ends in another letter. Unlike the huge lines of the test before, these long
  // ones must still take effect, or 1,500 more files would match.
  test::write_all(dir / "file1499a", "needle\n");
  EXPECT_EQ(execute_search_code_with(json{{"pattern", "needle"}}, dir.path(), kNoRg),
            ToolResult::success("file1499a:1: needle"));
}
