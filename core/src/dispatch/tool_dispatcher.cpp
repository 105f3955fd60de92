/*
 * Runs a tool call by name and turns each outcome, refusals and unknown names included, into a
 * ToolResult. A call passes the path check, then the permission rules, and only then reaches
 * either the MCP manager or the built-in table. That order matters: nothing may run before the
 * policy has seen the name and arguments. The table adapts the tools' differing signatures to one
 * function type, so adding a built-in means adding one line there and one payload in the
 * catalogue.
 */
#include "tolm/dispatch/tool_dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>

#include "tolm/comfyui/media_tools.hpp"
#include "tolm/mcp/mcp_manager.hpp"
#include "tolm/tools/desktop_tools.hpp"
#include "tolm/tools/directory_listing.hpp"
#include "tolm/tools/editor_tools.hpp"
#include "tolm/tools/file_tools.hpp"
#include "tolm/tools/image_tools.hpp"
#include "tolm/tools/memory.hpp"
#include "tolm/tools/permission_policy.hpp"
#include "tolm/tools/pointer_tools.hpp"
#include "tolm/tools/search_tools.hpp"
#include "tolm/tools/shell_tools.hpp"
#include "tolm/tools/video_reading.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;

// Returns a reference into config, which must outlive it, or to a shared null value when there are
// no permissions. That value is static so that the reference stays valid after the return.
const json& permissions_of(const AppConfig& config) {
  static const json none;
  auto it = config.extra.find("permissions");
  return it == config.extra.end() ? none : *it;
}

using Executor = ToolResult (*)(const json& args, const AppConfig& config, const fs::path& cwd);

// A plain function pointer is enough because the lambdas in the table capture nothing; all they
// need comes in as arguments. The name views a string literal, so it never dangles.
struct Route {
  std::string_view name;
  Executor run;
};

// One line per built-in tool.
const std::array<Route, 30> kRoutes = {{
    {"read_file", [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_read_file(a, cwd); }},
    {"write_file", [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_write_file(a, cwd); }},
    {"edit_file", [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_edit_file(a, cwd); }},
    {"patch_file", [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_patch_file(a, cwd); }},
    {"list_directory",
     [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_list_directory(a, cwd); }},
    {"find_files", [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_find_files(a, cwd); }},
    {"search_code", [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_search_code(a, cwd); }},
    {"run_command",
     [](const json& a, const AppConfig& c, const fs::path& cwd) {
       // Read from the config on each call, so a changed timeout applies to the next command
       // without a restart.
       return execute_run_command(a, cwd, c.command_timeout_secs());
     }},
    // git may do what run_command may not unless the rules let run_command run anything.
    {"git",
     [](const json& a, const AppConfig& c, const fs::path& cwd) {
       // The flag is the negation: true when run_command is restricted by the rules, false when it
       // may run anything.
       return execute_git(a, cwd, !run_command_unrestricted(permissions_of(c)));
     }},
    {"save_observation",
     [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_save_observation(a, cwd); }},
    {"read_observations",
     [](const json&, const AppConfig&, const fs::path& cwd) { return execute_read_observations(cwd); }},
    {"read_image",
     [](const json& a, const AppConfig& c, const fs::path& cwd) { return execute_read_image(a, c, cwd); }},
    {"read_video",
     [](const json& a, const AppConfig& c, const fs::path& cwd) { return execute_read_video(a, c, cwd); }},
    {"generate_image",
     [](const json& a, const AppConfig& c, const fs::path& cwd) { return execute_generate_image(a, c, cwd); }},
    {"generate_video",
     [](const json& a, const AppConfig& c, const fs::path& cwd) { return execute_generate_video(a, c, cwd); }},
    {"install_comfy", [](const json&, const AppConfig&, const fs::path&) { return execute_install_comfy(); }},
    {"download_image_model",
     [](const json& a, const AppConfig&, const fs::path&) { return execute_download_image_model(a); }},
    {"open_in_editor",
     [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_open_in_editor(a, cwd); }},
    {"show_in_explorer",
     [](const json& a, const AppConfig&, const fs::path& cwd) { return execute_show_in_explorer(a, cwd); }},
    {"list_windows",
     [](const json&, const AppConfig& c, const fs::path&) { return execute_list_windows(c); }},
    {"focus_window",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_focus_window(a, c); }},
    {"screenshot",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_screenshot(a, c); }},
    {"read_selected_text",
     [](const json&, const AppConfig& c, const fs::path&) { return execute_read_selected_text(c); }},
    {"send_keys",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_send_keys(a, c); }},
    {"run_applescript",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_run_applescript(a, c); }},
    {"cursor_position",
     [](const json&, const AppConfig& c, const fs::path&) { return execute_cursor_position(c); }},
    {"mouse_move",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_mouse_move(a, c); }},
    {"mouse_click",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_mouse_click(a, c); }},
    {"mouse_drag",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_mouse_drag(a, c); }},
    {"scroll",
     [](const json& a, const AppConfig& c, const fs::path&) { return execute_scroll(a, c); }},
}};

// Exact, case-sensitive match by linear search, which is cheap for thirty entries. The pointer
// refers to the static table and stays valid for the rest of the program; null means the name is
// no built-in.
const Route* find_route(std::string_view name) {
  for (const auto& r : kRoutes)
    if (r.name == name) return &r;
  return nullptr;
}

// The system cuts a path at its first NUL: such a path would name another file than the one the
// policy checked, so it is refused before anything looks at it.
std::optional<ToolResult> nul_path_refusal(const json& args) {
  // Arguments that are not an object have no named paths to look at, so they pass on to the later
  // steps.
  if (!args.is_object()) return std::nullopt;
  // A built-in that takes a path under another key is covered only once that key is added here.
  for (const char* key : {"path", "working_dir", "output_path"}) {
    auto it = args.find(key);
    if (it != args.end() && it->is_string() && it->get_ref<const std::string&>().find('\0') != std::string::npos)
      return ToolResult::error(fmt::format("{} contains a NUL byte", key));
  }
  return std::nullopt;
}

}  // namespace

// Says nothing about permissions or MCP tools; a built-in may still be refused when it is called.
bool is_builtin_tool(std::string_view name) { return find_route(name) != nullptr; }

ToolResult execute_tool_with_callbacks(std::string_view name, const json& args, const AppConfig& config,
                                       const fs::path& cwd) {
  // MCP calls skip this test because their arguments go to a server as they are, and a "path"
  // there need not be a file path on this system.
  if (!name.starts_with("mcp__")) {
    if (auto refusal = nul_path_refusal(args)) return *refusal;
  }
  // Applies to MCP tools and unknown names as well, so a refusal by the rules comes before any
  // "Unknown tool" answer.
  if (auto refusal = permission_refusal(name, args, permissions_of(config))) return *refusal;

  if (name.starts_with("mcp__")) {
    auto manager = mcp_manager();
    // An unavailable manager or a failed call becomes an ordinary failed result that carries the
    // error text.
    if (!manager) return ToolResult::failure(manager.error());
    auto answer = (*manager)->call_tool(name, args);
    if (!answer) return ToolResult::failure(answer.error());
    // Returns here, so a name with the MCP prefix never falls through to the built-in table.
    return ToolResult::success(std::move(*answer));
  }

  if (const Route* route = find_route(name)) return route->run(args, config, cwd);
  return ToolResult::failure("Unknown tool: " + std::string(name));
}

// Does the same as execute_tool_with_callbacks, checks included, so neither entry point gets round
// the policy.
ToolResult execute_tool(std::string_view name, const json& args, const AppConfig& config, const fs::path& cwd) {
  return execute_tool_with_callbacks(name, args, config, cwd);
}

}  // namespace tolm
