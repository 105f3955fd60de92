#pragma once
// Requests of the agent to the interface's editor, passed as one JSON file per kind in ~/.tolm/events
// ("{kind}.json" holding {"payload": ..., "ts": RFC 3339 UTC}); the desktop's poll drains them.
#include <filesystem>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/common/time.hpp"

namespace tolm {

// Writes (or replaces) the pending event of this kind. Failures are not reported: the request is
// then simply never delivered.
void emit_editor_event(std::string_view kind, const json& payload);
void emit_editor_event(std::string_view kind, const json& payload, TimePoint now);

// The file's content for an event written at `now`.
std::string editor_event_text(const json& payload, TimePoint now);

// The "path" argument of the editor tools: a text, taken without "~" expansion; a relative one is
// joined onto the working directory. Fails with "missing required string 'path'".
Result<std::filesystem::path> editor_event_path(const json& arguments, const std::filesystem::path& working_dir);

}  // namespace tolm
