// Reading the PRIMARY selection over XCB: ask its owner to convert it to text into a property of a
// window of our own, wait for the answer, read the property. A large selection arrives in pieces
// (the INCR protocol): each piece is a new value of the property, taken by deleting it, until an
// empty one ends the transfer.
#include <chrono>

#include "tolm/platform/selection.hpp"
#include "xcb_display.hpp"

namespace tolm::platform {

namespace {

using x11::latin1_to_utf8;
using x11::Reply;
using x11::XcbDisplay;
using Clock = std::chrono::steady_clock;

std::string too_large() { return "the selection is larger than " + std::to_string(kMaxSelectionBytes >> 20) + " MiB"; }

constexpr std::string_view kTimedOut = "timed out reading the selection";

// The property the owner filled, or nothing when it refused the conversion.
Result<bool> await_conversion(const XcbDisplay& d, xcb_window_t window, Clock::time_point deadline) {
  auto event = TOLM_TRY(x11::await_event(d, deadline, kTimedOut, [&](const xcb_generic_event_t& e) {
    return (e.response_type & 0x7f) == XCB_SELECTION_NOTIFY &&
           reinterpret_cast<const xcb_selection_notify_event_t&>(e).requestor == window;
  }));
  return reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property != XCB_ATOM_NONE;
}

// The pieces of an INCR transfer, once its announcement has been deleted, and their type. The limit
// applies to the wait for each piece, so a large selection that keeps arriving is not cut off.
Result<XcbDisplay::Property> read_pieces(const XcbDisplay& d, xcb_window_t window,
                                         xcb_atom_t property, std::chrono::milliseconds limit) {
  XcbDisplay::Property out;
  for (;;) {
    TOLM_TRY(x11::await_event(d, Clock::now() + limit, kTimedOut, [&](const xcb_generic_event_t& e) {
      if ((e.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(e);
      return notify.window == window && notify.atom == property && notify.state == XCB_PROPERTY_NEW_VALUE;
    }));
    auto piece = d.property(window, property, XCB_ATOM_ANY, true);
    if (!piece || piece->bytes.empty()) return out;
    if (out.bytes.size() + piece->bytes.size() > kMaxSelectionBytes) return fail(too_large());
    out.type = piece->type;
    out.bytes += piece->bytes;
  }
}

}  // namespace

Result<std::string> read_selected_text(std::chrono::milliseconds limit, std::string_view display) {
  const auto deadline = Clock::now() + limit;
  auto d = TOLM_TRY(XcbDisplay::open(display));

  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(d.conn(), xcb_get_selection_owner(d.conn(), XCB_ATOM_PRIMARY), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::string();  // nothing is selected

  const xcb_atom_t into = d.atom("TOLM_SELECTION");
  const xcb_atom_t incr = d.atom("INCR");
  // Property changes are watched from the start: the pieces of a transfer announce themselves so.
  x11::OwnWindow window(d, XCB_EVENT_MASK_PROPERTY_CHANGE);
  // UTF-8 first; owners that only know the older Latin-1 text get a second request.
  for (xcb_atom_t target : {d.atom("UTF8_STRING"), static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
    xcb_convert_selection(d.conn(), window.id(), XCB_ATOM_PRIMARY, target, into, XCB_CURRENT_TIME);
    xcb_flush(d.conn());
    auto converted = TOLM_TRY(await_conversion(d, window.id(), deadline));
    if (!converted) continue;
    // Deleting the property takes the value and, for INCR, asks the owner for the first piece.
    auto value = d.property(window.id(), into, XCB_ATOM_ANY, true);
    if (!value) return std::string();
    if (value->type == incr) {
      value = TOLM_TRY(read_pieces(d, window.id(), into, limit));
    } else if (value->bytes.size() > kMaxSelectionBytes) {
      return fail(too_large());
    }
    return value->type == XCB_ATOM_STRING ? latin1_to_utf8(value->bytes) : value->bytes;
  }
  return std::string();
}

}  // namespace tolm::platform
