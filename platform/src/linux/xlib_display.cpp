#include "xlib_display.hpp"

#include <string>

#include "xcb_display.hpp"

namespace tolm::platform::x11 {

Result<XlibDisplay> open_xlib_display(std::string_view display) {
  auto name = TOLM_TRY(display_name(display));
  XlibDisplay d(XOpenDisplay(name.c_str()));
  if (!d) return fail(cannot_connect(name));
  return d;
}

}  // namespace tolm::platform::x11
