// The explorer's and editor's project files: three commands over project_files.hpp,
// each under the agent working directory looked up anew.
#include <cstdlib>

#include "commands/active_project.hpp"
#include "commands/project_files.hpp"
#include "commands/register_commands.hpp"

namespace tolm::desktop {

namespace {

std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace

void register_project_file_commands(CommandRegistry& registry) {
  registry.add("list_project_files", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    auto nodes = list_project_files(agent_cwd(), args.optional_text("path"), home_dir());
    if (!nodes) return fail(nodes.error());
    ordered_json out = ordered_json::array();
    for (const auto& n : *nodes) out.push_back(to_json(n));
    return out;
  });
  registry.add("read_project_file", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    auto content = read_project_file(agent_cwd(), args.text("path"));
    if (!content) return fail(content.error());
    return to_json(*content);
  });
  registry.add("write_project_file", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    if (auto written = write_project_file(agent_cwd(), args.text("path"), args.text("content")); !written) {
      return fail(written.error());
    }
    return nullptr;
  });
}

}  // namespace tolm::desktop
