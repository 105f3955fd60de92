/*
 * Checks the text helpers mainly through tables of input and expected output: splitting and
 * counting lines, hinting at a similar line, showing a replacement as a diff, and escaping text
 * for JSON and URLs. The inputs centre on the edges, such as empty text, stray carriage returns,
 * control bytes and characters of several bytes. The diff tests read their result back with
 * text_lines, and one escape test reads its result back with parse_json, so a fault in those can
 * fail them as well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/common/text_helpers.hpp"

using namespace tolm;

// A newline ends a line, so a final one opens no further empty line. Just one "\r" directly before
// the "\n" goes with it: "a\r\r\nb" keeps "a\r", and "tail\r" stays whole.
TEST(TextLines, WhatCountsAsALine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\nb", {"a", "b"}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"tail\r", {"tail\r"}},
  };
  for (const auto& c : cases) {
    auto got = text_lines(c.text);
    // PrintToString writes "\r" and "\n" as escapes, which keeps a failure message readable.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << testing::PrintToString(c.text);
  }
}

// Counts by the same rule as text_lines: "a\nb" and "a\nb\n" both give 2, "\n\n\n" gives 3, and a
// lone "\r" ends nothing.
TEST(LineCount, Table) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"x", 1}, {"x\n", 1}, {"x\r\n", 1}, {"a\nb", 2}, {"\n\n\n", 3},
                                         {"a\rb", 1}, {"a\nb\n", 2}}) {
    EXPECT_EQ(line_count(c.text), c.count) << testing::PrintToString(c.text);
  }
}

// The first line of the old text, trimmed, is matched from its start against the content's trimmed
// lines, and the longest shared beginning wins. "let y = 2;" shares the four characters "let "
// with "let x = 1;" and none with the other lines. The hint quotes the line with its indentation.
TEST(ClosestLineHint, Table) {
  struct Case {
    std::string content;
    std::string old_text;
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"fn main() {\n    let x = 1;\n}\n", "let y = 2;", " Similar line: '    let x = 1;'"},
      {"alpha\nbeta\n", "\nbeta", ""},                   // blank first line of the old text: no hint
      {"alpha\nbeta\n", "   \t", ""},
      {"alpha\nbeta\n", "", ""},
      {"alpha\nbeta\n", "gamma", ""},                    // nothing starts with the same character
      {"abc1\nabc2\n", "abcX", " Similar line: 'abc1'"},  // equal counts: the earliest wins
      {"ab\nabc\n", "abcd", " Similar line: 'abc'"},     // a later, longer match replaces
      {"\xC3\xA9\xC3\xA9x\n\xC3\xA9y\n", "\xC3\xA9\xC3\xA9z", " Similar line: '\xC3\xA9\xC3\xA9x'"},
      {"  keep  \r\nother\n", "keep going", " Similar line: '  keep  '"},  // the line ending is removed
      {"\n   \nzeta\n", "  zeta  \nmore", " Similar line: 'zeta'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closest_line_hint(c.content, c.old_text), c.hint)
        << testing::PrintToString(c.content) << " / " << testing::PrintToString(c.old_text);
  }
}

// è is C3 A8 and é is C3 A9. Counting bytes would find one in common and offer a hint where no
// character matches.
TEST(ClosestLineHint, CountsCharactersNotBytes) {
  // A shared first byte of two different characters is no shared character.
  EXPECT_EQ(closest_line_hint("\xC3\xA8x\n", "\xC3\xA9x"), "");
  EXPECT_EQ(closest_line_hint("èzzz\néb\n", "éa"), " Similar line: 'éb'");
  EXPECT_EQ(closest_line_hint("\xC3\xA9\xC3\xA9q\n\xC3\xA9\xC3\xA9\xC3\xA9r\n", "\xC3\xA9\xC3\xA9\xC3\xA9s"),
            " Similar line: '\xC3\xA9\xC3\xA9\xC3\xA9r'");
}

// All old lines come first, then all new ones, with no search for common lines: the unchanged "a"
// appears as both "-a" and "+a". Empty text adds no line, while a lone "\n" adds one empty "+".
TEST(RenderReplacementDiff, Table) {
  EXPECT_EQ(render_replacement_diff("a\nb", "a\nc"), "--- old\n+++ new\n-a\n-b\n+a\n+c");
  EXPECT_EQ(render_replacement_diff("", ""), "--- old\n+++ new");
  EXPECT_EQ(render_replacement_diff("x\r\n", "\n"), "--- old\n+++ new\n-x\n+");
}

TEST(RenderReplacementDiff, KeepsTwentyLines) {
  std::string old_text;
  for (int i = 1; i <= 30; ++i) old_text += "o" + std::to_string(i) + "\n";
  std::string diff = render_replacement_diff(old_text, "n1\nn2");
  auto lines = text_lines(diff);
  // The limit includes the two header lines, which leaves 18. The old lines o1 to o18 use them up
  // before n1 gets a turn.
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[2], "-o1");
  EXPECT_EQ(lines[19], "-o18");
  EXPECT_EQ(diff.find("\n+"), diff.find("\n+++ new"));  // no added line made it in
  EXPECT_FALSE(diff.ends_with("\n"));

  std::string new_text;
  for (int i = 1; i <= 30; ++i) new_text += "n" + std::to_string(i) + "\n";
  const std::string mixed_diff = render_replacement_diff("o1\no2", new_text);
  auto mixed = text_lines(mixed_diff);
  // Two headers and two old lines leave room for 16 new ones, so n1 sits at index 4 and n16 at
  // index 19.
  ASSERT_EQ(mixed.size(), 20u);
  EXPECT_EQ(mixed[4], "+n1");
  EXPECT_EQ(mixed[19], "+n16");
}

TEST(JsonEscape, Table) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\"q\"", "\\\"q\\\""},
      {"back\\", "back\\\\"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {std::string("nul\0x", 5), "nul\\u0000x"},
      {"a/b\x7f", "a/b\x7f"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.text), c.escaped) << testing::PrintToString(c.text);
}

TEST(JsonEscape, ReadsBackBetweenQuotes) {
  // json_escape adds no quotes itself. The inputs ending in a backslash matter most: left single,
  // it would escape the closing quote and break the document.
  std::vector<std::string> inputs = {"\"", "\\", "\"edge\\", "\\\"", "a prompt, \"quoted\"\n\tand\\more \xF0\x9F\x98\x80"};
  std::string every_byte;
  // Stops before 0x80, because a single byte from there on is not valid UTF-8. NUL is covered by
  // the table above.
  for (int b = 1; b < 0x80; ++b) every_byte += static_cast<char>(b);
  inputs.push_back(every_byte);
  for (const auto& text : inputs) {
    auto back = parse_json("{\"prompt\": \"" + json_escape(text) + "\"}");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["prompt"], text);
  }
}

// Letters, digits and "-._~" stay. Other bytes become % and two capital hex digits, one byte at a
// time, so é gives %C3%A9. A space is %20 and not "+", and "/" is encoded too, so a whole path
// passed in would lose its separators.
TEST(Urlencode, Table) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c", "a%20b%2Fc"},
      {"\xC3\xA9", "%C3%A9"},
      {"x?y=1&z=#%+", "x%3Fy%3D1%26z%3D%23%25%2B"},
      {"ComfyUI_00001_.png", "ComfyUI_00001_.png"},
      {std::string("\0\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(urlencode(c.text), c.encoded) << testing::PrintToString(c.text);
}
