#pragma once
// A git argument list read the way git's own option parser reads it: the global options before the
// subcommand, then the subcommand's options (long ones by unambiguous prefix, "--opt=value" and
// "--opt value" alike, bundled short ones split, glued short values, "--no-" negations) and its operands.
// Per subcommand a table names the options that take a value, those that make git start a program and
// those that write a file, so that what the guards look at is what git will do, whatever spelling the
// words use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolm {

// What an option makes git do, beyond steering git itself.
enum class GitOptionRole {
  plain,
  program,      // names a program, a pager or hook templates that git starts
  setting,      // "key=value" or "key": a configuration setting for this call or a new repository
  setting_env,  // "key=VARIABLE": a setting taken from the environment
  strategy,     // a merge strategy: other than the built-in ones, a program git looks up and runs
  output,       // a file or folder that git writes
};

// One option as git understood it.
struct GitOption {
  std::string name;  // "--hard", "-f"; a known option's long name when it has one, else as typed
  std::string alias;  // the other spelling of a known option ("-f" beside "--force"), or empty
  GitOptionRole role = GitOptionRole::plain;
  std::optional<std::string> value;
  bool negated = false;  // "--no-get": clears what an earlier "--get" set
};

struct GitCommandLine {
  std::vector<GitOption> globals;      // before the subcommand
  std::string command;                 // empty when there is none
  std::vector<std::string> command_words;  // the words after it, as given
  std::vector<GitOption> options;      // the subcommand's, in order
  std::vector<std::string> operands;   // the subcommand's other words, "--" left out
};

// Whether the option is in force after the whole list: its last mention, by either spelling, is not a
// negation (git's last-one-wins).
bool git_option_set(const std::vector<GitOption>& options, std::string_view name);

// The value of the option in force (its last mention), if any; a negation clears it.
std::optional<std::string> git_option_value(const std::vector<GitOption>& options, std::string_view name);

// Reads a git argument list (without the program name).
GitCommandLine parse_git_command_line(const std::vector<std::string>& words);

}  // namespace tolm
