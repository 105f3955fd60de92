#pragma once
// The desktop-control settings on Linux. X11 grants nothing per program: whoever can open the
// display may capture it, and synthetic input needs only the XTest extension. So there are no
// privacy panes to open, and the "permissions" are what the session offers.
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

struct DesktopPermissions {
  bool accessibility = false;     // pointer and keys can be driven: a display with XTest
  bool screen_recording = false;  // the screen can be captured: a display
  std::string platform = "linux";
  bool supported = true;
};

ordered_json desktop_permissions_to_json(const DesktopPermissions& permissions);

// Asks the display; shows nothing and changes nothing.
DesktopPermissions check_desktop_permissions();

// "automation", "accessibility" or "screen_recording" (exact letter case): a clear failure saying
// that Linux has no such pane and why; any other value: "unknown pane: " + value.
Status open_system_settings_pane(std::string_view pane);

}  // namespace tolm::desktop
