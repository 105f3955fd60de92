#pragma once
// The framework's own commands that the page may call (names beginning "plugin:"), and the table of
// the page's event listeners that `plugin:event|listen` and `plugin:event|unlisten` keep.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

enum class FrameworkCommand {
  event_listen,     // plugin:event|listen {event} -> listener id
  event_unlisten,   // plugin:event|unlisten {event, eventId} -> null
  dialog_open,      // plugin:dialog|open {options: {directory, title, defaultPath}} -> path or null
  dialog_message,   // plugin:dialog|message {message, title, kind, okLabel} -> true
  start_dragging,   // plugin:window|start_dragging -> null
  toggle_maximize,  // plugin:window|internal_toggle_maximize -> null
  minimize,         // plugin:window|minimize -> null
  close,            // plugin:window|close -> never answered: the program ends at once (the page asked first)
};

bool is_framework_command_name(std::string_view name);  // begins with "plugin:"

// The granted command for a name, or nullopt: the call is refused with not_allowed_text.
std::optional<FrameworkCommand> granted_framework_command(std::string_view name);

// "Command <name> not allowed by ACL"
std::string not_allowed_text(std::string_view name);

// Listener ids per event; ids count up from 1 for the page's lifetime.
class EventListeners {
 public:
  std::uint64_t listen(std::string event);
  void unlisten(std::string_view event, std::uint64_t id);
  bool has_listeners(std::string_view event) const;
  void clear();  // a new page starts without listeners

 private:
  std::uint64_t next_id_ = 1;
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
};

// Arguments of the framework commands, read leniently (they come from our own interface code).
struct FolderDialogRequest {
  std::string title;
  std::string default_path;
  bool directory = true;
};
Result<FolderDialogRequest> read_folder_dialog_request(const json& args);

struct MessageDialogRequest {
  std::string message;
  std::string title;
  std::string kind = "info";  // "info", "warning" or "error"
  std::string ok_label;
};
Result<MessageDialogRequest> read_message_dialog_request(const json& args);

}  // namespace tolm::desktop
