#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tolm/dispatch/tool_catalogue.hpp"
#include "tolm/mcp/mcp_manager.hpp"

using namespace tolm;

namespace {

std::string name_of(const ToolPayload& p) { return p["function"]["name"].get<std::string>(); }

// Each built-in tool with the description the model sees and the "required" array, in catalogue order.
struct Expected {
  const char* name;
  const char* description;
  std::vector<std::string> required;
};

const std::vector<Expected> kCatalogue = {
    {"read_file", "Read file contents with numbered lines.", {"path"}},
    {"write_file", "Create or overwrite a file with given content.", {"path", "content"}},
    {"edit_file", "Replace an exact string in a file.", {"path", "old_string", "new_string"}},
    {"list_directory", "List files and directories from the working directory.", {}},
    {"run_command", "Execute a shell command in the working directory.", {"command"}},
    {"search_code", "Search code for a text pattern with file:line results.", {"pattern"}},
    {"find_files", "Find files matching a glob pattern.", {"pattern"}},
    {"patch_file", "Apply multiple exact-string edits to a file.", {"path", "edits"}},
    {"git", "Run a git command in the working directory.", {"args"}},
    {"save_observation", "Save an observation to global or project memory.", {"text"}},
    {"read_observations", "Read saved global and project observations.", {}},
    {"read_image",
     "Describe or answer questions about a local image file the USER explicitly provided. NEVER call this on images "
     "you generated yourself \xE2\x80\x94 the user already sees the rendered output.",
     {"path"}},
    {"read_video", "Sample frames from a local video and analyse them with the configured vision model.", {"path"}},
    {"generate_image", "Generate an image from a text prompt via a local ComfyUI server.", {"prompt"}},
    {"generate_video", "Generate a short video from a text prompt via a local ComfyUI server.", {"prompt"}},
    {"install_comfy", "Install local managed ComfyUI. Takes 5-15 minutes. Ask the user to confirm before calling.", {}},
    {"download_image_model", "Download a ComfyUI checkpoint into the managed install. Multi-GB.", {"model"}},
    {"open_in_editor", "Open a project file in the desktop app's editor panel so the user can see it.", {"path"}},
    {"show_in_explorer", "Reveal a file or directory in the desktop file tree, expanding parent folders.", {"path"}},
    {"list_windows", "List the app windows on the user's desktop, minimised ones included (Linux, X11).", {}},
    {"focus_window",
     "Bring an app or window to the front, restoring it when minimised (Linux, X11). One of app_name or "
     "window_title must be provided.",
     {}},
    {"screenshot", "Capture a PNG screenshot. region defaults to 'screen'; pass {x,y,w,h} for a region.", {}},
    {"read_selected_text",
     "Read the text currently selected on the desktop (Linux, X11: the primary selection, whichever app made it).",
     {}},
    {"send_keys",
     "Type text or send a keyboard shortcut to the frontmost app. Provide `text` OR `shortcut` (e.g. 'cmd+s', "
     "'ctrl+shift+p'). On Linux cmd, command and meta mean Control, the shortcut key of Linux apps; super and win "
     "mean the Super key.",
     {}},
    {"run_applescript", "Execute an AppleScript via osascript (macOS).", {"script"}},
    {"cursor_position", "Return the current mouse cursor position { x, y } in screen pixels.", {}},
    {"mouse_move", "Move the mouse cursor to (x, y) screen pixels without clicking.", {"x", "y"}},
    {"mouse_click",
     "Click at screen pixel (x, y). button='left'|'right'|'middle' (default left). clicks=2 for double-click. The "
     "agent receives a fresh screenshot after the click lands.",
     {"x", "y"}},
    {"mouse_drag", "Press at (from_x, from_y), drag to (to_x, to_y), release. Defaults to left button.",
     {"from_x", "from_y", "to_x", "to_y"}},
    {"scroll", "Scroll by (dx, dy) lines at the current cursor position. Positive dy = scroll up (natural scrolling).",
     {"dy"}},
};

// Walks every schema below a payload's parameters and calls f on each.
template <class F>
void each_schema(const json& schema, F&& f) {
  f(schema);
  if (schema.contains("properties"))
    for (const auto& [k, v] : schema["properties"].items()) each_schema(v, f);
  if (schema.contains("items")) each_schema(schema["items"], f);
  if (schema.contains("oneOf"))
    for (const auto& v : schema["oneOf"]) each_schema(v, f);
}

class FakeManager : public McpManager {
 public:
  Result<std::vector<McpConnectionView>> table;
  Result<std::vector<McpConnectionView>> connections() const override { return table; }
  Result<std::string> call_tool(std::string_view, const json&) override { return std::string(); }
  Result<std::size_t> connect(std::string_view, std::string_view, const std::vector<std::string>&, const json&,
                              const McpStartCheck&) override {
    return 0;
  }
  Status disconnect(std::string_view) override { return {}; }
};

}  // namespace

TEST(ToolCatalogue, ThirtyBuiltinsWithTheirDescriptionsAndRequiredArgumentsInOrder) {
  auto payloads = builtin_tool_payloads();
  ASSERT_EQ(payloads.size(), kCatalogue.size());
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(kCatalogue[i].name);
    const json& p = payloads[i];
    EXPECT_EQ(p.size(), 2u);
    EXPECT_EQ(p["type"], "function");
    const json& f = p["function"];
    EXPECT_EQ(f.size(), 3u);
    EXPECT_EQ(f["name"], kCatalogue[i].name);
    EXPECT_EQ(f["description"], kCatalogue[i].description);
    const json& params = f["parameters"];
    EXPECT_EQ(params.size(), 3u);
    EXPECT_EQ(params["type"], "object");
    EXPECT_TRUE(params["properties"].is_object());
    EXPECT_EQ(params["required"], json(kCatalogue[i].required));
    for (const auto& r : kCatalogue[i].required) EXPECT_TRUE(params["properties"].contains(r)) << r;
  }
  EXPECT_EQ(builtin_tool_payloads(), payloads);
}

TEST(ToolCatalogue, WrittenPayloadsHaveSortedKeysAtEveryDepth) {
  auto payloads = builtin_tool_payloads();
  EXPECT_EQ(dump_compact(payloads[0]),
            R"({"function":{"description":"Read file contents with numbered lines.","name":"read_file",)"
            R"("parameters":{"properties":{"limit":{"type":"integer"},"offset":{"type":"integer"},)"
            R"("path":{"type":"string"}},"required":["path"],"type":"object"}},"type":"function"})");
  EXPECT_EQ(dump_compact(payloads[7]["function"]["parameters"]),
            R"({"properties":{"edits":{"items":{"properties":{"new":{"type":"string"},"old":{"type":"string"}},)"
            R"("required":["old","new"],"type":"object"},"type":"array"},"path":{"type":"string"}},)"
            R"("required":["path","edits"],"type":"object"})");
  EXPECT_EQ(dump_compact(payloads[9]["function"]["parameters"]["properties"]["scope"]),
            R"({"enum":["project","global"],"type":"string"})");
}

TEST(ToolCatalogue, ParameterSchemasOfTheSpecialTools) {
  auto payloads = builtin_tool_payloads();
  auto params = [&](const char* name) {
    for (const auto& p : payloads)
      if (name_of(p) == name) return p["function"]["parameters"];
    return json();
  };
  for (const char* name : {"read_observations", "install_comfy", "list_windows", "read_selected_text",
                           "cursor_position"}) {
    EXPECT_EQ(dump_compact(params(name)), R"({"properties":{},"required":[],"type":"object"})") << name;
  }
  EXPECT_EQ(dump_compact(params("screenshot")["properties"]["region"]),
            R"({"description":"'screen' | { x, y, w, h }","oneOf":[{"enum":["screen"],"type":"string"},)"
            R"({"properties":{"h":{"type":"integer"},"w":{"type":"integer"},"x":{"type":"integer"},)"
            R"("y":{"type":"integer"}},"required":["x","y","w","h"],"type":"object"}]})");
  EXPECT_EQ(dump_compact(params("mouse_click")["properties"]["clicks"]),
            R"({"maximum":3,"minimum":1,"type":"integer"})");
  EXPECT_EQ(dump_compact(params("read_image")["properties"]),
            R"({"model":{"description":"Override the vision model for this call.","type":"string"},)"
            R"x("path":{"description":"Image file path (jpg/png/webp/gif)","type":"string"},)x"
            R"("prompt":{"description":"Optional question; defaults to 'Describe this image.'","type":"string"}})");
  EXPECT_EQ(params("generate_video")["properties"]["workflow_template"]["description"],
            "Path to a ComfyUI API-format workflow JSON template. Use {prompt}, {negative}, {seed}, {steps}, "
            "{width}, {height}, {frames} placeholders.");
  EXPECT_EQ(params("generate_image")["properties"]["output_path"]["description"],
            "Where to save the generated image (defaults to ~/.tolm/generated/)");
  EXPECT_EQ(params("generate_image")["properties"]["cfg"], json({{"type", "number"}}));
  EXPECT_EQ(params("download_image_model")["properties"]["model"]["description"],
            "Registry key, e.g. comfyui:sdxl-base or comfyui:flux1-schnell");
  EXPECT_EQ(params("run_applescript")["properties"]["timeout_s"]["description"],
            "Optional timeout in seconds (default 10, max 60).");
  EXPECT_EQ(params("open_in_editor")["properties"]["focus"],
            json({{"type", "boolean"}, {"description", "If true, also focus the editor panel."}}));
  EXPECT_EQ(params("read_video")["properties"]["frames"]["description"], "Number of frames to sample (default 6)");
  EXPECT_EQ(params("generate_image")["properties"]["model"]["description"],
            "Override the image_gen_model registry key.");

  // Only the known schema keys are written; only "clicks" has bounds.
  const std::set<std::string> allowed = {"type",    "description", "enum",       "minimum", "maximum",
                                         "items",   "oneOf",       "properties", "required"};
  int bounded = 0;
  for (const auto& p : payloads)
    for (const auto& [key, schema] : p["function"]["parameters"]["properties"].items())
      each_schema(schema, [&](const json& s) {
        for (const auto& [k, v] : s.items()) EXPECT_TRUE(allowed.count(k)) << name_of(p) << " " << k;
        if (s.contains("minimum")) ++bounded;
      });
  EXPECT_EQ(bounded, 1);
}

TEST(ToolCatalogue, DesktopToolsAreTheLastEleven) {
  auto payloads = builtin_tool_payloads();
  for (std::size_t i = 0; i < DESKTOP_TOOL_NAMES.size(); ++i)
    EXPECT_EQ(name_of(payloads[19 + i]), DESKTOP_TOOL_NAMES[i]);
}

TEST(ToolOffer, McpToolsFollowTheBuiltinsInTheirServersOrder) {
  FakeManager m;
  json schema_a = {{"type", "object"}, {"properties", {{"q", {{"type", "string"}, {"x-extra", true}}}}}};
  json schema_b = {{"anything", json::array({1, 2})}};
  m.table = std::vector<McpConnectionView>{
      {"docs", "node", {}, {{"search", std::nullopt, schema_a}, {"fetch", "Fetch a page", schema_b}}},
      {"idle", "node", {}, {}},
  };
  auto offer = all_tool_payloads_from(&m);
  ASSERT_EQ(offer.size(), 32u);
  EXPECT_EQ(std::vector<ToolPayload>(offer.begin(), offer.begin() + 30), builtin_tool_payloads());
  EXPECT_EQ(offer[30], json({{"type", "function"},
                             {"function", {{"name", "mcp__docs__search"}, {"description", ""}, {"parameters", schema_a}}}}));
  EXPECT_EQ(offer[31]["function"]["name"], "mcp__docs__fetch");
  EXPECT_EQ(offer[31]["function"]["description"], "Fetch a page");
  EXPECT_EQ(offer[31]["function"]["parameters"], schema_b);
}

TEST(ToolOffer, WithoutAManagerOrItsTableTheBuiltinsAlone) {
  FakeManager locked;
  locked.table = fail("failed to lock MCP connections");
  EXPECT_EQ(all_tool_payloads_from(&locked), builtin_tool_payloads());
  EXPECT_EQ(all_tool_payloads_from(Result<McpManager*>(fail("could not start the MCP runtime"))),
            builtin_tool_payloads());
  // The process-wide manager with nothing connected.
  EXPECT_EQ(all_tool_payloads(), builtin_tool_payloads());
}
