#include "commands/command_registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tolm::desktop {

Result<CommandRegistry> CommandRegistry::build(CommandTable commands) {
  CommandRegistry registry;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const CommandSpec& command = commands[i];
    if (command.name.empty()) return fail("a command without a name");
    if (!command.body) return fail(fmt::format("command {} has no body", command.name));
    if (!registry.by_name_.emplace(command.name, i).second) {
      return fail(fmt::format("command {} is declared twice", command.name));
    }
  }
  registry.commands_ = std::move(commands);
  return registry;
}

const CommandSpec* CommandRegistry::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &commands_[it->second];
}

Result<CommandTable> with_bodies(const CommandTable& table, std::vector<std::pair<std::string, CommandBody>> bodies) {
  CommandTable rows;
  for (auto& [name, body] : bodies) {
    auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
    if (it == table.end()) return fail(fmt::format("no command named {}", name));
    rows.push_back(*it);
    rows.back().body = std::move(body);
  }
  return rows;
}

}  // namespace tolm::desktop
