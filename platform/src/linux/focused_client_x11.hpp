#pragma once
// The application window that has the keyboard focus, and the two ways it can confirm that it took
// what was sent to it: answering a ping (it has handled every event sent before), or taking a paste.
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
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
// until the client (any requestor when there is none) has taken the text as UTF8_STRING or TEXT;
// others, such as a clipboard manager, are answered without ending the wait. Fails with "the focused
// window did not take the paste within {n} s".
Result<void> paste_through_primary(const XcbDisplay& d, std::optional<xcb_window_t> client, std::string_view text,
                                   const std::function<Result<void>()>& press_paste_key,
                                   std::chrono::milliseconds limit);

}  // namespace tolm::platform::x11
