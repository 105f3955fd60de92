#pragma once
// Every topic's table of commands, one per topic file, and the one list of topics that the window's
// and tolm-invoke's registry is built from. A new command is a row in its topic's table; a new topic
// is a table here and an entry in all_commands().
#include <memory>

#include "commands/command_registry.hpp"
#include "tolm/platform/keychain.hpp"

namespace tolm::desktop {

// The account's tables take the keychain they use: the system keyring in the program, another one
// where a test is about the commands themselves.
CommandTable account_commands(std::shared_ptr<platform::Keychain> keychain);  // profile and credentials
CommandTable sign_in_commands(std::shared_ptr<platform::Keychain> keychain);  // sign-in, sign-up, sign-out
CommandTable config_commands();             // the configuration file's fields
CommandTable model_commands();              // the active model, installed models, the registry, pulls
CommandTable chat_commands();               // the chat turn and the stored conversations
CommandTable project_commands();            // the active and the recent projects
CommandTable project_file_commands();       // the explorer's and editor's project files
CommandTable slash_commands();              // the chat's slash commands
CommandTable memory_commands();             // the project memory
CommandTable mcp_commands();                // the configured MCP servers
CommandTable editor_event_commands();       // the editor requests the agent's tools leave
CommandTable image_commands();              // the image cards' files, save dialog and clipboard
CommandTable system_settings_commands();    // desktop-control permissions and settings panes
CommandTable comfyui_commands();            // the managed ComfyUI server

// The tables of all topics above, in this order, with the system keychain.
CommandTable all_commands();

// The registry of all_commands(). Fails when two topics declare one name.
Result<std::shared_ptr<const CommandRegistry>> build_command_registry();

}  // namespace tolm::desktop
