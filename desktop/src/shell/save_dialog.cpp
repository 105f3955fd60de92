// The save dialog a command asks for from its worker (the dialog itself is in dialogs.cpp).
#include <optional>
#include <string>

#include "shell/main_wait.hpp"
#include "shell/shell.hpp"

namespace tolm::desktop {

Result<std::optional<std::string>> WindowContext::choose_save_path(std::string_view default_name) {
  // Shown on the main thread; the calling worker waits for the user's choice.
  using Choice = std::optional<std::string>;
  return wait_on_main<Choice>(shell_, "the save dialog",
                              [&shell = shell_, name = std::string(default_name)](auto answer) {
                                show_save_dialog(shell, name, std::move(answer));
                              });
}

}  // namespace tolm::desktop
