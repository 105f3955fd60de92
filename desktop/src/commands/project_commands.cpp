// The active project and the recent list: five commands over active_project.hpp.
#include "commands/active_project.hpp"
#include "commands/command_topics.hpp"

namespace tolm::desktop {

namespace {

// Shared ending of the commands whose call can fail: the error text passes through unchanged, and
// a value is turned into JSON by the to_json overload for its type.
template <class T>
Result<ordered_json> answer(const Result<T>& result) {
  if (!result) return fail(result.error());
  return to_json(*result);
}

}  // namespace

CommandTable project_commands() {
  using enum CommandMode;
  // The paths go on exactly as the page gave them, with no check here. get_active_project does
  // without answer() because reading the state gives a plain value, not a Result; its lambda
  // therefore names the return type itself.
  return {
      {"scan_project", quick, {text_arg("path")},
       [](const CommandArgs& args, CommandContext&) { return answer(scan_project(args.text("path"))); }},
      {"get_active_project", quick, {},
       [](const CommandArgs&, CommandContext&) -> Result<ordered_json> { return to_json(read_active_project_state()); }},
      {"set_active_project", quick, {text_arg("path")},
       [](const CommandArgs& args, CommandContext&) { return answer(set_active_project(args.text("path"))); }},
      {"clear_active_project", quick, {},
       [](const CommandArgs&, CommandContext&) { return answer(clear_active_project()); }},
      {"forget_recent_project", quick, {text_arg("path")},
       [](const CommandArgs& args, CommandContext&) { return answer(forget_recent_project(args.text("path"))); }},
  };
}

}  // namespace tolm::desktop
