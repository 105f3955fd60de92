#pragma once
// The top-level windows of the desktop and bringing one to the front. On X11 the list and the
// active window come from the window manager's EWMH properties (_NET_CLIENT_LIST, _NET_ACTIVE_WINDOW);
// without such a window manager, from the mapped children of the root window.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/result.hpp"

namespace tolm::platform {

struct DesktopWindow {
  std::uint32_t id = 0;
  // The application: the class of WM_CLASS, else its instance name, else the name of the process
  // that _NET_WM_PID names, else empty. Texts as the window gives them (normally UTF-8).
  std::string app;
  std::string title;  // _NET_WM_NAME, else WM_NAME (STRING, COMPOUND_TEXT or UTF8_STRING)
  std::int32_t x = 0, y = 0, w = 0, h = 0;  // the frame on the screen, decorations included
  bool active = false;                      // the window that has the focus
  bool minimized = false;                   // iconified (its frame is where it would be restored)
  // The window manager's desktop of the window, counted from 0; -1 on every desktop or unknown. A
  // window on another desktop is not minimised for being out of view.
  std::int32_t desktop = -1;
};

// The windows in the window manager's order: those of its client list, minimised ones included;
// without one, the mapped top-level windows. "no X display (DISPLAY is not set)" or "cannot connect
// to X display {name}" when there is no display.
Result<std::vector<DesktopWindow>> list_desktop_windows(std::string_view display = {});

// Asks the window manager to activate the window (switch to its desktop first, restore it when
// minimised, raise, focus); without one, maps and raises it and gives it the input focus. Answers
// once the window is the active one (_NET_ACTIVE_WINDOW, or the input focus without a window
// manager); fails when the window is gone or with "focus did not change: ..." when it did not become
// active within 2 s.
Result<void> activate_desktop_window(std::uint32_t id, std::string_view display = {});

}  // namespace tolm::platform
