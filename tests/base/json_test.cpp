/*
 * Pins the exact texts and layouts of the JSON helpers: where a parse error points, how repeated
 * keys are merged, rejected or reported, how values are printed, and how a wrong value is named in
 * an error. Documents are mostly compared as dumped text, so key order matters: the plain json
 * type sorts its keys, while the ordered parse keeps them as they came.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/record_errors.hpp"

using namespace tolm;

TEST(ParseJson, ErrorsCarryPositionWithoutLibraryTag) {
  for (const char* text : {"", "{", "[1,]", "{\"a\" 1}", "nul", "{\"a\":\"\xff\"}", "{\"a\":1} {}"}) {
    auto r = parse_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("parse error at line 1, column ")) << r.error();
  }
  // 1e400 is beyond the largest double, about 1.8e308; this error quotes the number and gives no
  // position.
  auto overflow = parse_json("[1e400]");
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "number overflow parsing '1e400'");
  // A NUL byte, which the library alone would take for the end of the input, wherever it stands.
  const std::pair<std::string, std::string> nuls[] = {
      {std::string("{\"a\":1}\0{\"b\":2}", 15), "parse error at line 1, column 8: NUL byte"},
      {std::string("{\n \"a\": [1,\0 2]}", 16), "parse error at line 2, column 10: NUL byte"},
      {std::string("\"a\0b\"", 5), "parse error at line 1, column 3: NUL byte"},
  };
  // Columns count from 1: {"a":1} fills columns 1 to 7, so the NUL after it is at 8. The inputs
  // are built with a length, since a plain C string would end at the NUL.
  for (const auto& [text, error] : nuls) {
    auto plain = parse_json(text);
    auto ordered = parse_ordered_json(text);
    ASSERT_FALSE(plain || ordered) << error;
    EXPECT_EQ(plain.error(), error);
    EXPECT_EQ(ordered.error(), error);
  }
  auto multi = parse_json("{\n  \"a\": 1,\n  oops\n}");
  ASSERT_FALSE(multi);
  EXPECT_TRUE(multi.error().starts_with("parse error at line 3, column ")) << multi.error();
}

TEST(ParseJson, LastOccurrenceOfARepeatedKeyCounts) {
  auto r = parse_json(R"({"k":1,"k":{"x":2}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(dump_compact(*r), R"({"k":{"x":2}})");
  // The repeated b takes the later value, 3, but keeps its first place ahead of a.
  auto ordered = parse_ordered_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(ordered);
  EXPECT_EQ(dump_compact(*ordered), R"({"b":3,"a":2})");
}

TEST(ParseJson, DuplicatesAreTrackedPerObject) {
  // The same key in sibling and nested objects is no repetition.
  EXPECT_TRUE(parse_json(R"([{"a":1},{"a":2,"b":{"a":3}}])", {.reject_duplicate_keys = true}));
  // The repeated b is noticed although a nested object with keys of its own was read in between.
  auto r = parse_json(R"([{"a":1},{"b":{"c":1},"b":2}])", {.reject_duplicate_keys = true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "duplicate field `b`");
}

TEST(ParseJson, ReportedDuplicatesNameTheTopLevelMemberAndStillParse) {
  std::vector<std::pair<std::string, std::string>> seen;
  ParseOptions options;
  // Receives the top-level member and the repeated key, without the path between: z twice inside
  // a.y gives (a, z). A repeat at the top names itself twice, as (b, b).
  options.on_duplicate_key = [&](const std::string& top, const std::string& key) { seen.emplace_back(top, key); };
  auto r = parse_json(R"({"a":{"x":1,"y":{"z":1,"z":2}},"b":1,"b":2,"c":{"x":1}})", options);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump_compact(*r), R"({"a":{"x":1,"y":{"z":2}},"b":2,"c":{"x":1}})");
  const std::vector<std::pair<std::string, std::string>> want = {{"a", "z"}, {"b", "b"}};
  EXPECT_EQ(seen, want);
}

TEST(DumpJson, PrettyLayout) {
  json v = json::parse(R"({"b":[1,{"d":[],"c":{}}],"a":"x"})");
  // Keys come out sorted at both levels, and empty containers stay on one line.
  EXPECT_EQ(dump_pretty(v),
            "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    {\n      \"c\": {},\n      \"d\": []\n    }\n  ]\n}");
}

TEST(RecordErrors, ValuesAreNamedByType) {
  struct Case {
    const char* value;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.5", "floating point `2.5`"},
      {"1.0", "floating point `1.0`"},
      {R"("a\"b")", R"(string "a\"b")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  // 18446744073709551615 is the largest unsigned 64-bit value and must not turn negative or
  // floating. 1.0 stays floating point although it is whole, and the string is shown with its
  // escapes.
  for (const auto& c : cases) EXPECT_EQ(unexpected_text(json::parse(c.value)), c.text) << c.value;
  EXPECT_EQ(invalid_type(json::parse("7"), "a string"), "invalid type: integer `7`, expected a string");
  EXPECT_EQ(invalid_length(1, "struct ChatMessage with 5 elements"),
            "invalid length 1, expected struct ChatMessage with 5 elements");
  EXPECT_EQ(missing_field("role"), "missing field `role`");
}
