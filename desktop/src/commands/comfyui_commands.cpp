// The user's ComfyUI commands: start and stop the managed server, install it, and download a registry
// model's checkpoint into it. Install and download report every step twice: at once as a progress
// event to the page, and at the end as the list of all lines in the answer.
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_topics.hpp"
#include "commands/progress_lines.hpp"
#include "tolm/comfyui/comfyui_installer.hpp"
#include "tolm/comfyui/comfyui_server.hpp"
#include "tolm/config/config.hpp"

namespace tolm::desktop {

namespace {

// Runs a long operation with a sink that keeps each line and sends it to the page. On success the
// answer is every line and a closing "Done."; on failure only the operation's error text (the page's
// progress message ends on it).
template <class Operation>
Result<ordered_json> with_progress(CommandContext& context, Operation operation) {
  std::vector<std::string> lines;
  ProgressLines progress(context);
  auto sink = [&](const std::string& line) {
    lines.push_back(line);
    progress.send(line);
  };
  TOLM_TRY(progress.finish(operation(ProgressCallback(sink))));
  sink("Done.");
  ordered_json answer = ordered_json::array();
  for (auto& line : lines) answer.push_back(std::move(line));
  return answer;
}

// Starts and stops of the managed server take turns: two starts side by side would both find no
// server answering and start two.
std::mutex& server_control_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

CommandTable comfyui_commands() {
  using enum CommandMode;
  return {
      {"start_comfyui_cmd", peer, {},
       [](const CommandArgs&, CommandContext& context) -> Result<ordered_json> {
         const AppConfig config = TOLM_TRY(load_config());
         std::lock_guard lock(server_control_lock());
         if (!context.ends_after_answer()) {
           TOLM_TRY(start_comfyui(config));
           return "ComfyUI starting in background.";
         }
         TOLM_TRY(start_comfyui(config, ServerLifetime::beyond_program));
         return "ComfyUI starting in background. It keeps running after this program exits; stop it with "
                "stop_comfyui_cmd.";
       }},
      {"stop_comfyui_cmd", peer, {},
       [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
         std::lock_guard lock(server_control_lock());
         return TOLM_TRY(stop_comfyui());
       }},
      {"install_comfyui_cmd", peer, {},
       [](const CommandArgs&, CommandContext& context) -> Result<ordered_json> {
         return with_progress(context, [](const ProgressCallback& progress) { return install_comfyui(progress); });
       }},
      {"download_image_model_cmd", peer, {text_arg("model_key")},
       [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
         const std::string key = args.text("model_key");
         return with_progress(context,
                              [&](const ProgressCallback& progress) { return download_checkpoint_for(key, progress); });
       }},
  };
}

}  // namespace tolm::desktop
