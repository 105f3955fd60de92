#include "tolm/tools/editor_events.hpp"

#include <string>

#include "tolm/common/atomic_file.hpp"
#include "tolm/config/config.hpp"

namespace tolm {

std::string editor_event_text(const json& payload, TimePoint now) {
  ordered_json event = ordered_json::object();
  event["payload"] = ordered_json(payload);
  event["ts"] = rfc3339_utc(now);
  return dump_compact(event);
}

void emit_editor_event(std::string_view kind, const json& payload) { emit_editor_event(kind, payload, system_now()); }

void emit_editor_event(std::string_view kind, const json& payload, TimePoint now) {
  const auto dir = tolm_events_dir();
  (void)create_private_dirs(dir);  // a failure shows in the write below, which is ignored too
  // Written under a temporary name and renamed, so the poll never meets half a file.
  (void)write_file_atomic(dir / (std::string(kind) + ".json"), editor_event_text(payload, now));
}

Result<std::filesystem::path> editor_event_path(const json& arguments, const std::filesystem::path& working_dir) {
  auto it = arguments.is_object() ? arguments.find("path") : arguments.end();
  if (!arguments.is_object() || it == arguments.end() || !it->is_string()) {
    return fail("missing required string 'path'");
  }
  std::filesystem::path path(it->get<std::string>());
  if (path.is_absolute()) return path;
  return working_dir / path;
}

}  // namespace tolm
