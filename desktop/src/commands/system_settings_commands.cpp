// What the desktop tools may do in this session, and the settings panes that would grant more.
#include "commands/command_topics.hpp"
#include "commands/system_settings.hpp"

namespace tolm::desktop {

CommandTable system_settings_commands() {
  using enum CommandMode;
  return {
      {"open_system_settings_pane", quick, {text_arg("pane")},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         TOLM_TRY(open_system_settings_pane(args.text("pane")));
         return nullptr;
       }},
      {"check_desktop_permissions", peer, {},
       [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
         return desktop_permissions_to_json(check_desktop_permissions());
       }},
  };
}

}  // namespace tolm::desktop
