#include <filesystem>

#include "commands/editor_event_drain.hpp"
#include "commands/image_clipboard.hpp"
#include "commands/image_files.hpp"
#include "commands/register_commands.hpp"
#include "commands/system_settings.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/config/config.hpp"

namespace tolm::desktop {

void register_system_commands(CommandRegistry& registry) {
  (void)registry.add("drain_editor_events", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    ordered_json list = ordered_json::array();
    for (const auto& event : drain_editor_events(tolm_events_dir())) list.push_back(editor_event_to_json(event));
    return list;
  });

  (void)registry.add("read_image_as_data_url", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    auto url = read_image_as_data_url(std::filesystem::path(args.text("path")));
    if (!url) return fail(url.error());
    return *url;
  });

  (void)registry.add("save_image_as", [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
    const std::string& src = args.text("src_path");
    auto chosen = context.choose_save_path(default_save_name(src));
    if (!chosen) return fail(chosen.error());
    if (!*chosen) return nullptr;
    const std::filesystem::path dest(**chosen);
    if (dest.empty() || !dest.is_absolute()) return fail("Bad save destination: not an absolute path: " + **chosen);
    if (auto saved = save_image_copy(src, dest); !saved) return fail(saved.error());
    return **chosen;
  });

  (void)registry.add("copy_image_to_clipboard", [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
    auto* clipboard = dynamic_cast<ImageClipboard*>(&context);
    if (clipboard == nullptr) return fail("no clipboard: this program has no window");
    auto bytes = read_file_bytes(std::filesystem::path(args.text("path")));
    if (!bytes) return fail(bytes.error());
    if (auto copied = clipboard->copy_image(*bytes); !copied) return fail(copied.error());
    return nullptr;
  });

  (void)registry.add("open_system_settings_pane", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    if (auto opened = open_system_settings_pane(args.text("pane")); !opened) return fail(opened.error());
    return nullptr;
  });

  (void)registry.add("check_desktop_permissions", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    return desktop_permissions_to_json(check_desktop_permissions());
  });
}

}  // namespace tolm::desktop
