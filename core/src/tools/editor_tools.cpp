/*
 * Turns a request to open a path, or to reveal it in the explorer, into a small JSON event file,
 * without waiting for an editor. A relative path is joined to cwd, and a missing or non-string one
 * fails before anything is written. Success means only "requested", since write errors are
 * dropped.
 */
#include "tolm/tools/editor_tools.hpp"

#include "tolm/common/utf8.hpp"
#include "tolm/tools/editor_events.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

ToolResult execute_open_in_editor(const json& args, const std::filesystem::path& cwd) {
  auto path = editor_event_path(args, cwd);
  if (!path) return ToolResult::failure(path.error());
  bool focus = flag_arg(args, "focus").value_or(true);
  std::string text = lossy_utf8(path->native());
  emit_editor_event("open_in_editor", json{{"focus", focus}, {"path", text}});
  return ToolResult::success("Requested to open " + text + " in editor.");
}

ToolResult execute_show_in_explorer(const json& args, const std::filesystem::path& cwd) {
  auto path = editor_event_path(args, cwd);
  if (!path) return ToolResult::failure(path.error());
  std::string text = lossy_utf8(path->native());
  emit_editor_event("show_in_explorer", json{{"path", text}});
  return ToolResult::success("Requested to reveal " + text + " in explorer.");
}

}  // namespace tolm
