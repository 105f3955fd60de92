/*
 * Tries to open an X display and, when that works, asks it for the XTEST extension, so xtest can
 * be true only alongside display.
 */
#include "tolm/platform/display_access.hpp"

#include <X11/extensions/XTest.h>

#include "xlib_display.hpp"

namespace tolm::platform {

DisplayAccess probe_display_access() {
  DisplayAccess access;
  auto display = x11::open_xlib_display({});
  if (!display) return access;
  access.display = true;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  access.xtest = XTestQueryExtension(display->get(), &event_base, &error_base, &major, &minor) == True;
  return access;
}

}  // namespace tolm::platform
