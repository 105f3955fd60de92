// Window `main`: a GTK window with client-side decorations and an empty title bar (the page draws
// its own), holding the web view that shows the interface from the tolm:// scheme.
#include <gdk/gdkkeysyms.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bridge/navigation_policy.hpp"
#include "shell/shell.hpp"
#include "tolm/base/owned_children.hpp"
#include "tolm/tools/desktop_tools.hpp"

namespace tolm::desktop {

namespace {

std::string data_dir(const char* base) { return std::string(base) + "/tolm"; }

WebKitWebContext* make_web_context(Shell& shell) {
  // Persistent storage, so the interface's local-storage values survive a restart.
  std::string data = data_dir(g_get_user_data_dir());
  std::string cache = data_dir(g_get_user_cache_dir());
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_interface_scheme(context);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure and CORS-enabled, so module scripts and lazily loaded chunks load from it.
  webkit_security_manager_register_uri_scheme_as_secure(security, "tolm");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tolm");
  shell.web_context = context;
  if (shell.automation) enable_automation(shell);
  return context;
}

void open_externally(Shell& shell, const char* uri) {
  GError* error = nullptr;
  GtkWindow* parent = shell.window ? GTK_WINDOW(shell.window) : nullptr;
  if (!gtk_show_uri_on_window(parent, uri, GDK_CURRENT_TIME, &error)) {
    if (error) g_error_free(error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  switch (classify_navigation(uri ? uri : "", shell.dev_origin)) {
    case Navigation::load:
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) break;  // one window only
      webkit_policy_decision_use(decision);
      return TRUE;
    case Navigation::open_externally:
      // Only links the user followed leave for the default application.
      if (webkit_navigation_action_is_user_gesture(action)) open_externally(shell, uri);
      break;
    case Navigation::refuse: break;
  }
  webkit_policy_decision_ignore(decision);
#ifdef TOLM_TEST_HOOKS
  // A refused navigation leaves no trace a test could wait for.
  report_to_test(std::string("navigation refused ") + (uri ? uri : ""));
#endif
  return TRUE;
}

gboolean trim_heap(gpointer) {
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new page starts without listeners.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell*>(data)->listeners.clear();
  // What start-up freed goes back to the system once the page's start-up commands have run.
  if (event == WEBKIT_LOAD_FINISHED) g_timeout_add_seconds(1, trim_heap, nullptr);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.press_root_x = event->x_root;
  shell.press_root_y = event->y_root;
  shell.press_button = event->button;
  shell.press_time = event->time;
  return FALSE;
}

// A drag starts only while the button that pressed the page is still down.
gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
  static_cast<Shell*>(data)->press_button = 0;
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  GdkModifierType mods = static_cast<GdkModifierType>(event->state & gtk_accelerator_get_default_mod_mask());
  if (mods != GDK_CONTROL_MASK) return FALSE;
  guint key = gdk_keyval_to_lower(event->keyval);
  if (key == GDK_KEY_q) {
    request_quit(shell);
    return TRUE;
  }
  if (key == GDK_KEY_w && shell.window) {
    gtk_window_close(GTK_WINDOW(shell.window));
    return TRUE;
  }
  return FALSE;
}

// Closing the window (Ctrl+W, the window manager's close) ends the program, once the page has had its
// say about unsaved files.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  request_quit(*static_cast<Shell*>(data));
  return TRUE;
}

// A web process that dies takes the page with it; load it again rather than leave a blank window,
// but not over and over when it dies at once each time.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  gint64 now = g_get_monotonic_time();
  if (shell.last_reload_us != 0 && now - shell.last_reload_us < 10 * G_USEC_PER_SEC) return;
  shell.last_reload_us = now;
  webkit_web_view_reload(view);
}

// The page's alert becomes the native message dialog; the page waits until it is closed.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  MessageDialogRequest request;
  request.message = webkit_script_dialog_get_message(dialog);
  webkit_script_dialog_ref(dialog);
  show_message_dialog(*static_cast<Shell*>(data), request, [dialog](Result<ordered_json>) {
    webkit_script_dialog_close(dialog);
    webkit_script_dialog_unref(dialog);
  });
  return TRUE;
}

// The page's window.close() ends the program at once: the page asks its own questions before.
void on_view_close(WebKitWebView*, gpointer data) { quit_application(*static_cast<Shell*>(data)); }

void on_destroy(GtkWidget*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  shell.window = nullptr;
  shell.view = nullptr;
  gtk_main_quit();  // closing the last window ends the application
}

std::string start_uri(const Shell& shell) {
  if (!shell.dev_origin.empty()) return shell.dev_origin + "/";
  return std::string(kInterfaceOrigin) + "/" + std::string(shell.context.main_window.url);
}

void apply_background(GtkWidget* window, const Rgba& c) {
  // The theme styles a title bar with padding, a minimum height and a background of its own: the empty
  // one of ours must take no room at all.
  char css[320];
  std::snprintf(css, sizeof css,
                "window.tolm-main, window.tolm-main decoration { background-color: rgb(%d,%d,%d); }"
                " .tolm-titlebar { min-height: 0; padding: 0; margin: 0; border: 0; background: none; box-shadow: none; }",
                c.r, c.g, c.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "tolm-main");
  g_object_unref(provider);
}

void set_window_icon(GtkWidget* window) {
  GError* error = nullptr;
  if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/tolm/icons/32x32.png", &error)) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    g_object_unref(icon);
  } else if (error) {
    g_error_free(error);
  }
}

}  // namespace

void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.context.main_window;
  WebKitWebContext* context = make_web_context(shell);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  install_bridge(shell, manager);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            manager, "settings", settings, "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(manager);
  g_object_unref(settings);
  const Rgba& bg = config.background;
  GdkRGBA background{bg.r / 255.0, bg.g / 255.0, bg.b / 255.0, bg.a / 255.0};
  webkit_web_view_set_background_color(shell.view, &background);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), &shell);
  g_signal_connect(shell.view, "button-press-event", G_CALLBACK(on_button_press), &shell);
  g_signal_connect(shell.view, "button-release-event", G_CALLBACK(on_button_release), &shell);
  g_signal_connect(shell.view, "script-dialog", G_CALLBACK(on_script_dialog), &shell);
  g_signal_connect(shell.view, "close", G_CALLBACK(on_view_close), &shell);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &shell);
  // Dropped files do nothing: the view is no drop target.
  gtk_drag_dest_unset(GTK_WIDGET(shell.view));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell.window = window;
  gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  // Client-side decorations with an empty, zero-height title bar: no title and no window buttons,
  // while the resize edges and the shadow stay.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(titlebar, -1, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(titlebar), "tolm-titlebar");
  gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);
  apply_background(window, bg);
  set_window_icon(window);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), &shell);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), &shell);

  webkit_web_view_load_uri(shell.view, start_uri(shell).c_str());
  if (config.visible) {
    gtk_widget_show_all(window);
    if (config.focus) gtk_window_present(GTK_WINDOW(window));
  }
}

void present_main_window(Shell& shell) {
  if (!shell.window) return;
  gtk_widget_show(shell.window);
  gtk_window_present(GTK_WINDOW(shell.window));
}

void quit_application(Shell& shell) {
  // Nothing of ours runs at exit; a command still on its worker is abandoned and never answered.
  if (shell.window) {
    GtkWidget* window = shell.window;
    g_signal_handlers_disconnect_by_data(window, &shell);
    shell.window = nullptr;
    shell.view = nullptr;
    gtk_widget_destroy(window);
  }
  end_owned_children();  // servers, hooks and commands do not outlive the window
  stop_typing_and_give_back_keys();  // nor a typing call still on its worker, nor the keys it has lent
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace tolm::desktop
