#pragma once
// The rows every topic declares its commands in, and the registry built from them. One row holds all
// there is to a command: its name, where its body runs, its arguments and the body itself.
// A body answers a JSON value, or its text already serialised (answer.hpp), or an error text.
//
//   {"set_active_model", quick, {text_arg("model")}, [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
//      TOLM_TRY(save_active_model(args.text("model")));
//      return nullptr;  // answers null
//    }},
//
// Bodies are plain blocking functions; the dispatcher runs each on a worker, never on the main thread.
// Records answer as ordered_json objects with fields in declaration order. A body that throws is
// answered with "command `name` failed: " and the exception's text.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/answer.hpp"
#include "commands/command_args.hpp"
#include "commands/command_context.hpp"
#include "bridge/record_reader.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

// Where a body runs (never on the main thread):
//   quick: only files and memory; on the dispatcher's small pool of workers.
//   peer: waits on something outside the process that may take long or never answer (a server on
//         the network, an MCP server, a child process, the keychain, the X server, the user in a
//         dialog); on a thread of its own, so that it never holds a worker quick commands need.
enum class CommandMode { quick, peer };

using CommandBody = std::function<Result<Answer>(const CommandArgs& args, CommandContext& context)>;

struct CommandSpec {
  std::string name;
  CommandMode mode;
  std::vector<ArgSpec> args;  // decoded in this order; the first failure ends the call
  CommandBody body;
};

// One topic's commands, in the order the topic declares them.
using CommandTable = std::vector<CommandSpec>;

class CommandRegistry {
 public:
  // Fails for a name declared twice, an empty name and a command without a body.
  static Result<CommandRegistry> build(CommandTable commands);

  // Exact, case-sensitive match of the whole name; nullptr for any other name.
  const CommandSpec* find(std::string_view name) const;

  // Every command, in the order they were given.
  const CommandTable& commands() const { return commands_; }

 private:
  CommandTable commands_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
};

// The rows of `table` named in `bodies`, each with the given body in place of its own: the real
// names, modes and argument checks over bodies of the caller's (tests, the window's test hooks).
// Fails for a name `table` does not have.
Result<CommandTable> with_bodies(const CommandTable& table, std::vector<std::pair<std::string, CommandBody>> bodies);

}  // namespace tolm::desktop
