#include "commands/command_table.hpp"

#include <algorithm>

namespace tolm::desktop {

namespace {

using enum CommandMode;
using enum ArgKind;

std::vector<CommandSpec> make_table() {
  return {
      {"get_user_profile", quick, {}},
      {"save_user_profile", quick, {{"profile", record}}},
      {"get_credential", peer, {{"account", text}}},
      {"save_credential", peer, {{"account", text}, {"password", text}}},
      {"delete_credential", peer, {{"account", text}}},
      {"sign_in", peer, {{"input", record}}},
      {"sign_up", peer, {{"input", record}}},
      {"sign_out", peer, {}},
      {"get_config", quick, {}},
      {"set_config_field", quick, {{"input", record}}},
      {"active_model", quick, {}},
      {"set_active_model", quick, {{"model", text}}},
      {"list_models", peer, {}},
      {"list_model_registry", quick, {}},
      {"pull_ollama_model", peer, {{"model", text}}},
      {"send_message", peer, {{"input", record}}},
      {"token_usage", quick, {{"input", record}}},
      {"new_session_id", quick, {}},
      {"list_transcripts", quick, {{"limit", optional_count}}},
      {"load_transcript", quick, {{"session_id", text}}},
      {"delete_transcript", quick, {{"session_id", text}}},
      {"scan_project", quick, {{"path", text}}},
      {"get_active_project", quick, {}},
      {"set_active_project", quick, {{"path", text}}},
      {"clear_active_project", quick, {}},
      {"forget_recent_project", quick, {{"path", text}}},
      {"list_project_files", quick, {{"path", optional_text}}},
      {"read_project_file", quick, {{"path", text}}},
      {"write_project_file", quick, {{"path", text}, {"content", text}}},
      {"list_slash_commands", quick, {}},
      {"run_slash_text", peer, {{"input", record}}},
      {"save_observation", quick, {{"input", record}}},
      {"list_project_memory", quick, {{"project_path", optional_text}}},
      {"forget_project_memory", quick, {{"input", record}}},
      {"list_mcp_servers", peer, {}},
      {"add_mcp_server", peer, {{"input", record}}},
      {"remove_mcp_server", peer, {{"name", text}}},
      {"drain_editor_events", quick, {}},
      {"read_image_as_data_url", quick, {{"path", text}}},
      {"save_image_as", peer, {{"src_path", text}}},
      {"copy_image_to_clipboard", peer, {{"path", text}}},
      {"open_system_settings_pane", quick, {{"pane", text}}},
      {"check_desktop_permissions", peer, {}},
      {"start_comfyui_cmd", peer, {}},
      {"stop_comfyui_cmd", peer, {}},
      {"install_comfyui_cmd", peer, {}},
      {"download_image_model_cmd", peer, {{"model_key", text}}},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace tolm::desktop
