// Images on the system clipboard, for a command that asks from its worker.
#include <string>

#include "shell/main_wait.hpp"
#include "shell/shell.hpp"

namespace tolm::desktop {

namespace {

Status put_image_on_clipboard(std::string_view bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // Closed in every case: a loader left open complains when it is finalised.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    std::string why = error ? error->message : "no image data";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail("Failed to decode image: " + why);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    g_object_unref(loader);
    return fail("no clipboard: no display");
  }
  gtk_clipboard_set_image(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD), pixbuf);
  g_object_unref(loader);
  return {};
}

}  // namespace

Status WindowContext::copy_image(std::string_view bytes) {
  // The clipboard belongs to GTK's main thread; the calling worker waits until it holds the image.
  return wait_on_main<void>(shell_, "the clipboard",
                            [data = std::string(bytes)](auto answer) { answer(put_image_on_clipboard(data)); });
}

}  // namespace tolm::desktop
