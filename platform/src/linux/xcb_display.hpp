#pragma once
// An XCB connection for the X11 services: protocol errors come back as values, so a window that goes
// away between two requests never reaches a process-wide error handler.
#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/result.hpp"

namespace tolm::platform::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

class XcbDisplay {
 public:
  // display empty: the DISPLAY environment variable.
  static Result<XcbDisplay> open(std::string_view display);
  XcbDisplay(XcbDisplay&& other) noexcept;
  XcbDisplay& operator=(XcbDisplay&&) = delete;
  ~XcbDisplay();

  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return screen_->root; }
  const xcb_screen_t* screen() const { return screen_; }
  const std::string& name() const { return name_; }

  xcb_atom_t atom(std::string_view name) const;  // XCB_ATOM_NONE when it cannot be interned
  // A property read whole, and deleted after when remove is set; nothing when the window is gone or
  // lacks it.
  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::string bytes;
  };
  std::optional<Property> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type = XCB_ATOM_ANY,
                                   bool remove = false) const;
  std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const;
  // Round trip: every request sent before has been handled by the server.
  void sync() const;
  // A client message of 32-bit values about `window`, sent to `to` for the clients that select any of
  // event_mask there (for none: to its creator); false when `to` is gone.
  bool send_client_message(xcb_window_t to, std::uint32_t event_mask, xcb_window_t window, xcb_atom_t type,
                           std::initializer_list<std::uint32_t> data) const;

 private:
  XcbDisplay(xcb_connection_t* conn, const xcb_screen_t* screen, std::string name)
      : conn_(conn), screen_(screen), name_(std::move(name)) {}
  xcb_connection_t* conn_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  std::string name_;
};

// "the connection to X display {name} was lost".
std::string connection_lost(std::string_view name);

// A window's parent and children, bottom to top; nothing when it is gone.
struct WindowTree {
  xcb_window_t parent = XCB_WINDOW_NONE;
  std::vector<xcb_window_t> children;
};
std::optional<WindowTree> tree_of(const XcbDisplay& d, xcb_window_t window);
// The client of a top-level window: the window itself when it carries WM_STATE or none of its children
// does (no window manager), else the child that carries it (a window manager's frame around it).
xcb_window_t client_of_top_level(const XcbDisplay& d, xcb_window_t top, xcb_atom_t wm_state);

// A 1x1 input-only window of ours on the root, for selections and their properties; it goes with the
// object.
class OwnWindow {
 public:
  OwnWindow(const XcbDisplay& d, std::uint32_t event_mask);
  ~OwnWindow();
  OwnWindow(const OwnWindow&) = delete;
  OwnWindow& operator=(const OwnWindow&) = delete;
  xcb_window_t id() const { return id_; }

 private:
  const XcbDisplay& d_;
  xcb_window_t id_;
};

// Waits for the first event that matches; fails with timeout_text at the deadline, and with "the
// connection to X display {name} was lost" when the server went away.
template <class Match>
Result<Reply<xcb_generic_event_t>> await_event(const XcbDisplay& d, std::chrono::steady_clock::time_point deadline,
                                               std::string_view timeout_text, Match&& match) {
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(d.conn())})
      if (match(*event)) return event;
    if (xcb_connection_has_error(d.conn())) return fail(connection_lost(d.name()));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return fail(std::string(timeout_text));
    pollfd p{xcb_get_file_descriptor(d.conn()), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

// The display name to use, or "no X display (DISPLAY is not set)": the one text for a missing display.
Result<std::string> display_name(std::string_view display);
// "cannot connect to X display {name}".
std::string cannot_connect(std::string_view name);

// Latin-1 text (STRING properties) as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);

}  // namespace tolm::platform::x11
