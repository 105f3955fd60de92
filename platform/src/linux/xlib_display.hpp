#pragma once
// An Xlib connection, for the services that need an Xlib client library (XTest).
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::platform::x11 {

// Closes the connection; lost is set once Xlib has found it broken (the server went away).
struct DisplayCloser {
  std::shared_ptr<bool> lost = std::make_shared<bool>(false);
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using XlibDisplay = std::unique_ptr<Display, DisplayCloser>;

// display empty: the DISPLAY environment variable. Fails with the texts of display_name and
// "cannot connect to X display {name}". A connection that breaks does not end the process, as
// Xlib's default would: its requests do nothing from then on, and connected() says so.
Result<XlibDisplay> open_xlib_display(std::string_view display);

// "the connection to X display {name} was lost" once it broke.
Result<void> connected(const XlibDisplay& d);

// A COMPOUND_TEXT property's bytes as UTF-8, through Xlib's converter (it needs a connection);
// nothing when the display cannot be opened or the bytes are not COMPOUND_TEXT.
std::optional<std::string> compound_text_to_utf8(std::string_view display, std::string_view bytes);

}  // namespace tolm::platform::x11
