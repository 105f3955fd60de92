#include "bridge/framework_commands.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tolm::desktop {

bool is_framework_command_name(std::string_view name) { return name.starts_with("plugin:"); }

std::optional<FrameworkCommand> granted_framework_command(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, FrameworkCommand>, 8> kGranted{{
      {"plugin:event|listen", FrameworkCommand::event_listen},
      {"plugin:event|unlisten", FrameworkCommand::event_unlisten},
      {"plugin:dialog|open", FrameworkCommand::dialog_open},
      {"plugin:dialog|message", FrameworkCommand::dialog_message},
      {"plugin:window|start_dragging", FrameworkCommand::start_dragging},
      {"plugin:window|internal_toggle_maximize", FrameworkCommand::toggle_maximize},
      {"plugin:window|minimize", FrameworkCommand::minimize},
      {"plugin:window|close", FrameworkCommand::close},
  }};
  for (const auto& [granted, command] : kGranted) {
    if (granted == name) return command;
  }
  return std::nullopt;
}

std::string not_allowed_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

std::uint64_t EventListeners::listen(std::string event) {
  std::uint64_t id = next_id_++;
  listeners_.emplace(std::move(event), id);
  return id;
}

void EventListeners::unlisten(std::string_view event, std::uint64_t id) {
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      listeners_.erase(it);
      return;
    }
  }
}

bool EventListeners::has_listeners(std::string_view event) const { return listeners_.find(event) != listeners_.end(); }

void EventListeners::clear() { listeners_.clear(); }

namespace {

std::string text_or(const json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

Result<FolderDialogRequest> read_folder_dialog_request(const json& args) {
  FolderDialogRequest request;
  const json& options = args.is_object() && args.contains("options") ? args["options"] : args;
  if (!options.is_object() && !options.is_null()) return fail("invalid args `options` for command open: expected a map");
  request.title = text_or(options, "title", "");
  request.default_path = text_or(options, "defaultPath", "");
  if (options.is_object()) {
    if (auto it = options.find("directory"); it != options.end() && it->is_boolean()) request.directory = it->get<bool>();
    if (auto it = options.find("multiple"); it != options.end() && it->is_boolean() && it->get<bool>()) {
      return fail("picking several folders is not supported");
    }
  }
  if (!request.directory) return fail("only folders can be picked");
  return request;
}

Result<MessageDialogRequest> read_message_dialog_request(const json& args) {
  if (!args.is_object() || !args.contains("message") || !args["message"].is_string()) {
    return fail("invalid args `message` for command message: expected a string");
  }
  MessageDialogRequest request;
  request.message = args["message"].get<std::string>();
  request.title = text_or(args, "title", "");
  request.kind = text_or(args, "kind", "info");
  request.ok_label = text_or(args, "okLabel", "");
  return request;
}

}  // namespace tolm::desktop
