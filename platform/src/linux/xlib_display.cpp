#include "xlib_display.hpp"

#include <X11/Xutil.h>

#include <mutex>
#include <string>

#include "xcb_display.hpp"

namespace tolm::platform::x11 {

namespace {

// Called by Xlib, after the process-wide I/O error handler, instead of exiting.
void mark_lost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// Xlib's own I/O error handler exits; returning hands the broken connection to its exit handler,
// which ours replace, while other connections keep Xlib's exiting one.
int return_from_io_error(Display*) { return 0; }

}  // namespace

Result<XlibDisplay> open_xlib_display(std::string_view display) {
  auto name = TOLM_TRY(display_name(display));
  XlibDisplay d(XOpenDisplay(name.c_str()));
  if (!d) return fail(cannot_connect(name));
  static std::once_flag handler;
  std::call_once(handler, [] { XSetIOErrorHandler(return_from_io_error); });
  XSetIOErrorExitHandler(d.get(), mark_lost, d.get_deleter().lost.get());
  return d;
}

Result<void> connected(const XlibDisplay& d) {
  if (*d.get_deleter().lost) return fail(connection_lost(DisplayString(d.get())));
  return {};
}

std::optional<std::string> compound_text_to_utf8(std::string_view display, std::string_view bytes) {
  auto d = open_xlib_display(display);
  if (!d) return std::nullopt;
  std::string copy(bytes);
  XTextProperty property{reinterpret_cast<unsigned char*>(copy.data()), XInternAtom(d->get(), "COMPOUND_TEXT", False),
                         8, copy.size()};
  char** list = nullptr;
  int count = 0;
  // A positive answer counts characters without a UTF-8 form; the rest is still converted.
  if (Xutf8TextPropertyToTextList(d->get(), &property, &list, &count) < Success || list == nullptr)
    return std::nullopt;
  std::string out;
  for (int i = 0; i < count; ++i) out += list[i];
  XFreeStringList(list);
  return out;
}

}  // namespace tolm::platform::x11
