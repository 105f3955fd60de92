/*
 * Builds the list of tools offered to the model, each as a JSON "function" payload with a name, a
 * description and a parameter schema. Small helpers assemble the schema pieces, and tool() wraps
 * them in the common envelope. The built-in tools come first, followed by those of the connected
 * MCP servers under prefixed names. The payloads only describe the tools; running one is the
 * dispatcher's work, which finds it by the same name, so the names on both sides must match
 * exactly.
 */
#include "tolm/dispatch/tool_catalogue.hpp"

#include <initializer_list>
#include <string>
#include <utility>

#include "tolm/mcp/mcp_manager.hpp"

namespace tolm {

namespace {

using Param = std::pair<const char*, json>;

// The barest schema, a type and nothing else, for parameters whose name says enough.
json typed(const char* type) { return json{{"type", type}}; }

// The description is text for the model. Defaults and limits written in it are not enforced by the
// schema.
json typed(const char* type, const char* description) {
  return json{{"type", type}, {"description", description}};
}

// Restricts a string to the listed values, which the model must use exactly as spelled.
json string_enum(std::initializer_list<const char*> values) {
  json e = json::array();
  for (const char* v : values) e.push_back(v);
  return json{{"type", "string"}, {"enum", std::move(e)}};
}

// A parameter missing from required is optional. The two lists are not compared, so a misspelt
// name in required would ask for a property that is not declared. With nothing required the key is
// still written, as an empty array.
json object_schema(std::initializer_list<Param> params, std::initializer_list<const char*> required) {
  json properties = json::object();
  // Elements of an initializer list are const, so each schema is copied here; that is what lets
  // one fragment serve many tools.
  for (const auto& [name, schema] : params) properties[name] = schema;
  json req = json::array();
  for (const char* r : required) req.push_back(r);
  return json{{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(req)}};
}

// The single place where the envelope of a built-in tool is laid down. mcp_payload repeats the
// same shape for server tools, so a change to one belongs in the other.
ToolPayload tool(const char* name, const char* description, std::initializer_list<Param> params,
                 std::initializer_list<const char*> required) {
  return json{{"type", "function"},
              {"function",
               {{"name", name}, {"description", description}, {"parameters", object_schema(params, required)}}}};
}

// Accepts two shapes, the word "screen" or a rectangle with all four numbers. That is why it uses
// oneOf and has no type of its own.
json screenshot_region() {
  json area = object_schema(
      {{"x", typed("integer")}, {"y", typed("integer")}, {"w", typed("integer")}, {"h", typed("integer")}},
      {"x", "y", "w", "h"});
  return json{{"description", "'screen' | { x, y, w, h }"},
              {"oneOf", json::array({string_enum({"screen"}), std::move(area)})}};
}

// Allows one to three clicks. Leaving the parameter out is also valid, since mouse_click does not
// require it.
json click_count() {
  json c = typed("integer");
  c["minimum"] = 1u;
  c["maximum"] = 3u;
  return c;
}

// Tool "read" of server "files" becomes "mcp__files__read". The "mcp__" prefix is what the
// dispatcher tests to send a call to the MCP manager instead of the built-in table. A missing
// description turns into an empty string, and the server's own input schema is passed on
// unchanged.
ToolPayload mcp_payload(const std::string& server, const McpToolDescription& t) {
  return json{{"type", "function"},
              {"function",
               {{"name", "mcp__" + server + "__" + t.name},
                {"description", t.description.value_or("")},
                {"parameters", t.input_schema}}}};
}

}  // namespace

// A tool added here also needs a line in the dispatcher's kRoutes under the same name; without it,
// a call that passes the permission check ends as "Unknown tool".
std::vector<ToolPayload> builtin_tool_payloads() {
  // Shared fragments for parameters without a description; each use takes a copy, so the payloads
  // stay independent of one another.
  const json s = typed("string");
  const json i = typed("integer");
  const json n = typed("number");
  const json b = typed("boolean");
  std::vector<ToolPayload> out;
  // Matches the number of tools below. Going past it would cost a reallocation, nothing more.
  out.reserve(30);
  // offset and limit are absent from the second list, which makes them optional; the same pattern
  // holds for the tools that follow.
  out.push_back(tool("read_file", "Read file contents with numbered lines.",
                     {{"path", s}, {"offset", i}, {"limit", i}}, {"path"}));
  out.push_back(tool("write_file", "Create or overwrite a file with given content.", {{"path", s}, {"content", s}},
                     {"path", "content"}));
  out.push_back(tool("edit_file", "Replace an exact string in a file.",
                     {{"path", s}, {"old_string", s}, {"new_string", s}}, {"path", "old_string", "new_string"}));
  // Nothing is required, so a call with an empty argument object fits the schema.
  out.push_back(tool("list_directory", "List files and directories from the working directory.",
                     {{"path", s}, {"recursive", b}, {"depth", i}}, {}));
  // No timeout is offered to the model: the dispatcher takes it from the user's command_timeout
  // setting.
  out.push_back(tool("run_command", "Execute a shell command in the working directory.",
                     {{"command", s}, {"working_dir", s}}, {"command"}));
  out.push_back(tool("search_code", "Search code for a text pattern with file:line results.",
                     {{"pattern", s}, {"path", s}, {"file_pattern", s}}, {"pattern"}));
  out.push_back(tool("find_files", "Find files matching a glob pattern.", {{"pattern", s}, {"path", s}}, {"pattern"}));
  // The schema of one edit in the list. Its keys are "old" and "new", not the old_string and
  // new_string of edit_file, and both must be present.
  json edit_items = object_schema({{"old", s}, {"new", s}}, {"old", "new"});
  out.push_back(tool("patch_file", "Apply multiple exact-string edits to a file.",
                     {{"path", s}, {"edits", json{{"type", "array"}, {"items", edit_items}}}}, {"path", "edits"}));
  // The arguments form one string, as on a command line, not an array of words.
  out.push_back(tool("git", "Run a git command in the working directory.", {{"args", s}}, {"args"}));
  // scope is optional and limited to two values; the schema does not say which one applies when it
  // is left out.
  out.push_back(tool("save_observation", "Save an observation to global or project memory.",
                     {{"text", s}, {"scope", string_enum({"project", "global"})}}, {"text"}));
  // The two empty lists are the parameters and the required names. The result is still a full
  // object schema, with no properties.
  out.push_back(tool("read_observations", "Read saved global and project observations.", {}, {}));
  out.push_back(tool("read_image",
                     "Describe or answer questions about a local image file the USER explicitly provided. NEVER call "
                     "this on images you generated yourself \u2014 the user already sees the rendered output.",
                     {{"path", typed("string", "Image file path (jpg/png/webp/gif)")},
                      {"prompt", typed("string", "Optional question; defaults to 'Describe this image.'")},
                      {"model", typed("string", "Override the vision model for this call.")}},
                     {"path"}));
  // The default of 6 in the text repeats video_frame_count from the built-in config. It is fixed
  // wording, so a user who changes that setting will not see it reflected here.
  out.push_back(tool("read_video", "Sample frames from a local video and analyse them with the configured vision model.",
                     {{"path", s},
                      {"prompt", s},
                      {"frames", typed("integer", "Number of frames to sample (default 6)")},
                      {"model", s}},
                     {"path"}));
  // cfg is a "number" because it may have a fraction, whereas the sizes, steps and seed are whole
  // numbers. Only the prompt is required.
  out.push_back(tool("generate_image", "Generate an image from a text prompt via a local ComfyUI server.",
                     {{"prompt", s},
                      {"negative", s},
                      {"width", i},
                      {"height", i},
                      {"steps", i},
                      {"cfg", n},
                      {"seed", i},
                      {"sampler", s},
                      {"scheduler", s},
                      {"model", typed("string", "Override the image_gen_model registry key.")},
                      {"output_path",
                       typed("string", "Where to save the generated image (defaults to ~/.tolm/generated/)")}},
                     {"prompt"}));
  // The placeholders named in the workflow_template text are spelled like parameters of this tool;
  // rename them together.
  out.push_back(tool("generate_video", "Generate a short video from a text prompt via a local ComfyUI server.",
                     {{"prompt", s},
                      {"negative", s},
                      {"width", i},
                      {"height", i},
                      {"steps", i},
                      {"frames", i},
                      {"seed", i},
                      {"model", s},
                      {"workflow_template",
                       typed("string",
                             "Path to a ComfyUI API-format workflow JSON template. Use {prompt}, {negative}, {seed}, "
                             "{steps}, {width}, {height}, {frames} placeholders.")},
                      {"output_path", s}},
                     {"prompt"}));
  // Declares no parameters, and the dispatcher's route accordingly drops whatever arguments a call
  // carries.
  out.push_back(tool("install_comfy",
                     "Install local managed ComfyUI. Takes 5-15 minutes. Ask the user to confirm before calling.", {},
                     {}));
  // model is required here, while in generate_image it is only an override.
  out.push_back(tool("download_image_model", "Download a ComfyUI checkpoint into the managed install. Multi-GB.",
                     {{"model", typed("string", "Registry key, e.g. comfyui:sdxl-base or comfyui:flux1-schnell")}},
                     {"model"}));
  out.push_back(tool("open_in_editor", "Open a project file in the desktop app's editor panel so the user can see it.",
                     {{"path", s}, {"focus", typed("boolean", "If true, also focus the editor panel.")}}, {"path"}));
  out.push_back(tool("show_in_explorer", "Reveal a file or directory in the desktop file tree, expanding parent folders.",
                     {{"path", s}}, {"path"}));
  out.push_back(tool("list_windows",
                     "List the app windows on the user's desktop, minimised ones included (Linux, X11).", {}, {}));
  // The required list cannot express "one of these two", so the rule stands in the description.
  // The schema alone would accept an empty call.
  out.push_back(tool("focus_window",
                     "Bring an app or window to the front, restoring it when minimised (Linux, X11). One of app_name or "
                     "window_title must be provided.",
                     {{"app_name", s}, {"window_title", s}}, {}));
  // region is optional, and its description repeats the two shapes that screenshot_region allows.
  out.push_back(tool("screenshot", "Capture a PNG screenshot. region defaults to 'screen'; pass {x,y,w,h} for a region.",
                     {{"region", screenshot_region()}}, {}));
  out.push_back(tool("read_selected_text",
                     "Read the text currently selected on the desktop (Linux, X11: the primary selection, whichever "
                     "app made it).",
                     {}, {}));
  // As with focus_window, the choice between text and shortcut is stated only in words, and
  // neither is marked as required.
  out.push_back(tool("send_keys",
                     "Type text or send a keyboard shortcut to the frontmost app. Provide `text` OR `shortcut` (e.g. "
                     "'cmd+s', 'ctrl+shift+p'). On Linux cmd, command and meta mean Control, the shortcut key of Linux "
                     "apps; super and win mean the Super key.",
                     {{"text", s}, {"shortcut", s}}, {}));
  out.push_back(tool("run_applescript", "Execute an AppleScript via osascript (macOS).",
                     {{"script", s}, {"timeout_s", typed("integer", "Optional timeout in seconds (default 10, max 60).")}},
                     {"script"}));
  out.push_back(tool("cursor_position", "Return the current mouse cursor position { x, y } in screen pixels.", {}, {}));
  // Pointer coordinates are "number", so fractions fit the schema, unlike the integer corners of a
  // screenshot region.
  out.push_back(tool("mouse_move", "Move the mouse cursor to (x, y) screen pixels without clicking.",
                     {{"x", n}, {"y", n}}, {"x", "y"}));
  out.push_back(tool("mouse_click",
                     "Click at screen pixel (x, y). button='left'|'right'|'middle' (default left). clicks=2 for "
                     "double-click. The agent receives a fresh screenshot after the click lands.",
                     {{"x", n}, {"y", n}, {"button", string_enum({"left", "right", "middle"})}, {"clicks", click_count()}},
                     {"x", "y"}));
  // Both end points are needed in full; the button may be left out.
  out.push_back(tool("mouse_drag", "Press at (from_x, from_y), drag to (to_x, to_y), release. Defaults to left button.",
                     {{"from_x", n},
                      {"from_y", n},
                      {"to_x", n},
                      {"to_y", n},
                      {"button", string_enum({"left", "right", "middle"})}},
                     {"from_x", "from_y", "to_x", "to_y"}));
  // Only dy is required, so a plain vertical scroll can omit dx. Both count whole lines, not
  // pixels.
  out.push_back(tool("scroll",
                     "Scroll by (dx, dy) lines at the current cursor position. Positive dy = scroll up (natural "
                     "scrolling).",
                     {{"dx", i}, {"dy", i}}, {"dy"}));
  return out;
}

// Takes the manager as an argument, so the list can be built from any manager or from a failed
// one. Server tools are appended in the order of the connection table, after the built-ins.
std::vector<ToolPayload> all_tool_payloads_from(const Result<McpManager*>& manager) {
  std::vector<ToolPayload> out = builtin_tool_payloads();
  // Covers both a failed result and a null manager; the failure test must come first, since
  // *manager needs a value.
  if (!manager || *manager == nullptr) return out;
  // A table that cannot be read (its lock poisoned) leaves the turn with the built-ins; nothing is reported.
  auto table = (*manager)->connections();
  if (!table) return out;
  for (const auto& server : *table)
    for (const auto& t : server.tools) out.push_back(mcp_payload(server.name, t));
  return out;
}

// The usual entry point, which uses the process's own MCP manager.
std::vector<ToolPayload> all_tool_payloads() { return all_tool_payloads_from(mcp_manager()); }

}  // namespace tolm
