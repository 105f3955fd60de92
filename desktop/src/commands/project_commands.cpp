// The active project and the recent list: five commands over active_project.hpp.
#include "commands/active_project.hpp"
#include "commands/register_commands.hpp"

namespace tolm::desktop {

namespace {

template <class T>
Result<ordered_json> answer(const Result<T>& result) {
  if (!result) return fail(result.error());
  return to_json(*result);
}

}  // namespace

void register_project_commands(CommandRegistry& registry) {
  registry.add("scan_project", [](const CommandArgs& args, CommandContext&) {
    return answer(scan_project(args.text("path")));
  });
  registry.add("get_active_project", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    return to_json(read_active_project_state());
  });
  registry.add("set_active_project", [](const CommandArgs& args, CommandContext&) {
    return answer(set_active_project(args.text("path")));
  });
  registry.add("clear_active_project", [](const CommandArgs&, CommandContext&) {
    return answer(clear_active_project());
  });
  registry.add("forget_recent_project", [](const CommandArgs& args, CommandContext&) {
    return answer(forget_recent_project(args.text("path")));
  });
}

}  // namespace tolm::desktop
