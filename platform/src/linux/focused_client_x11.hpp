#pragma once
// The application window that has the keyboard focus, and the two ways it can confirm that it took
// what was sent to it: answering a ping (it has handled every event sent before), or taking a paste.
#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "tolm/base/result.hpp"
#include "xcb_display.hpp"

namespace tolm::platform::x11 {

// The client window (the one a window manager marks with WM_STATE; without one, the top-level
// window) of the keyboard focus; nothing when the focus is on no window or on the root.
std::optional<xcb_window_t> focused_client(const XcbDisplay& d);

// Whether the client lists _NET_WM_PING among its WM_PROTOCOLS.
bool answers_pings(const XcbDisplay& d, xcb_window_t client);

// Pings the client and waits for its answer. Clients handle their events in turn, so the answer says
// that every key sent to it before has been read, and looked up in the keyboard map of that moment.
// Fails with "the focused window did not answer within {n} s".
Result<void> ping(const XcbDisplay& d, xcb_window_t client, std::chrono::milliseconds limit);

// The most text a paste carries (one property; larger ones would need the INCR protocol).
inline constexpr std::size_t kMaxPasteBytes = std::size_t{128} << 10;

// Owns PRIMARY with the UTF-8 text, runs press_paste_key, and answers the requests for the selection
// until one has taken the text as UTF8_STRING or TEXT. Fails with "the focused window did not take
// the paste within {n} s" (PRIMARY then stays ours until the connection closes).
template <class Press>
Result<void> paste_through_primary(const XcbDisplay& d, std::string_view text, Press&& press_paste_key,
                                   std::chrono::milliseconds limit);

// The non-template part of the paste: own the selection, then serve it until taken or the deadline.
struct PrimaryOwner {
  const XcbDisplay& d;
  xcb_window_t window;
  explicit PrimaryOwner(const XcbDisplay& d);
  ~PrimaryOwner();
  PrimaryOwner(const PrimaryOwner&) = delete;
  PrimaryOwner& operator=(const PrimaryOwner&) = delete;
  Result<void> own();
  Result<void> serve_until_taken(std::string_view text, std::chrono::steady_clock::time_point deadline,
                                 std::chrono::milliseconds limit);
};

template <class Press>
Result<void> paste_through_primary(const XcbDisplay& d, std::string_view text, Press&& press_paste_key,
                                   std::chrono::milliseconds limit) {
  if (text.size() > kMaxPasteBytes) return fail("the text is too long to paste (more than 128 KiB)");
  PrimaryOwner owner(d);
  TOLM_TRY(owner.own());
  TOLM_TRY(press_paste_key());
  return owner.serve_until_taken(text, std::chrono::steady_clock::now() + limit, limit);
}

}  // namespace tolm::platform::x11
