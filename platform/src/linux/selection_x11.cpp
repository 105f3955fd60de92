// Reading the PRIMARY selection over XCB: ask its owner to convert it to text into a property of a
// window of our own, wait for the answer, read the property.
#include <poll.h>

#include <chrono>

#include "tolm/platform/selection.hpp"
#include "xcb_display.hpp"

namespace tolm::platform {

namespace {

using x11::latin1_to_utf8;
using x11::Reply;
using x11::XcbDisplay;
using Failure = std::unexpected<std::string>;
using Clock = std::chrono::steady_clock;

class OwnWindow {
 public:
  explicit OwnWindow(const XcbDisplay& d) : d_(d), id_(xcb_generate_id(d.conn())) {
    xcb_create_window(d.conn(), XCB_COPY_FROM_PARENT, id_, d.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
  }
  ~OwnWindow() {
    xcb_destroy_window(d_.conn(), id_);
    xcb_flush(d_.conn());
  }
  xcb_window_t id() const { return id_; }

 private:
  const XcbDisplay& d_;
  xcb_window_t id_;
};

// The property the owner filled, or nothing when it refused the conversion; fails at the deadline.
std::expected<bool, std::string> await_conversion(const XcbDisplay& d, xcb_window_t window, Clock::time_point deadline) {
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(d.conn())}) {
      if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
      auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
      if (notify->requestor != window) continue;
      return notify->property != XCB_ATOM_NONE;
    }
    if (xcb_connection_has_error(d.conn())) return Failure("the connection to X display " + d.name() + " was lost");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Failure("timed out reading the selection");
    pollfd p{xcb_get_file_descriptor(d.conn()), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
}

}  // namespace

std::expected<std::string, std::string> read_selected_text(std::chrono::milliseconds limit, std::string_view display) {
  const auto deadline = Clock::now() + limit;
  auto d = XcbDisplay::open(display);
  if (!d) return Failure(d.error());

  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(d->conn(), xcb_get_selection_owner(d->conn(), XCB_ATOM_PRIMARY), nullptr));
  if (!owner || owner->owner == XCB_WINDOW_NONE) return std::string();  // nothing is selected

  const xcb_atom_t into = d->atom("TOLM_SELECTION");
  const xcb_atom_t incr = d->atom("INCR");
  OwnWindow window(*d);
  // UTF-8 first; owners that only know the older Latin-1 text get a second request.
  for (xcb_atom_t target : {d->atom("UTF8_STRING"), static_cast<xcb_atom_t>(XCB_ATOM_STRING)}) {
    xcb_convert_selection(d->conn(), window.id(), XCB_ATOM_PRIMARY, target, into, XCB_CURRENT_TIME);
    xcb_flush(d->conn());
    auto converted = await_conversion(*d, window.id(), deadline);
    if (!converted) return Failure(converted.error());
    if (!*converted) continue;
    auto value = d->property(window.id(), into);
    if (!value) return std::string();
    if (value->type == incr) return Failure("the selection is too large to read");
    return value->type == XCB_ATOM_STRING ? latin1_to_utf8(value->bytes) : value->bytes;
  }
  return std::string();
}

}  // namespace tolm::platform
