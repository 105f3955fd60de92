/*
 * Pins the JSON form of chat messages and their tool calls in both directions: the exact bytes
 * written, and the inputs accepted or refused with their exact error texts. Reading has two ways
 * in, from text and from an already parsed value, and the tables send each input through both. The
 * two agree here except on repeated keys, which a parsed value no longer shows. Looser input, such
 * as arrays in place of objects, is written back in one canonical form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tolm/model/chat_message.hpp"

using namespace tolm;

namespace {

// Every field is filled, so a field lost in writing or reading breaks the round trip. The content
// mixes characters that need escaping with ones that do not, such as é and 0x7f, and the second
// call covers empty arguments.
ChatMessage full_message() {
  ChatMessage m;
  m.role = "assistant";
  m.content = "line one\nline two\ttab \"quoted\" back\\slash caf\xC3\xA9 \x01 / \x7f";
  m.tool_calls.push_back(ToolCall{ToolFunction{"read_file", json{{"path", "src/main.rs"}, {"limit", 10}}}});
  m.tool_calls.push_back(ToolCall{ToolFunction{"mcp__fs__list", json::object()}});
  m.name = "read_file";
  m.images = {"iVBORw0KGgo=", "AAAA"};
  return m;
}

}  // namespace

// Empty lists and an unset name are left out of the text. Empty content is still written, because
// the reader refuses a message without that key.
TEST(ChatMessageWrite, PlainMessageHasOnlyRoleAndContent) {
  EXPECT_EQ(to_json_text(ChatMessage{"user", "hi", {}, std::nullopt, {}}), R"({"role":"user","content":"hi"})");
  EXPECT_EQ(to_json_text(ChatMessage{"assistant", "", {}, std::nullopt, {}}), R"({"role":"assistant","content":""})");
}

// The fixed fields follow the struct: role, content, tool_calls, name, images. Inside the
// arguments keys are sorted at every depth, also within arrays, so {"d":1,"c":2} comes out as
// {"c":2,"d":1}.
TEST(ChatMessageWrite, KeysInDeclarationOrderAndArgumentsSorted) {
  ChatMessage m{"tool", "ok", {}, "grep", {"QUJD"}};
  m.tool_calls.push_back(
      ToolCall{ToolFunction{"f", json::parse(R"({"b":1,"a":{"z":true,"y":[{"d":1,"c":2}]},"n":1.5,"i":-3})")}});
  EXPECT_EQ(to_json_text(m),
            R"({"role":"tool","content":"ok","tool_calls":[{"function":{"name":"f","arguments":)"
            R"({"a":{"y":[{"c":2,"d":1}],"z":true},"b":1,"i":-3,"n":1.5}}}],"name":"grep","images":["QUJD"]})");
}

TEST(ChatMessageWrite, EscapesMinimallyAndStaysOnOneLine) {
  // A hex escape in a C++ literal takes in all hex digits that follow it, so the letters after
  // \x01 and \x7f must lie outside a to f; i and k do.
  ChatMessage m{"user", "a\"b\\c\bd\fe\nf\rg\th\x01i\x1f/j\x7fk\xC3\xA9", {}, std::nullopt, {}};
  std::string text = to_json_text(m);
  EXPECT_EQ(text, "{\"role\":\"user\",\"content\":\"a\\\"b\\\\c\\bd\\fe\\nf\\rg\\th\\u0001i\\u001f/j\x7fk\xC3\xA9\"}");
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ChatMessageWrite, ToolCallListText) {
  // On its own an empty list is written as "[]", whereas inside a message the whole key is left
  // out.
  EXPECT_EQ(tool_calls_json_text({}), "[]");
  EXPECT_EQ(tool_calls_json_text({ToolCall{ToolFunction{"x", json::object()}}}),
            R"([{"function":{"name":"x","arguments":{}}}])");
  // A function built without arguments still writes an object, so the text reads back.
  ToolFunction bare;
  bare.name = "y";
  bare.arguments = nullptr;
  EXPECT_EQ(tool_calls_json_text({ToolCall{bare}}), R"([{"function":{"name":"y","arguments":{}}}])");
}

// 3 and 3.0 must stay an integer and a float. The last number is 2^64 - 1, the largest unsigned
// 64-bit value, which a signed integer could not hold and a double would round.
TEST(ChatMessageWrite, NumbersKeepTheirForm) {
  ChatMessage m{"assistant", "", {ToolCall{ToolFunction{"n", json::parse(R"({"a":3,"b":3.0,"c":0.1,"d":18446744073709551615})")}}},
                std::nullopt, {}};
  auto text = to_json_text(m);
  EXPECT_NE(text.find(R"("a":3,"b":3.0,"c":0.1,"d":18446744073709551615)"), std::string::npos) << text;
  auto back = chat_message_from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->tool_calls[0].function.arguments["a"].is_number_integer());
  EXPECT_TRUE(back->tool_calls[0].function.arguments["b"].is_number_float());
}

TEST(ChatMessageRead, RoundTripOfEveryField) {
  ChatMessage m = full_message();
  auto from_text = chat_message_from_text(to_json_text(m));
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, m);
  // The second way round goes through a JSON value and never through text, so it tests that pair
  // of functions separately.
  auto from_value = chat_message_from_json(to_json(m));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, m);
  EXPECT_EQ(to_json_text(*from_text), to_json_text(m));
  ChatMessage copy = m;
  copy.tool_calls[0].function.arguments["path"] = "other";
  EXPECT_EQ(m.tool_calls[0].function.arguments["path"], "src/main.rs");  // copies own their calls
}

// A null name equals an absent one, unknown keys are skipped at each level shown, and missing
// arguments become an empty object. A struct may also be an array of its fields in order, with
// optional ones left off the end. In [[["f",{"k":"v"}]]] the outer array is the call list, the
// next is a call with its single field, and the innermost holds the function's name and arguments.
TEST(ChatMessageRead, AcceptedFormsWriteBackCanonically) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  const std::vector<Case> cases = {
      {R"({"role":"user","content":"x","name":null,"tool_calls":[],"images":[]})", R"({"role":"user","content":"x"})"},
      {R"({"content":"x","role":"user","extra":{"deep":[1,2]},"id":7})", R"({"role":"user","content":"x"})"},
      {R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"ls"}}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"ls","arguments":{}}}]})"},
      {R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"ls","index":0,"arguments":{"b":2,"a":1}}}]})",
       R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"ls","arguments":{"a":1,"b":2}}}]})"},
      {R"(["user","hello"])", R"({"role":"user","content":"hello"})"},
      {R"(["tool","out",[],null])", R"({"role":"tool","content":"out"})"},
      {R"(["tool","out",[[["f",{"k":"v"}]]],"f",["QQ=="]])",
       R"({"role":"tool","content":"out","tool_calls":[{"function":{"name":"f","arguments":{"k":"v"}}}],"name":"f","images":["QQ=="]})"},
      {R"({"role":"assistant","content":"","tool_calls":[[["g"]]]})",
       R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"g","arguments":{}}}]})"},
      {R"({"role":"narrator","content":"any role is kept"})", R"({"role":"narrator","content":"any role is kept"})"},
  };
  for (const auto& c : cases) {
    auto from_text = chat_message_from_text(c.input);
    ASSERT_TRUE(from_text) << c.input << ": " << from_text.error();
    EXPECT_EQ(to_json_text(*from_text), c.canonical) << c.input;
    auto from_value = chat_message_from_json(json::parse(c.input));
    ASSERT_TRUE(from_value) << c.input << ": " << from_value.error();
    // Both readers must build equal messages, not just ones that print alike.
    EXPECT_EQ(*from_value, *from_text) << c.input;
  }
}

// Null is refused where a list or a map is expected, although a null name is accepted elsewhere.
// Arguments sent as a string holding JSON are not unpacked but refused. For arrays the error gives
// the length found and the full number of fields: ["user"] is refused as length 1 of 5, although
// two elements are enough.
TEST(ChatMessageRead, FailuresNameTheFault) {
  struct Case {
    const char* input;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"content":"x"})", "missing field `role`"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":5,"content":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"role":"user","content":null})", "invalid type: null, expected a string"},
      {R"({"role":"user","content":"x","tool_calls":null})", "invalid type: null, expected a sequence"},
      {R"({"role":"user","content":"x","tool_calls":{}})", "invalid type: map, expected a sequence"},
      {R"({"role":"user","content":"x","images":null})", "invalid type: null, expected a sequence"},
      {R"({"role":"user","content":"x","images":["a",1.5]})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"role":"user","content":"x","name":false})", "invalid type: boolean `false`, expected a string"},
      {R"({"role":"a","content":"","tool_calls":[{}]})", "missing field `function`"},
      {R"({"role":"a","content":"","tool_calls":[{"function":{}}]})", "missing field `name`"},
      {R"({"role":"a","content":"","tool_calls":[{"function":{"name":"f","arguments":"{\"a\":1}"}}]})",
       R"(invalid type: string "{\"a\":1}", expected a map)"},
      {R"({"role":"a","content":"","tool_calls":[{"function":{"name":"f","arguments":null}}]})",
       "invalid type: null, expected a map"},
      {R"({"role":"a","content":"","tool_calls":[{"function":{"name":"f","arguments":[1]}}]})",
       "invalid type: sequence, expected a map"},
      {R"({"role":"a","content":"","tool_calls":[{"function":{"name":"ok"}},{"function":"f"}]})",
       R"(invalid type: string "f", expected struct ToolFunction)"},
      {R"({"role":"a","content":"","tool_calls":[7]})", "invalid type: integer `7`, expected struct ToolCall"},
      {R"({"role":"a","content":"","tool_calls":[[]]})", "invalid length 0, expected struct ToolCall with 1 element"},
      {R"({"role":"a","content":"","tool_calls":[[{"name":"f"},2]]})",
       "invalid length 2, expected struct ToolCall with 1 element"},
      {R"({"role":"a","content":"","tool_calls":[{"function":[]}]})",
       "invalid length 0, expected struct ToolFunction with 2 elements"},
      {R"({"role":"a","content":"","tool_calls":[{"function":["f",{},3]}]})",
       "invalid length 3, expected struct ToolFunction with 2 elements"},
      {R"(["user"])", "invalid length 1, expected struct ChatMessage with 5 elements"},
      {R"([])", "invalid length 0, expected struct ChatMessage with 5 elements"},
      {R"(["user","x",[],null,[],"sixth"])", "invalid length 6, expected struct ChatMessage with 5 elements"},
      {R"(["user","x",null])", "invalid type: null, expected a sequence"},
      {R"("user")", R"(invalid type: string "user", expected struct ChatMessage)"},
      {R"(null)", "invalid type: null, expected struct ChatMessage"},
      {R"(3)", "invalid type: integer `3`, expected struct ChatMessage"},
  };
  for (const auto& c : cases) {
    auto from_text = chat_message_from_text(c.input);
    ASSERT_FALSE(from_text) << c.input;
    EXPECT_EQ(from_text.error(), c.error) << c.input;
    auto from_value = chat_message_from_json(json::parse(c.input));
    ASSERT_FALSE(from_value) << c.input;
    // The value reader must give the same wording, so a caller can show either error without
    // telling them apart.
    EXPECT_EQ(from_value.error(), c.error) << c.input;
  }
}

// The text reader refuses a repeated key at each level tried here: in the message, in the function
// and in the free-form arguments, where any key name may occur.
TEST(ChatMessageRead, RepeatedKeyFailsOnlyFromText) {
  struct Case {
    const char* input;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"role":"user","content":"a","content":"b"})", "duplicate field `content`"},
      {R"({"role":"a","content":"","tool_calls":[{"function":{"name":"f","name":"g"}}]})", "duplicate field `name`"},
      {R"({"role":"a","content":"","tool_calls":[{"function":{"name":"f","arguments":{"k":1,"k":2}}}]})",
       "duplicate field `k`"},
  };
  for (const auto& c : cases) {
    auto from_text = chat_message_from_text(c.input);
    ASSERT_FALSE(from_text) << c.input;
    EXPECT_EQ(from_text.error(), c.error) << c.input;
    // A parsed value has already kept the last occurrence.
    EXPECT_TRUE(chat_message_from_json(json::parse(c.input))) << c.input;
  }
  auto last = chat_message_from_json(json::parse(R"({"role":"user","content":"a","content":"b"})"));
  EXPECT_EQ(last->content, "b");
}

TEST(ChatMessageRead, InvalidTextIsRefused) {
  // In order: no input, an unclosed object, text after a complete value, and the byte 0xff, which
  // can never occur in UTF-8.
  for (const char* text : {"", "{", R"({"role":"user","content":"x"} trailing)", "{\"role\":\"u\",\"content\":\"\xff\"}"}) {
    auto r = chat_message_from_text(text);
    ASSERT_FALSE(r) << text;
    // Only the position is compared, which leaves the parser's own wording open.
    EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
  }
}

// A call or a function read alone follows the same rules as inside a message: sorted arguments,
// the array form, the default for missing arguments, and the errors for missing and repeated keys.
TEST(ToolCallRead, StandaloneReaders) {
  auto call = tool_call_from_text(R"({"function":{"arguments":{"y":1,"x":2},"name":"edit_file"}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->function.name, "edit_file");
  EXPECT_EQ(dump_compact(call->function.arguments), R"({"x":2,"y":1})");
  // One element is enough for the array form, since the name is the only field a function must
  // have.
  auto fn = tool_function_from_text(R"(["run_command"])");
  ASSERT_TRUE(fn) << fn.error();
  EXPECT_EQ(fn->arguments, json::object());
  EXPECT_EQ(tool_function_from_json(json::parse(R"({"arguments":{}})")).error(), "missing field `name`");
  EXPECT_EQ(tool_call_from_json(json::parse(R"({"fn":{}})")).error(), "missing field `function`");
  EXPECT_EQ(tool_call_from_text(R"({"function":{"name":"a"},"function":{"name":"b"}})").error(),
            "duplicate field `function`");
}
