#pragma once
// The fixed table of the interface's 47 named commands: names, where they run and which arguments
// they read. Bodies are installed separately (command_registry.hpp).
#include <string_view>
#include <vector>

namespace tolm::desktop {

// Where a body runs (never on the main thread):
//   quick: only files and memory; on the dispatcher's small pool of workers.
//   peer: waits on something outside the process that may take long or never answer (a server on
//         the network, an MCP server, a child process, the keychain, the X server, the user in a
//         dialog); on a thread of its own, so that it never holds a worker quick commands need.
enum class CommandMode { quick, peer };

// How one argument is read from the call's arguments object (keys exactly as in the table).
enum class ArgKind {
  text,            // a string; absent or null is an error
  optional_text,   // a string, or absent/null = none
  optional_count,  // a non-negative 64-bit integer, or absent/null = none
  record,          // an object of the record's fields or an array of them in declaration order
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandSpec {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgSpec> args;  // decoded in this order; the first failure ends the call
};

// All 47 commands in table order.
const std::vector<CommandSpec>& command_table();

// Exact, case-sensitive match of the whole name; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace tolm::desktop
