#include "tolm/agent/tool_call_recovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/dispatch/tool_catalogue.hpp"

namespace tolm {
namespace {

using Expected = std::vector<std::pair<std::string, json>>;

std::vector<std::string> builtin_names() {
  return {RECOVERABLE_BUILTIN_TOOL_NAMES.begin(), RECOVERABLE_BUILTIN_TOOL_NAMES.end()};
}

Expected flatten(const std::vector<ToolCall>& calls) {
  Expected out;
  for (const auto& c : calls) out.emplace_back(c.function.name, c.function.arguments);
  return out;
}

struct Case {
  const char* label;
  std::string text;
  Expected expected;
};

TEST(ToolCallRecovery, FindsTheCallsWrittenInText) {
  const json path_a = {{"path", "a.txt"}};
  const std::vector<Case> cases = {
      {"whole text is one call object", R"({"name": "read_file", "arguments": {"path": "a.txt"}})",
       {{"read_file", path_a}}},
      {"call inside prose", R"(Sure, I will read it: {"name": "read_file", "arguments": {"path": "a.txt"}} and then report.)",
       {{"read_file", path_a}}},
      {"call in a fenced block",
       "Here is the call:\n```json\n{\n  \"name\": \"read_file\",\n  \"arguments\": {\"path\": \"a.txt\"}\n}\n```\nDone.",
       {{"read_file", path_a}}},
      {"unknown name", R"({"name": "read_files", "arguments": {"path": "a.txt"}})", {}},
      {"name compared case-sensitively", R"({"name": "Read_File", "arguments": {"path": "a.txt"}})", {}},
      {"arguments given as a JSON text", R"({"name": "read_file", "arguments": "{\"path\": \"a.txt\"}"})",
       {{"read_file", path_a}}},
      {"arguments under \"parameters\"", R"({"name": "read_file", "parameters": {"path": "a.txt"}})",
       {{"read_file", path_a}}},
      {"arguments under \"args\", as a JSON text", R"({"name": "read_file", "args": "{\"path\": \"a.txt\"}"})",
       {{"read_file", path_a}}},
      {"a JSON text that holds no object", R"({"name": "read_file", "arguments": "[\"a.txt\"]"})", {}},
      {"a text that is no JSON", R"({"name": "read_file", "arguments": "path=a.txt"})", {}},
      {"\"arguments\" before \"parameters\"",
       R"({"name": "read_file", "parameters": {"path": "p"}, "arguments": {"path": "a.txt"}})", {{"read_file", path_a}}},
      {"unusable \"arguments\" give way to \"args\"", R"({"name": "read_file", "arguments": 3, "args": {"path": "a.txt"}})",
       {{"read_file", path_a}}},
      {"keys written with escapes", R"({"n\u0061me": "read_file", "p\u0061rameters": {"path": "a.txt"}})",
       {{"read_file", path_a}}},
      {"a repeated key: the last counts", R"({"name": "git", "name": "read_file", "args": {"path": "a.txt"}})",
       {{"read_file", path_a}}},
      {"arguments missing", R"({"name": "read_file", "path": "a.txt"})", {}},
      {"two calls in text order",
       R"(First {"name": "write_file", "arguments": {"path": "b", "content": "x"}} then {"name": "git", "arguments": {"args": "status"}})",
       {{"write_file", {{"path", "b"}, {"content", "x"}}}, {"git", {{"args", "status"}}}}},
      {"extra keys of the call object ignored", R"({"id": 7, "name": "git", "arguments": {}, "type": "function"})",
       {{"git", json::object()}}},
      {"call nested in another object",
       R"({"tool_calls": [{"name": "list_directory", "arguments": {"path": "."}}]})",
       {{"list_directory", {{"path", "."}}}}},
      {"a '}' inside a string breaks that object; a later call still counts",
       R"({"name": "read_file", "arguments": {"path": "a}b"}} and {"name": "read_file", "arguments": {"path": "a.txt"}})",
       {{"read_file", path_a}}},
      {"object never closed", R"({"name": "read_file", "arguments": {"path": "a.txt"})", {}},
      {"name before its arguments (second pass)", "I will call read_file {\"path\": \"a.txt\"}", {{"read_file", path_a}}},
      {"blank lines between name and arguments", "read_file\n\n   \n{\"path\": \"a.txt\"}", {{"read_file", path_a}}},
      {"name matched as a plain suffix", "call my_read_file {\"path\": \"a.txt\"}", {{"read_file", path_a}}},
      {"a call after a name inside a broken object after a name (second pass)",
       "read_file {\"path\": \"a\" oops read_file {\"path\": \"a.txt\"}}", {{"read_file", path_a}}},
      {"object at the very start matches no name", "   {\"path\": \"a.txt\"} read_file", {}},
      {"second pass groups by name in list order",
       "write_file {\"path\": \"w\"} and then read_file {\"path\": \"r\"} and read_file {\"path\": \"s\"}",
       {{"read_file", {{"path", "r"}}}, {"read_file", {{"path", "s"}}}, {"write_file", {{"path", "w"}}}}},
      {"first pass wins over the second",
       R"(read_file {"path": "ignored"} {"name": "git", "arguments": {"args": "log"}})",
       {{"git", {{"args", "log"}}}}},
      {"nothing but prose", "All done, the tests pass.", {}},
      {"empty text", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(flatten(parse_tool_calls_from_text(c.text, builtin_names())), c.expected);
  }
}

TEST(ToolCallRecovery, McpNamesJoinTheKnownNames) {
  auto names = builtin_names();
  names.push_back("mcp__fs__read_file");
  names.push_back("mcp__everything__echo");
  const std::vector<Case> cases = {
      {"first pass", R"({"name": "mcp__everything__echo", "arguments": {"message": "hi"}})",
       {{"mcp__everything__echo", {{"message", "hi"}}}}},
      // The built-in name is a suffix of the server's tool name, so both match, built-in first.
      {"second pass, shared suffix", "mcp__fs__read_file {\"path\": \"a\"}",
       {{"read_file", {{"path", "a"}}}, {"mcp__fs__read_file", {{"path", "a"}}}}},
      {"not connected", R"({"name": "mcp__other__echo", "arguments": {}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(flatten(parse_tool_calls_from_text(c.text, names)), c.expected);
  }
}

TEST(ToolCallRecovery, DeepOrManyBracesDoNoHarm) {
  // Nesting beyond the JSON helpers' cap is not parsed (and does not crash); a call beside it still counts.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += "}";
  EXPECT_TRUE(parse_tool_calls_from_text(deep, builtin_names()).empty());
  auto calls = parse_tool_calls_from_text(deep + R"( {"name": "git", "arguments": {"args": "status"}})", builtin_names());
  EXPECT_EQ(flatten(calls), (Expected{{"git", {{"args", "status"}}}}));

  std::string braces(50000, '{');
  EXPECT_TRUE(parse_tool_calls_from_text(braces + "read_file", builtin_names()).empty());
}

// The scan decides which spans are objects without the JSON reader; it must agree with it. Each text
// stands after a tool name, so the second pass takes it exactly when the reader reads it as an object.
TEST(ToolCallRecovery, ObjectsAreThoseTheJsonReaderAccepts) {
  const std::vector<std::string> texts = {
      R"({})", R"({ "a" : [ 1 , -2.5e+3 , 0.0 , true , false , null , { } , [ ] ] })", "{\t\"a\"\r\n:\n1}",
      R"({"s": "quote \" slash \/ back \\ \b\f\n\r\t \u00e9 \ud83d\ude00"})", "{\"s\": \"caf\xc3\xa9\"}",
      R"({"a": [[[[{"b": [{}]}]]]]})", R"({"a": {"b": {"c": {}}}, "d": [1, {"e": "f"}]})",
      // refused by the reader
      R"({"a": 1,})", R"({"a": [1,]})", R"({"a" 1})", R"({a: 1})", R"({"a": 01})", R"({"a": 1.})", R"({"a": .5})",
      R"({"a": -})", R"({"a": 1e})", R"({"a": +1})", R"({"a": tru})", R"({"a": True})", R"({"a": 'x'})",
      R"({"a": "\x"})", R"({"a": "\u12"})", R"({"a": "\ud83d"})", R"({"a": "\ude00"})", R"({"a": "\ud83d\u0041"})",
      "{\"a\": \"tab\there\"}", "{\"a\": \"\xc3\"}", "{\"a\": \"\xed\xa0\x80\"}", R"({"a": [1 2]})",
      R"({"a": 1 "b": 2})", R"({"a": [}])", R"({"a": {"b": 1}]})", R"({"a": /* c */ 1})",
  };
  for (const auto& object : texts) {
    SCOPED_TRACE(object);
    auto read = parse_json(object);
    const bool is_object = read && read->is_object();
    auto calls = parse_tool_calls_from_text("git " + object, builtin_names());
    if (is_object) {
      EXPECT_EQ(flatten(calls), (Expected{{"git", *read}}));
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

// A reply of nested objects, each level with some text of its own, read about once (the figures live in
// the agent-turn benchmark). A call inside the arguments of a call is part of them, not a call of its own.
TEST(ToolCallRecovery, DeeplyNestedRepliesAreReadOnce) {
  constexpr int kLevels = 120;
  const std::string filler(4 * 1024, 'x');
  // {"name":"write_file","arguments":{"path":"p0","content":"xx..","next":{"level":1,"pad":"xx..","next":{...}}}}
  std::string deep;
  for (int level = 1; level < kLevels; ++level)
    deep += R"({"level":)" + std::to_string(level) + R"(,"pad":")" + filler + R"(","next":)";
  deep += R"({"name":"git","arguments":{"args":"status"}})";
  for (int level = 1; level < kLevels; ++level) deep += "}";
  const std::string call =
      R"({"name":"write_file","arguments":{"path":"p0","content":")" + filler + R"(","next":)" + deep + "}}";

  auto calls = parse_tool_calls_from_text("Here it is: " + call + R"( and {"name":"git","arguments":{}})",
                                          builtin_names());
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].function.name, "write_file");
  EXPECT_EQ(calls[0].function.arguments, parse_json(call).value()["arguments"]);
  EXPECT_EQ(calls[1].function.name, "git");
  EXPECT_EQ(calls[1].function.arguments, json::object());

  // The same nest inside an object that never parses (a trailing comma): the calls inside still count.
  calls = parse_tool_calls_from_text(R"({"broken": )" + deep + ",}", builtin_names());
  EXPECT_EQ(flatten(calls), (Expected{{"git", {{"args", "status"}}}}));
}

// Calls nested in calls, 120 levels over 4 MB: one call whose arguments hold the rest, not 120 calls
// each holding a copy of what lies below it. Nests under arrays or names, which make no call, are
// passed by without being read level by level.
TEST(ToolCallRecovery, CallsNestedInCallsAreOneCall) {
  constexpr int kLevels = 120;
  const std::string pad(4 * 1024 * 1024 / kLevels, 'p');
  auto nest = [&](const std::string& open, const std::string& close) {
    std::string text;
    for (int level = 0; level < kLevels; ++level)
      text += R"({"name":"write_file","pad":")" + pad + R"(",)" + open;
    text += R"({"name":"git","arguments":{"path":"end"}})";
    for (int level = 0; level < kLevels; ++level) text += close + "}";
    return text;
  };
  const std::string calls_in_calls = nest(R"("arguments":)", "");
  auto calls = parse_tool_calls_from_text(calls_in_calls, builtin_names());
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function.name, "write_file");
  EXPECT_EQ(calls[0].function.arguments, parse_json(calls_in_calls).value()["arguments"]);

  // Arguments in arrays are no arguments, and an object is no name: only the innermost call counts.
  for (const auto& [open, close] : {std::pair{R"("arguments":[)", "]"}, std::pair{R"("arguments":{},"name":)", ""}}) {
    EXPECT_EQ(flatten(parse_tool_calls_from_text(nest(open, close), builtin_names())),
              (Expected{{"git", {{"path", "end"}}}}))
        << open;
  }
}

TEST(ToolCallRecovery, BuiltinNamesMatchTheCatalogue) {
  std::vector<std::string> catalogue;
  for (const auto& payload : builtin_tool_payloads()) catalogue.push_back(payload["function"]["name"]);
  EXPECT_EQ(builtin_names(), catalogue);
}

TEST(ToolCallRecovery, KnownNamesStartWithTheBuiltins) {
  auto names = known_tool_names();
  ASSERT_GE(names.size(), 30u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 30), builtin_names());
  for (std::size_t i = 30; i < names.size(); ++i) EXPECT_TRUE(names[i].starts_with("mcp__")) << names[i];
}

}  // namespace
}  // namespace tolm
