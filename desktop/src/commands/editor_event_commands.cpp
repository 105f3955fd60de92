// The editor requests that the agent's tools leave as files, taken by the page.
#include "commands/command_topics.hpp"
#include "commands/editor_event_drain.hpp"
#include "tolm/config/config.hpp"

namespace tolm::desktop {

CommandTable editor_event_commands() {
  using enum CommandMode;
  return {
      {"drain_editor_events", quick, {},
       [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
         ordered_json list = ordered_json::array();
         for (const auto& event : drain_editor_events(tolm_events_dir())) list.push_back(editor_event_to_json(event));
         return list;
       }},
  };
}

}  // namespace tolm::desktop
