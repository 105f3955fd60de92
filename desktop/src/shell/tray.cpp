// The status-bar item `tolm-tray` and its menu. A desktop without a status-bar host shows no item;
// that is normal, not a failure.
#include <libayatana-appindicator/app-indicator.h>

#include <string>

#include "shell/shell.hpp"

// Last: Xlib's macros (None, Status, Bool) would rename what the headers above declare.
#include <gdk/gdkx.h>

namespace tolm::desktop {

namespace {

void on_show(GtkMenuItem*, gpointer data) { present_main_window(*static_cast<Shell*>(data)); }

void on_new_chat(GtkMenuItem*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.window) return;  // no window: nothing is sent
  present_main_window(shell);
  emit_to_page(shell, kNewChatEvent, "null");
}

void on_quit(GtkMenuItem*, gpointer data) { request_quit(*static_cast<Shell*>(data)); }

std::string icon_file() {
  // The indicator takes an icon by file; the embedded icon is written to the cache once per start.
  GBytes* bytes = g_resources_lookup_data("/tolm/icons/32x32.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  std::string dir = std::string(g_get_user_cache_dir()) + "/tolm";
  std::string path = dir + "/tolm-tray.png";
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  bool ok = g_mkdir_with_parents(dir.c_str(), 0700) == 0 &&
            g_file_set_contents(path.c_str(), static_cast<const char*>(data), static_cast<gssize>(size), nullptr);
  g_bytes_unref(bytes);
  return ok ? path : std::string();
}

// The X tray window carries the item's identifier as its class. gtk_status_icon_set_name would destroy
// the window the tray is embedding and make a new one, a race a busy tray loses (it then embeds a window
// that is gone); the class is set on the window there is instead, and again on each window GTK makes
// for the icon later (a tray that changes its visual gets a new one), when that one is embedded.
void name_tray_window(GtkStatusIcon* icon, const char* id) {
  GdkDisplay* display = gdk_display_get_default();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  guint32 window = gtk_status_icon_get_x11_window_id(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!GDK_IS_X11_DISPLAY(display) || !window || !id) return;
  XClassHint hint{const_cast<char*>(id), const_cast<char*>(id)};
  XSetClassHint(gdk_x11_display_get_xdisplay(display), window, &hint);
}

// Where no status-bar host runs, the indicator falls back to an X tray icon. The library's own fallback
// first asks the icon theme for a "-panel" variant of the icon, which loads the whole theme (GTK's
// built-in icons among it, some 2 MB) for an icon we always give by file; this one shows the file.
GtkStatusIcon* fallback_icon(AppIndicator* indicator) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const char* file = app_indicator_get_icon(indicator);
  GtkStatusIcon* icon = file && *file ? gtk_status_icon_new_from_file(file) : gtk_status_icon_new();
  gtk_status_icon_set_title(icon, "Tolm");
  name_tray_window(icon, app_indicator_get_id(indicator));
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto rename = +[](GtkStatusIcon* icon, GParamSpec*, gpointer indicator) {
    name_tray_window(icon, app_indicator_get_id(APP_INDICATOR(indicator)));
  };
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(rename), indicator);
  // A click and the menu key both open the menu. Swapped, so the indicator comes first whatever else
  // the signal carries.
  auto popup = +[](gpointer indicator) {
    if (GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator))) gtk_menu_popup_at_pointer(menu, nullptr);
  };
  g_signal_connect_swapped(icon, "activate", G_CALLBACK(popup), indicator);
  g_signal_connect_swapped(icon, "popup-menu", G_CALLBACK(popup), indicator);
  return icon;
}

void drop_fallback_icon(AppIndicator*, GtkStatusIcon* icon) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_object_unref(icon);
}

GType tray_indicator_type() {
  static GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "TolmTrayIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
        indicator_class->fallback = fallback_icon;
        indicator_class->unfallback = drop_fallback_icon;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

void create_status_item(Shell& shell) {
  GtkWidget* menu = gtk_menu_new();
  const struct {
    const char* label;
    GCallback handler;
  } items[] = {{"Show Tolm", G_CALLBACK(on_show)}, {"New Chat", G_CALLBACK(on_new_chat)}, {"Quit", G_CALLBACK(on_quit)}};
  for (int i = 0; i < 3; ++i) {
    if (i == 2) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    shell.tray_items[i] = gtk_menu_item_new_with_label(items[i].label);
    g_signal_connect(shell.tray_items[i], "activate", items[i].handler, &shell);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), shell.tray_items[i]);
  }
  gtk_widget_show_all(menu);

  std::string icon = icon_file();
  auto* indicator = APP_INDICATOR(g_object_new(tray_indicator_type(), "id", "tolm-tray", "category",
                                               "ApplicationStatus", "icon-name", icon.c_str(), nullptr));
  app_indicator_set_title(indicator, "Tolm");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // Indicators have no click of their own: a click opens the menu, whose first item brings the window forward.
  app_indicator_set_secondary_activate_target(indicator, shell.tray_items[0]);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
}

bool activate_status_menu_item(Shell& shell, std::string_view id) {
  int index = id == "show" ? 0 : id == "new_chat" ? 1 : id == "quit" ? 2 : -1;
  if (index < 0 || !shell.tray_items[index]) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(shell.tray_items[index]));
  return true;
}

}  // namespace tolm::desktop
