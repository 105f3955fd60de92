#pragma once
// What a command body can reach besides its arguments: events to the page and the native save dialog.
// The window implements it; tests and tolm-invoke have implementations without GTK. Bodies run on
// several workers at once: every implementation is safe to call from any thread.
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

inline constexpr std::string_view kInstallProgressEvent = "tolm://install-progress";
inline constexpr std::string_view kNewChatEvent = "tolm://new-chat";

class CommandContext {
 public:
  virtual ~CommandContext() = default;

  // Sends an event with a JSON payload to every listener of the page. Callable from any thread
  // (a worker's events reach the page through the main thread, in the order they were sent);
  // never fails: an event nobody listens to is dropped.
  virtual void emit(std::string_view event, const ordered_json& payload) = 0;

  // Shows the native save dialog proposing `default_name` and waits for the user. Only for
  // peer-waiting commands: it blocks the calling worker; on the main thread it is refused.
  // nullopt: cancelled. Failure: no dialog can be shown.
  virtual Result<std::optional<std::string>> choose_save_path(std::string_view default_name);

  // Whether the program ends as soon as the command has answered (tolm-invoke): what the command starts
  // to keep running must then outlive it.
  virtual bool ends_after_answer() const { return false; }
};

}  // namespace tolm::desktop
