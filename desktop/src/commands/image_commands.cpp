// The conversation's image cards: an image file for display, a copy saved where the user chooses, and
// the image on the system clipboard.
#include <filesystem>

#include "commands/command_topics.hpp"
#include "commands/image_clipboard.hpp"
#include "commands/image_files.hpp"
#include "tolm/common/atomic_file.hpp"

namespace tolm::desktop {

namespace {

using enum CommandMode;

Result<ordered_json> read_image(const CommandArgs& args, CommandContext&) {
  return TOLM_TRY(read_image_as_data_url(std::filesystem::path(args.text("path"))));
}

Result<ordered_json> save_image_as(const CommandArgs& args, CommandContext& context) {
  const std::string& src = args.text("src_path");
  const std::optional<std::string> chosen = TOLM_TRY(context.choose_save_path(default_save_name(src)));
  if (!chosen) return nullptr;
  const std::filesystem::path dest(*chosen);
  if (dest.empty() || !dest.is_absolute()) return fail("Bad save destination: not an absolute path: " + *chosen);
  TOLM_TRY(save_image_copy(src, dest));
  return *chosen;
}

Result<ordered_json> copy_image_to_clipboard(const CommandArgs& args, CommandContext& context) {
  auto* clipboard = dynamic_cast<ImageClipboard*>(&context);
  if (clipboard == nullptr) return fail("no clipboard: this program has no window");
  const std::string bytes = TOLM_TRY(read_file_bytes(std::filesystem::path(args.text("path"))));
  TOLM_TRY(clipboard->copy_image(bytes));
  return nullptr;
}

}  // namespace

CommandTable image_commands() {
  return {
      {"read_image_as_data_url", quick, {text_arg("path")}, read_image},
      {"save_image_as", peer, {text_arg("src_path")}, save_image_as},
      {"copy_image_to_clipboard", peer, {text_arg("path")}, copy_image_to_clipboard},
  };
}

}  // namespace tolm::desktop
