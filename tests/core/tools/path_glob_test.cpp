#include "tolm/tools/path_glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolm;

namespace {

// One row: whether the pattern must match the text from its first character to its last. A row
// such as "a*c" against "abcd" is false because the trailing "d" is left over.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// Patterns of every form; each is also run behind a long literal prefix (below), which takes the
// program past 64 instructions and so onto the general matcher instead of the bit-set one.
const std::vector<MatchCase> kMatchCases = {
    // literals and the empty pattern
    {"", "", true},
    {"", "a", false},
    {"src/main.cpp", "src/main.cpp", true},
    {"src/main.cpp", "src/main.cp", false},
    {"src/main.cpp", "src/main.cppx", false},
    {"Main.cpp", "main.cpp", false},
    // ? is exactly one character, "/" included
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"a?c", "abbc", false},
    {"a?c", "a/c", true},
    // * is any run, "/" included
    {"*", "", true},
    {"*", "a/b/c", true},
    {"a*", "a", true},
    {"a*c", "abbbc", true},
    {"a*c", "ab/xc", true},
    {"a*c", "abcd", false},
    {"*a*b*", "xxaxxbxx", true},
    {"*a*b*", "xxbxxaxx", false},
    {"*.rs", "lib.rs", true},
    {"*.rs", ".rs", true},
    {"*.rs", "src/deep/lib.rs", true},
    {"*.rs", "lib.rsx", false},
    {"*.rs", "lib.RS", false},
    {"*.tar.gz", "a.tar.gz", true},
    {"*.tar.gz", "a.gz", false},
    {"*/*.h", "a/b.h", true},
    {"*/*.h", "b.h", false},
    // ** as a whole component
    {"**", "", true},
    {"**", "a/b/c.txt", true},
    {"**/x", "x", true},
    {"**/x", "a/x", true},
    {"**/x", "a/b/x", true},
    {"**/x", "ax", false},
    {"**/x", "a/xy", false},
    {"**/*.c", "main.c", true},
    {"**/*.c", "src/lib/main.c", true},
    {"a/**", "a/", true},
    {"a/**", "a/b/c", true},
    {"a/**", "a", false},
    {"a/**", "ab/c", false},
    {"a/**/b", "a/b", true},
    {"a/**/b", "a/x/b", true},
    {"a/**/b", "a/x/y/b", true},
    {"a/**/b", "ab", false},
    {"a/**/b", "a/xb", false},
    {"a/**/b", "a//b", true},
    {"**/a/**/b", "q/a/r/s/b", true},
    {"**/a/**/b", "q/ar/b", false},
    // sets and ranges
    {"[abc]", "b", true},
    {"[abc]", "d", false},
    {"[abc]", "", false},
    {"[abc]", "ab", false},
    {"[a-c]x", "bx", true},
    {"[a-c]x", "dx", false},
    {"[a-cx-z]", "y", true},
    {"[a-cx-z]", "m", false},
    {"[0-9][0-9]", "42", true},
    {"[0-9][0-9]", "4a", false},
    {"[]]", "]", true},  // a "]" first is a member, not the end
    {"[]a]", "a", true},
    {"[a-]", "-", true},  // a "-" before the end is a member
    {"[a-]", "a", true},
    {"[a-]", "b", false},
    {"[-a]", "-", true},
    {"[*?]", "*", true},
    {"[*?]", "x", false},
    {"[/]", "/", true},
    {"v[0-9].*", "v1.txt", true},
    // negated sets
    {"[!abc]", "d", true},
    {"[!abc]", "a", false},
    {"[!a-c]x", "dx", true},
    {"[!a-c]x", "bx", false},
    {"[!]]", "a", true},
    {"[!]]", "]", false},
    {"[!a]", "", false},
    // UTF-8: one character, however many bytes
    {"?", "é", true},
    {"??", "é", false},
    {"?", "日", true},
    {"a?c", "a日c", true},
    {"*.日本", "文書.日本", true},
    {"[é]", "é", true},
    {"[é]", "e", false},
    {"[!é]", "e", true},
    {"[!é]", "é", false},
    {"[α-ω]", "β", true},
    {"[α-ω]", "a", false},
    {"ü*", "über/alles", true},
    {"**/café", "menu/café", true},
    // invalid bytes read as U+FFFD: one character
    {"a?b", "a\xff" "b", true},
    {"[!a]", "\xff", true},
    {"a\xff" "b", "a\xfe" "b", true},
};

TEST(PathGlob, MatchesTheWholeTextByTable) {
  for (const auto& c : kMatchCases) {
    auto glob = PathGlob::compile(c.pattern);
    // The message after an assertion is evaluated only when it fails, so error() is not asked of a
    // glob that compiled. A failing ASSERT also leaves the test, so the rows after it do not run;
    // a failing EXPECT lets the loop go on.
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(c.text), c.matches) << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
  }
}

TEST(PathGlob, LongPatternsMatchAsShortOnesDo) {
  // The prefix is 40 + 1 + 30 + 1 = 72 literal characters, more than 64 before the row's own
  // pattern is added. It has to end in "/": a row that starts with "**" would otherwise no longer
  // have it as a whole component and would fail to compile.
  const std::string prefix = std::string(40, 'd') + "/" + std::string(30, 'e') + "/";
  for (const auto& c : kMatchCases) {
    auto glob = PathGlob::compile(prefix + c.pattern);
    ASSERT_TRUE(glob) << c.pattern << ": " << glob.error();
    EXPECT_EQ(glob->matches(prefix + c.text), c.matches) << "pattern \"" << c.pattern << "\" text \"" << c.text << "\"";
    // The bare text must fail now, since it lacks the prefix. This catches a matcher that skips
    // the literals or starts matching in the middle of the pattern, even for rows such as "**"
    // that accept any text.
    EXPECT_FALSE(glob->matches(c.text)) << c.pattern;
  }
}

// Runs of stars that can split the text many ways, on both matchers.
TEST(PathGlob, ManyStarsMatchOnBothMatchers) {
  // Thirty "a*" and a "b" make 61 characters, and the pattern joined to itself with "/" makes 123,
  // so the two lie on either side of the 64-instruction limit.
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "a*";
  pattern += "b";
  for (const auto& p : {pattern, pattern + "/" + pattern}) {
    auto glob = PathGlob::compile(p);
    ASSERT_TRUE(glob) << glob.error();
    // There is no "b" to end on, so every way of sharing 200 letters among 30 stars has to be
    // ruled out.
    EXPECT_FALSE(glob->matches(std::string(200, 'a'))) << p;
    // One "a" short: the pattern needs 30 of them even when each star takes nothing.
    EXPECT_FALSE(glob->matches(std::string(29, 'a') + "b")) << p;
  }
  auto glob = PathGlob::compile(pattern);
  EXPECT_TRUE(glob->matches(std::string(200, 'a') + "b"));
  auto twice = PathGlob::compile(pattern + "/" + pattern);
  // In the second half the 30 letters use up the 30 "a"s, and the last star takes the "x" before
  // the final "b".
  EXPECT_TRUE(twice->matches(std::string(40, 'a') + "b/" + std::string(30, 'a') + "xb"));
}

// A file pattern of 120,000 "**/" chains as many splits; following them must not deepen the call stack.
TEST(PathGlob, ManyDoubleStarSegmentsNeedNoDeepStack) {
  std::string pattern;
  for (int i = 0; i < 120000; ++i) pattern += "**/";
  auto glob = PathGlob::compile(pattern + "x.c");
  ASSERT_TRUE(glob) << glob.error();
  EXPECT_TRUE(glob->matches("a/b/x.c"));
  EXPECT_TRUE(glob->matches("x.c"));
  EXPECT_FALSE(glob->matches("a/b/y.c"));
}

TEST(PathGlob, SyntaxErrorsNameThePositionInCharacters) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"***", "Pattern syntax error near position 0: wildcards are either regular `*` or recursive `**`"},
      {"a/****", "Pattern syntax error near position 2: wildcards are either regular `*` or recursive `**`"},
      {"a**", "Pattern syntax error near position 1: recursive wildcards must form a single path component"},
      {"**a", "Pattern syntax error near position 0: recursive wildcards must form a single path component"},
      {"a/**b", "Pattern syntax error near position 2: recursive wildcards must form a single path component"},
      {"src/x**/y", "Pattern syntax error near position 5: recursive wildcards must form a single path component"},
      {"[abc", "Pattern syntax error near position 0: invalid range pattern"},
      {"x[", "Pattern syntax error near position 1: invalid range pattern"},
      {"x[]", "Pattern syntax error near position 1: invalid range pattern"},
      {"[!]", "Pattern syntax error near position 0: invalid range pattern"},
      {"a[z-a]", "Pattern syntax error near position 1: invalid range pattern"},
      {"[ω-α]", "Pattern syntax error near position 0: invalid range pattern"},
      // positions count characters, not bytes
      {"日本[", "Pattern syntax error near position 2: invalid range pattern"},
      {"é/ü**", "Pattern syntax error near position 3: recursive wildcards must form a single path component"},
  };
  for (const auto& c : cases) {
    auto glob = PathGlob::compile(c.pattern);
    ASSERT_FALSE(glob) << c.pattern;
    EXPECT_EQ(glob.error(), c.error) << c.pattern;
  }
}

}  // namespace
