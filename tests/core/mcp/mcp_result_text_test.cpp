/*
 * Checks the text side of MCP tool calls without starting a server process. It covers how a
 * tools/call result becomes one string or an error, how a prefixed tool name is joined and split,
 * what a call answers when no server stands behind the name, and how a duration is spelled. Most
 * tests walk a table of inputs and exact expected strings, so a new case is usually one more row.
 */
#include "tolm/mcp/mcp_result_text.hpp"

#include <gtest/gtest.h>

#include "tolm/common/time.hpp"
#include "tolm/mcp/mcp_manager.hpp"

using namespace tolm;

namespace {

// The label is printed when a row fails; the expected text is compared byte for byte, blank lines
// and indentation included.
struct RenderCase {
  const char* what;
  const char* result;  // the tools/call result as the server sent it
  const char* text;
};

// The rows fix the joining rules: parts are separated by one blank line, structured content comes
// last, and JSON is indented by two spaces with sorted keys, so {"b", "a"} prints "a" first. The
// fallback sentences appear only when nothing was rendered: an item with empty text gives ""
// instead. The isError flag changes only which fallback is used, never text that is there.
const RenderCase kRenderCases[] = {
    {"no content", R"({"content": []})", "MCP tool returned no content."},
    {"no content key at all", R"({})", "MCP tool returned no content."},
    {"error without content", R"({"content": [], "isError": true})", "MCP tool returned an error with no content."},
    {"error flag false", R"({"content": [], "isError": false})", "MCP tool returned no content."},
    {"error with text is just the text", R"({"content": [{"type": "text", "text": "boom"}], "isError": true})",
     "boom"},
    {"text unchanged", R"({"content": [{"type": "text", "text": "  a\nb  "}]})", "  a\nb  "},
    {"empty text item still counts", R"({"content": [{"type": "text", "text": ""}]})", ""},
    {"two texts and structured content",
     R"({"content": [{"type": "text", "text": "one"}, {"type": "text", "text": "two"}],
         "structuredContent": {"b": 1, "a": [true, null]}})",
     "one\n\ntwo\n\n{\n  \"a\": [\n    true,\n    null\n  ],\n  \"b\": 1\n}"},
    {"structured content alone", R"({"structuredContent": {"z": "x"}})", "{\n  \"z\": \"x\"\n}"},
    {"structured content that is not an object", R"({"content": [], "structuredContent": 42})", "42"},
    {"image without annotations",
     R"({"content": [{"type": "image", "data": "QUJD", "mimeType": "image/png", "annotations": {"priority": 1}}]})",
     "{\n  \"data\": \"QUJD\",\n  \"mimeType\": \"image/png\",\n  \"type\": \"image\"\n}"},
    {"audio", R"({"content": [{"type": "audio", "data": "AA==", "mimeType": "audio/wav"}]})",
     "{\n  \"data\": \"AA==\",\n  \"mimeType\": \"audio/wav\",\n  \"type\": \"audio\"\n}"},
    {"embedded resource keeps _meta, drops type and annotations",
     R"({"content": [{"type": "resource", "annotations": {"audience": ["user"]}, "_meta": {"k": 1},
                      "resource": {"uri": "file:///a", "text": "hi"}}]})",
     "{\n  \"_meta\": {\n    \"k\": 1\n  },\n  \"resource\": {\n    \"text\": \"hi\",\n    \"uri\": \"file:///a\"\n  }\n}"},
    {"resource link: its own fields only",
     R"({"content": [{"type": "resource_link", "uri": "demo://1", "name": "One", "mimeType": "text/plain",
                      "annotations": {"priority": 0.5}, "extra": 1}]})",
     "{\n  \"mimeType\": \"text/plain\",\n  \"name\": \"One\",\n  \"uri\": \"demo://1\"\n}"},
    {"unknown kind", R"({"content": [{"type": "hologram"}, {"type": "text", "text": "t"}]})",
     "[unsupported MCP content]\n\nt"},
    {"null structured content is none", R"({"content": [], "structuredContent": null})",
     "MCP tool returned no content."},
};

TEST(McpResultText, RendersEachContentKind) {
  for (const auto& c : kRenderCases) {
    auto result = parse_json(c.result);
    // ASSERT leaves the test at the first bad row because the next line dereferences the value;
    // later rows then do not run.
    ASSERT_TRUE(result) << c.what;
    auto text = mcp_result_text(*result);
    ASSERT_TRUE(text) << c.what << ": " << text.error();
    EXPECT_EQ(*text, c.text) << c.what;
  }
}

// One bad item fails the whole result, and the text of good items before it is not returned. Items
// are counted from 1 in the messages: in the third row the number 3 sits at index 1 and is
// reported as item 2.
TEST(McpResultText, InvalidResultsAreDescribed) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "the tools/call answer is not an object"},
      {R"({"content": "text"})", "the tools/call answer has a content that is not an array"},
      {R"({"content": [{"type": "text", "text": "ok"}, 3]})", "content item 2 is not an object"},
      {R"({"content": [{"text": "no type"}]})", "content item 1 has no type"},
      {R"({"content": [{"type": "text", "text": 5}]})", "content item 1 has no text"},
      {R"({"content": [{"type": "image"}]})", "content item 1 has no data"},
      {R"({"content": [{"type": "resource"}]})", "content item 1 has no resource object"},
  };
  for (const auto& [result, error] : cases) {
    // The parse result is dereferenced unchecked, so each row must be valid JSON and only its
    // shape may be wrong.
    auto text = mcp_result_text(*parse_json(result));
    ASSERT_FALSE(text) << result;
    EXPECT_EQ(text.error(), error) << result;
  }
}

// The server name ends at the first "__" after the prefix, and the rest is the tool name, further
// separators included. In "mcp__a___b" the remainder "a___b" splits after "a" and leaves "_b". By
// the same rule "mcp__x__y__t" gives server "x" and tool "y__t".
TEST(McpToolNames, SplitAtTheFirstSeparatorAfterThePrefix) {
  struct Case {
    const char* full;
    // nullopt means the prefix or the second separator is missing; an empty server or tool name is
    // still a split.
    std::optional<McpToolNameParts> parts;
  };
  const Case cases[] = {
      {"mcp__files__read__all", McpToolNameParts{"files", "read__all"}},
      {"mcp__files__read", McpToolNameParts{"files", "read"}},
      {"mcp____x", McpToolNameParts{"", "x"}},
      {"mcp__files__", McpToolNameParts{"files", ""}},
      {"mcp__a___b", McpToolNameParts{"a", "_b"}},
      {"mcp__files", std::nullopt},
      {"mcp__", std::nullopt},
      {"mcp_", std::nullopt},
      {"", std::nullopt},
      {"MCP__a__b", std::nullopt},
      {"xmcp__a__b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_mcp_tool_name(c.full), c.parts) << c.full;
  EXPECT_EQ(mcp_tool_name("files", "read__all"), "mcp__files__read__all");
  // The extra parentheses keep the preprocessor from taking the comma inside the braces as a macro
  // argument separator.
  EXPECT_EQ(split_mcp_tool_name(mcp_tool_name("srv", "t")), (McpToolNameParts{"srv", "t"}));
}

// A name that does not split is reported whole as unknown, while one that splits is reported by
// its server. "mcp____x" has an empty server name, hence the two spaces in its message.
TEST(McpToolNames, CallsOfNamesThatRouteNowhereFailWithTheirText) {
  auto manager = make_mcp_manager();
  const std::pair<const char*, const char*> cases[] = {
      {"mcp__files", "unknown MCP tool: mcp__files"},
      {"mcp", "unknown MCP tool: mcp"},
      {"read_file", "unknown MCP tool: read_file"},
      {"mcp____x", "MCP server  is not connected"},
      {"mcp__files__read__all", "MCP server files is not connected"},
  };
  for (const auto& [name, error] : cases) {
    auto r = manager->call_tool(name, json::object());
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), error);
  }
  // Disconnecting a name that was never connected counts as success.
  EXPECT_TRUE(manager->disconnect("never-connected"));
  EXPECT_TRUE(manager->connections()->empty());
}

// Whole seconds are written in s and are not turned into minutes, so 300'000 ms stays "300 s"; 250
// ms, below one second, keeps its unit.
TEST(McpLimits, TextsNameTheLimit) {
  using std::chrono::milliseconds;
  EXPECT_EQ(duration_text(milliseconds(30'000)), "30 s");
  EXPECT_EQ(duration_text(milliseconds(300'000)), "300 s");
  EXPECT_EQ(duration_text(milliseconds(250)), "250 ms");
}

}  // namespace
