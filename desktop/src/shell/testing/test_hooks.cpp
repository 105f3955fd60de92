// Test hooks, only with TOLM_TEST_HOOKS=<path of a FIFO>: lines written to it drive what a test cannot reach
// under Xvfb (the status-bar menu has no host there, keys go to the window, a file dropped from outside):
//   menu ID        choose the status-bar menu item ID (show, new_chat, quit)
//   key ctrl+X     press Ctrl and key X on the window
//   load URI       ask the view to navigate to URI, as a dropped file or a link would
//   hold           run a command that never ends on its worker
//   save NAME      run a command that asks for a save path proposing NAME from its worker; prints
//                  "saved <answer JSON>" on standard output when it ends
//   ask on main    ask for a save path and the clipboard on the main thread itself; prints
//                  "on main: <save answer> | <clipboard answer>"
//   progress KEY   run a command that sends three progress events from its worker
//   dialog cancel  close the open dialog without a choice
//   dialog accept PATH   choose PATH in the open file dialog (a save dialog keeps its proposed name for
//                  a PATH ending in "/"), or press OK in a message dialog
#include <memory>
#include <gdk/gdkkeysyms.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "commands/command_topics.hpp"
#include "shell/shell.hpp"

namespace tolm::desktop {

namespace {

void press_ctrl_key(Shell& shell, char key) {
  if (!shell.window) return;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(shell.window)));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.state = GDK_CONTROL_MASK;
  event->key.keyval = gdk_unicode_to_keyval(static_cast<guint32>(key));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Commands of the hooks run through a dispatcher and registry of their own, so the hooks do not
// depend on the real bodies: a ComfyUI install that never ends, and an image save that only asks
// for its destination.
Dispatcher& hook_dispatcher(Shell& shell) {
  static auto registry = [] {
    CommandTable rows;
    auto comfyui = with_bodies(
        comfyui_commands(),
        {{"install_comfyui_cmd",
          [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
          }},
         {"download_image_model_cmd", [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
            ordered_json lines = ordered_json::array();
            for (int i = 1; i <= 3; ++i) {
              lines.push_back(args.text("model_key") + " " + std::to_string(i) + "/3");
              context.emit(kInstallProgressEvent, lines.back());
            }
            return lines;
          }}});
    auto images = with_bodies(
        image_commands(),
        {{"save_image_as", [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
            const auto chosen = TOLM_TRY(context.choose_save_path(args.text("src_path")));
            return chosen ? ordered_json(*chosen) : ordered_json(nullptr);
          }}});
    if (comfyui) rows.insert(rows.end(), comfyui->begin(), comfyui->end());
    if (images) rows.insert(rows.end(), images->begin(), images->end());
    auto built = CommandRegistry::build(std::move(rows));
    return std::make_shared<const CommandRegistry>(built ? std::move(*built) : CommandRegistry());
  }();
  static Dispatcher dispatcher(registry, shell.command_context, [](std::function<void()> t) { post_to_main(std::move(t)); });
  return dispatcher;
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void hold_worker(Shell& shell) {
  hook_dispatcher(shell).dispatch("install_comfyui_cmd", "{}", [](Result<Answer>) {});
  say("holding");
}

void save_through_worker(Shell& shell, const std::string& name) {
  ordered_json args = {{"src_path", name}};
  hook_dispatcher(shell).dispatch("save_image_as", dump_compact(args), [](Result<Answer> answer) {
    say("saved " + (answer ? std::move(*answer).text() : "error " + answer.error()));
  });
}

// The open dialog of ours: the file chooser (GTK's own, since tests have no portal) or a message dialog.
GtkDialog* open_dialog() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkDialog* found = nullptr;
  for (GList* l = toplevels; l && !found; l = l->next) {
    if (GTK_IS_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_DIALOG(l->data);
  }
  g_list_free(toplevels);
  return found;
}

void answer_dialog(const std::string& how);

// A dialog asked for by a worker opens a moment later; the answer waits for it (up to a minute).
void answer_dialog_when_open(std::string how, int tries_left = 1200) {
  if (open_dialog() || tries_left <= 0) return answer_dialog(how);
  auto* pending = new std::pair<std::string, int>(std::move(how), tries_left - 1);
  g_timeout_add(
      50,
      [](gpointer p) -> gboolean {
        std::unique_ptr<std::pair<std::string, int>> next(static_cast<std::pair<std::string, int>*>(p));
        answer_dialog_when_open(std::move(next->first), next->second);
        return G_SOURCE_REMOVE;
      },
      pending);
}

void answer_dialog(const std::string& how) {
  GtkDialog* dialog = open_dialog();
  if (!dialog) return;
  if (how == "cancel") return gtk_dialog_response(dialog, GTK_RESPONSE_CANCEL);
  if (GTK_IS_FILE_CHOOSER(dialog)) {
    std::string path = how.substr(how.find(' ') + 1);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
      // "FOLDER/" keeps the proposed name; "FOLDER/NAME" replaces it.
      auto slash = path.rfind('/');
      gtk_file_chooser_set_current_folder(chooser, path.substr(0, slash + 1).c_str());
      if (slash + 1 < path.size()) gtk_file_chooser_set_current_name(chooser, path.substr(slash + 1).c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    }
    // The chooser takes the path in after loading the folder; GtkFileChooserNative's own dialog
    // accepts with GTK_RESPONSE_ACCEPT.
    g_timeout_add(
        500,
        [](gpointer d) -> gboolean {
          if (GtkDialog* still = open_dialog(); still == d) gtk_dialog_response(still, GTK_RESPONSE_ACCEPT);
          return G_SOURCE_REMOVE;
        },
        dialog);
    return;
  }
  gtk_dialog_response(dialog, GTK_RESPONSE_OK);
}

void run_hook(Shell& shell, const std::string& line) {
  if (line.starts_with("menu ")) {
    activate_status_menu_item(shell, line.substr(5));
  } else if (line.starts_with("key ctrl+") && line.size() == 10) {
    press_ctrl_key(shell, line[9]);
  } else if (line.starts_with("load ") && shell.view) {
    webkit_web_view_load_uri(shell.view, line.substr(5).c_str());
  } else if (line.starts_with("dialog ")) {
    answer_dialog_when_open(line.substr(7));
  } else if (line == "hold") {
    hold_worker(shell);
  } else if (line.starts_with("progress ")) {
    ordered_json args = {{"model_key", line.substr(9)}};
    hook_dispatcher(shell).dispatch("download_image_model_cmd", dump_compact(args), [](Result<Answer>) {});
  } else if (line == "ask on main") {
    auto chosen = shell.command_context->choose_save_path("photo.png");
    auto copied = shell.command_context->copy_image("");
    say("on main: " + (chosen ? std::string("a choice") : chosen.error()) + " | " +
        (copied ? std::string("copied") : copied.error()));
  } else if (line.starts_with("save ")) {
    save_through_worker(shell, line.substr(5));
  } else if (line.starts_with("command ")) {
    // "command NAME JSON": a named command as the page sends it; its answer is not waited for.
    const std::string rest = line.substr(8);
    const auto space = rest.find(' ');
    shell.dispatcher->dispatch(rest.substr(0, space), space == std::string::npos ? "{}" : rest.substr(space + 1),
                               [](Result<Answer>) {});
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (condition & G_IO_IN) {
    gchar* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
      std::string text(line, length);
      g_free(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      run_hook(shell, text);
      return G_SOURCE_CONTINUE;
    }
  }
  return G_SOURCE_REMOVE;  // end of input: no more hooks
}

}  // namespace

void report_to_test(const std::string& line) {
  const char* report = std::getenv("TOLM_TEST_REPORT");
  if (report == nullptr || *report == '\0') return;
  int fd = ::open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

void install_test_hooks(Shell& shell) {
  const char* hooks = std::getenv("TOLM_TEST_HOOKS");
  if (hooks == nullptr || *hooks == '\0') return;
  // Read and write, so the FIFO always has a writer and never reports a hang-up between tests' lines.
  int fd = ::open(hooks, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_channel_set_close_on_unref(channel, TRUE);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &shell);
  g_io_channel_unref(channel);
}

}  // namespace tolm::desktop
