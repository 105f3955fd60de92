// A quit the user asked for goes through the page, which asks about unsaved editor files first.
#include "shell/shell.hpp"

namespace tolm::desktop {

namespace {

gboolean on_no_answer(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.quit_backstop = 0;
  quit_application(shell);
}

void on_delivered(GObject* view, GAsyncResult* result, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    // The page could not be asked (it is being replaced, or its script is gone): nothing to wait for.
    g_error_free(error);
    quit_application(shell);
  }
  // The page took the request: it quits, or keeps the program while the user answers it.
  if (shell.quit_backstop != 0) {
    g_source_remove(shell.quit_backstop);
    shell.quit_backstop = 0;
  }
}

}  // namespace

void request_quit(Shell& shell) {
  if (!deliver_to_page(shell, kQuitRequestedEvent, "null", on_delivered, &shell)) quit_application(shell);
  // The page's question must be seen: the window may be hidden or behind others.
  present_main_window(shell);
  if (shell.quit_backstop == 0) shell.quit_backstop = g_timeout_add_seconds(kQuitAnswerSeconds, on_no_answer, &shell);
}

}  // namespace tolm::desktop
