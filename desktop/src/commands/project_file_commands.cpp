// The explorer's and editor's project files: three commands over project_files.hpp, each under the
// active project looked up anew; without one they refuse.
#include <cstdlib>

#include "commands/active_project.hpp"
#include "commands/project_files.hpp"
#include "commands/command_topics.hpp"

namespace tolm::desktop {

namespace {

// Without HOME the path is empty, not an error, and is passed on to the listing like that.
std::filesystem::path home_dir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path();
}

}  // namespace

CommandTable project_file_commands() {
  using enum CommandMode;
  return {
      {"list_project_files", quick, {optional_text_arg("path")},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         // The root is looked up first in each of the three commands, so without an active project
         // they return that error before any file is touched.
         auto root = TOLM_TRY(active_project_root());
         // The path may be absent here, unlike in the other two commands, and is handed on as an
         // optional so that list_project_files decides what absence means.
         auto nodes = TOLM_TRY(list_project_files(root, args.optional_text("path"), home_dir()));
         ordered_json out = ordered_json::array();
         for (const auto& n : nodes) out.push_back(to_json(n));
         return out;
       }},
      {"read_project_file", quick, {text_arg("path")},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         auto root = TOLM_TRY(active_project_root());
         // The root travels with the page's path, which is not joined or checked here; that is
         // left to read_project_file.
         auto content = TOLM_TRY(read_project_file(root, args.text("path")));
         return to_json(content);
       }},
      {"write_project_file", quick, {text_arg("path"), text_arg("content")},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         auto root = TOLM_TRY(active_project_root());
         // A failed write returns its error from here, so the null below is answered only after a
         // write that reported success.
         TOLM_TRY(write_project_file(root, args.text("path"), args.text("content")));
         return nullptr;
       }},
  };
}

}  // namespace tolm::desktop
