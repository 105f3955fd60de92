// The one list of topics.
#include "commands/command_topics.hpp"

#include <iterator>

namespace tolm::desktop {

CommandTable all_commands() {
  auto keychain = platform::system_keychain();
  CommandTable all;
  for (CommandTable topic : {account_commands(keychain), sign_in_commands(keychain), config_commands(),
                             model_commands(), chat_commands(), project_commands(), project_file_commands(),
                             slash_commands(), memory_commands(), mcp_commands(), editor_event_commands(),
                             image_commands(), system_settings_commands(), comfyui_commands()}) {
    all.insert(all.end(), std::make_move_iterator(topic.begin()), std::make_move_iterator(topic.end()));
  }
  return all;
}

Result<std::shared_ptr<const CommandRegistry>> build_command_registry() {
  return std::make_shared<const CommandRegistry>(TOLM_TRY(CommandRegistry::build(all_commands())));
}

}  // namespace tolm::desktop
