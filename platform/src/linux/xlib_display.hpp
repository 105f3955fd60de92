#pragma once
// An Xlib connection, for the services that need an Xlib client library (XTest).
#include <X11/Xlib.h>

#include <memory>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::platform::x11 {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using XlibDisplay = std::unique_ptr<Display, DisplayCloser>;

// display empty: the DISPLAY environment variable. Fails with the texts of display_name and
// "cannot connect to X display {name}".
Result<XlibDisplay> open_xlib_display(std::string_view display);

}  // namespace tolm::platform::x11
