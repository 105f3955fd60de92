#pragma once
// The native shell around the one window (the only GTK and WebKit code of the program).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bridge/app_context.hpp"
#include "bridge/framework_commands.hpp"
#include "commands/dispatcher.hpp"
#include "commands/image_clipboard.hpp"

namespace tolm::desktop {

class WindowContext;

// Everything the shell keeps for the life of the process; lives on the main thread.
struct Shell {
  std::thread::id main_thread;  // the one that runs GTK's main loop
  AppContext context;
  std::string token;           // carried by every call of our page's bridge script
  std::string dev_origin;      // development server origin, development builds only
  bool automation = false;     // TOLM_AUTOMATION=1: WebKitWebDriver may drive the window
  GtkWidget* window = nullptr;  // window `main`; nullptr once destroyed
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::shared_ptr<const CommandRegistry> registry;
  std::shared_ptr<WindowContext> command_context;
  std::unique_ptr<Dispatcher> dispatcher;
  EventListeners listeners;
  GtkWidget* tray_items[3] = {};  // show, new_chat, quit; the menu lives as long as the process
  // The last button press on the page, for window drags started from the page.
  double press_root_x = 0, press_root_y = 0;
  guint press_button = 0;
  guint32 press_time = 0;
  gint64 last_reload_us = 0;  // when a dead web process last had its page reloaded
  guint quit_backstop = 0;    // quits unless the page takes the quit request it was sent (quit.cpp)
};

// Posts a task to the main loop; safe from any thread.
void post_to_main(std::function<void()> task);

// window.cpp: builds window `main` with its web view, scheme, navigation policy and shortcuts.
void create_main_window(Shell& shell);
// Shows and focuses window `main` when it exists.
void present_main_window(Shell& shell);
// Ends the program with exit code 0 at once: nothing is asked (a signal, the page's own confirmed quit).
[[noreturn]] void quit_application(Shell& shell);

// quit.cpp: a quit the user asked for (Ctrl+Q, Ctrl+W, the window manager's close, the status-bar
// Quit). A page listening to kQuitRequestedEvent is asked first: it may keep the program to save
// unsaved files, and ends it through quit_application. Without such a page, or when the page does not
// take the request within kQuitAnswerSeconds (a hung web process), the program ends at once.
inline constexpr std::string_view kQuitRequestedEvent = "tolm://quit-requested";
inline constexpr guint kQuitAnswerSeconds = 5;
void request_quit(Shell& shell);

// scheme.cpp: serves the embedded interface files on the tolm:// scheme.
void register_interface_scheme(WebKitWebContext* context);
bool interface_files_present();

// bridge.cpp: the script-message handler, framework commands and events to the page.
void install_bridge(Shell& shell, WebKitUserContentManager* manager);
void emit_to_page(Shell& shell, std::string_view event, const std::string& payload_json);
// emit_to_page with a callback for when the page's listeners have run (or the call failed); false,
// and no callback, when the page has no listener of `event`.
bool deliver_to_page(Shell& shell, std::string_view event, const std::string& payload_json,
                     GAsyncReadyCallback delivered, gpointer data);

// The command context of the window: events through the main loop (bridge.cpp), the native save
// dialog (save_dialog.cpp), the system clipboard (clipboard.cpp). Callable from any thread; the dialog
// and the clipboard wait on the main loop and are therefore refused on the main thread.
class WindowContext : public CommandContext, public ImageClipboard {
 public:
  explicit WindowContext(Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, const ordered_json& payload) override;
  Result<std::optional<std::string>> choose_save_path(std::string_view default_name) override;
  Status copy_image(std::string_view bytes) override;

 private:
  Shell& shell_;
};

// dialogs.cpp
using DialogAnswer = std::function<void(Result<ordered_json>)>;
void show_folder_dialog(Shell& shell, const FolderDialogRequest& request, DialogAnswer answer);
void show_message_dialog(Shell& shell, const MessageDialogRequest& request, DialogAnswer answer);
void show_save_dialog(Shell& shell, const std::string& default_name,
                      std::function<void(Result<std::optional<std::string>>)> answer);

// tray.cpp: the status-bar item `tolm-tray`. The menu items' handlers are reachable by id for the
// test hooks: "show", "new_chat", "quit".
void create_status_item(Shell& shell);
bool activate_status_menu_item(Shell& shell, std::string_view id);

// testing/test_hooks.cpp, in test builds only: TOLM_TEST_HOOKS=<FIFO> reads hook lines from that FIFO;
// report_to_test appends a line to the file TOLM_TEST_REPORT names, for what a test cannot observe.
void install_test_hooks(Shell& shell);
void report_to_test(const std::string& line);

// automation.cpp: TOLM_AUTOMATION=1 lets WebKitWebDriver drive the window.
void enable_automation(Shell& shell);

}  // namespace tolm::desktop
