#pragma once
// The chat's slash commands on the native side: the table the interface shows for completion and help,
// and the ten names the interface hands over to run here.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"

namespace tolm::desktop {

struct SlashCommandEntry {
  std::string command;
  std::string description;
};

// The 57 rows in table order; a command that takes an argument ends with one blank.
const std::vector<std::pair<std::string_view, std::string>>& slash_command_table();

// The rows as the interface gets them: command texts without surrounding white space.
std::vector<SlashCommandEntry> list_slash_commands();
ordered_json to_json(const SlashCommandEntry& entry);

// Runs one slash command with the loaded configuration in the agent working directory.
Result<std::string> run_slash_text(std::string_view command, std::string_view args, const AppConfig& config,
                                   const std::filesystem::path& cwd);

}  // namespace tolm::desktop
