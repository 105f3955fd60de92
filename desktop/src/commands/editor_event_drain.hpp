#pragma once
// Takes the editor requests that the agent's tools left as files ("{kind}.json" holding
// {"payload", "ts"}) out of the events folder. None is lost: each file is first renamed aside, so a
// request written while a drain runs lands under the real name again and the next drain takes it.
#include <filesystem>
#include <string>
#include <vector>

#include "tolm/base/json.hpp"

namespace tolm::desktop {

struct AgentEditorEvent {
  std::string kind;
  ordered_json payload;  // null when the file has none
  std::string ts;        // empty when the file's "ts" is not a text
};

ordered_json editor_event_to_json(const AgentEditorEvent& event);

// The events of the folder, in listing order; files that are not "*.json" are left alone, and a
// file that is not JSON is left in place. Never fails: a missing or unreadable folder gives none.
std::vector<AgentEditorEvent> drain_editor_events(const std::filesystem::path& events_dir);

}  // namespace tolm::desktop
