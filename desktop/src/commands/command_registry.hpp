#pragma once
// Where each command's body is installed. The table (command_table.hpp) fixes names, modes and
// arguments; a body only receives the decoded arguments and answers a JSON value or an error text.
//
//   registry.add("set_active_model", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
//     if (auto saved = save_active_model(args.text("model")); !saved) return fail(saved.error());
//     return nullptr;  // answers null
//   });
//
// Bodies are plain blocking functions; the dispatcher runs each on a worker, never on the main thread.
// Records answer as ordered_json objects with fields in declaration order. A body that throws is
// answered with "command `name` failed: " and the exception's text.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/command_args.hpp"
#include "commands/command_context.hpp"
#include "commands/record_reader.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

using CommandBody = std::function<Result<ordered_json>(const CommandArgs& args, CommandContext& context)>;

class CommandRegistry {
 public:
  // Every command starts without a body; the flat input records have their readers already
  // (record_readers.cpp); a command whose record needs more checks passes its own reader to add().
  CommandRegistry();

  // Installs the body of one of the 47 commands, and the reader of its record argument when given.
  // Fails for a name outside the table and for a second body of the same command.
  Status add(std::string_view name, CommandBody body, RecordReader reader = {});

  // Replaces the reader of a command's record argument.
  Status set_reader(std::string_view name, RecordReader reader);

  const CommandBody* body(std::string_view name) const;  // nullptr: no body installed
  const RecordReader& reader(std::string_view name) const;  // empty: records pass as given

 private:
  struct Entry {
    CommandBody body;
    RecordReader reader;
  };
  std::map<std::string, Entry, std::less<>> entries_;
};

// The text a call to a command without a body is answered with.
std::string not_implemented_text(std::string_view name);

// Installs every body this build has (register_commands.cpp).
void register_all_commands(CommandRegistry& registry);

}  // namespace tolm::desktop
