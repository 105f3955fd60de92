/*
 * Climbs the window tree from the keyboard focus to the client window, then confirms that the
 * client took what was sent, in one of two ways built on await_event. ping sends a stamped message
 * and waits for the same stamp to come back. paste_through_primary takes PRIMARY, runs the
 * caller's key press, and serves selection requests until the right window has been given the
 * text. Each of these waits ends at a steady-clock deadline, and failures come back as Result
 * values.
 */
#include "focused_client_x11.hpp"

#include <algorithm>
#include <atomic>
#include <string>

namespace tolm::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so a short limit never reads as zero: 1500 ms gives (1500 + 999) / 1000 = 2, and 1 ms
// gives 1.
std::string seconds(std::chrono::milliseconds limit) {
  return std::to_string((limit.count() + 999) / 1000) + " s";
}

// The child of the root that holds the window (the window itself for a top-level one); nothing when
// it is gone.
std::optional<xcb_window_t> top_level_of(const XcbDisplay& d, xcb_window_t window) {
  // A window manager may put the client inside a frame, so the climb can take several steps: with
  // root, frame, client it returns the frame.
  for (;;) {
    auto tree = tree_of(d, window);
    if (!tree) return std::nullopt;
    if (tree->parent == d.root() || tree->parent == XCB_WINDOW_NONE) return window;
    window = tree->parent;
  }
}

// Owns PRIMARY through a window of ours for as long as it lives.
Result<void> own_primary(const XcbDisplay& d, xcb_window_t owner) {
  xcb_set_selection_owner(d.conn(), owner, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
  // Setting the owner brings no reply of its own, so the owner is read back to learn whether the
  // request took effect.
  Reply<xcb_get_selection_owner_reply_t> now(
      xcb_get_selection_owner_reply(d.conn(), xcb_get_selection_owner(d.conn(), XCB_ATOM_PRIMARY), nullptr));
  // Checked first, because a dead connection also gives no reply and would otherwise be reported
  // as a refused selection.
  if (xcb_connection_has_error(d.conn())) return fail(connection_lost(d.name()));
  if (!now || now->owner != owner) return fail("cannot own the primary selection to paste the text");
  return {};
}

}  // namespace

std::optional<xcb_window_t> focused_client(const XcbDisplay& d) {
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(d.conn(), xcb_get_input_focus(d.conn()), nullptr));
  // PointerRoot is a special focus value and not a window, so it must not reach the tree queries
  // below.
  if (!focus || focus->focus == XCB_WINDOW_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
      focus->focus == d.root())
    return std::nullopt;
  const xcb_atom_t wm_state = d.atom("WM_STATE");
  // Up from the focus (which may be a child of the client) to the client, or to the top-level window.
  xcb_window_t window = focus->focus;
  for (;;) {
    // Tested before each step up, so the nearest marked window wins, the focus itself included.
    if (d.property(window, wm_state)) return window;
    auto tree = tree_of(d, window);
    if (!tree) return std::nullopt;
    if (tree->parent == d.root() || tree->parent == XCB_WINDOW_NONE) break;
    window = tree->parent;
  }
  // No window on the way up was marked. The client may still sit below the top-level window, as
  // when a frame has the focus, and climbing cannot find it there.
  return client_of_top_level(d, window, wm_state);
}

bool answers_pings(const XcbDisplay& d, xcb_window_t client) {
  const auto protocols = d.cardinals(client, d.atom("WM_PROTOCOLS"), XCB_ATOM_ATOM);
  return std::find(protocols.begin(), protocols.end(), d.atom("_NET_WM_PING")) != protocols.end();
}

Result<void> ping(const XcbDisplay& d, xcb_window_t client, std::chrono::milliseconds limit) {
  const xcb_atom_t protocols = d.atom("WM_PROTOCOLS"), net_wm_ping = d.atom("_NET_WM_PING");
  // The answer goes to the root window, to whoever watches its children's structure.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // Selected before the message goes out, so that a quick answer is not missed. The mask replaces
  // what this connection had selected on the root; other connections keep theirs.
  xcb_change_window_attributes(d.conn(), d.root(), XCB_CW_EVENT_MASK, &mask);
  // Told apart from the window manager's own pings by the stamp, which the client sends back.
  static std::atomic<std::uint32_t> counter{0};
  // The low 28 bits count and the top digit stays 7: the first ping carries 0x70000001, and after
  // 0x7fffffff the count wraps to 0x70000000. The atomic counter gives concurrent calls different
  // stamps.
  const std::uint32_t stamp = 0x70000000u + (++counter & 0x0fffffffu);
  if (!d.send_client_message(client, XCB_EVENT_MASK_NO_EVENT, client, protocols, {net_wm_ping, stamp, client}))
    return fail("the focused window went away");
  auto answered = await_event(d, Clock::now() + limit, "the focused window did not answer within " + seconds(limit),
                              [&](const xcb_generic_event_t& e) {
                                // The top bit marks events that came through SendEvent, as a
                                // client's answer does, so it is masked off before the type is
                                // compared.
                                if ((e.response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
                                const auto& m = reinterpret_cast<const xcb_client_message_event_t&>(e);
                                // Comparing the stamp keeps a late answer to an earlier ping from
                                // ending this wait.
                                return m.type == protocols && m.data.data32[0] == net_wm_ping &&
                                       m.data.data32[1] == stamp;
                              });
  if (!answered) return fail(answered.error());
  return {};
}

Result<void> paste_through_primary(const XcbDisplay& d, std::optional<xcb_window_t> client, std::string_view text,
                                   const std::function<Result<void>()>& press_paste_key,
                                   std::chrono::milliseconds limit) {
  // Checked before PRIMARY is touched, so a refused text leaves the selection with its present
  // owner. Exactly 128 KiB still passes.
  if (text.size() > kMaxPasteBytes) return fail("the text is too long to paste (more than 128 KiB)");
  // One deadline covers the whole paste: the key press and requests from other windows use up the
  // same time, and no event restarts it.
  const auto deadline = Clock::now() + limit;
  // The request may come from another window under the same top-level one, so both sides are
  // compared by their top-level window.
  const std::optional<xcb_window_t> target = client ? top_level_of(d, *client) : std::nullopt;
  OwnWindow owner(d, 0);
  // Ownership comes before the key press, since the client may ask for the selection as soon as it
  // sees the key.
  TOLM_TRY(own_primary(d, owner.id()));
  TOLM_TRY(press_paste_key());

  const xcb_atom_t utf8 = d.atom("UTF8_STRING"), targets = d.atom("TARGETS"), text_atom = d.atom("TEXT");
  const std::string timed_out = "the focused window did not take the paste within " + seconds(limit);
  for (;;) {
    auto event = TOLM_TRY(await_event(d, deadline, timed_out, [&](const xcb_generic_event_t& e) {
      const auto type = e.response_type & 0x7f;
      return type == XCB_SELECTION_REQUEST || type == XCB_SELECTION_CLEAR;
    }));
    if ((event->response_type & 0x7f) == XCB_SELECTION_CLEAR)
      return fail("another application took the primary selection before the paste");
    const auto& r = *reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
    // Old clients name no property: the target is the property then.
    const xcb_atom_t property = r.property == XCB_ATOM_NONE ? r.target : r.property;
    xcb_selection_notify_event_t answer{};
    answer.response_type = XCB_SELECTION_NOTIFY;
    answer.time = r.time;
    answer.requestor = r.requestor;
    answer.selection = r.selection;
    answer.target = r.target;
    // None tells the requestor that the conversion is refused. It stays so for targets not offered
    // below.
    answer.property = XCB_ATOM_NONE;
    bool taken = false;
    if (r.selection == XCB_ATOM_PRIMARY && r.owner == owner.id()) {
      // A requestor may ask for the list of targets first and for the text in a second request, so
      // this answer does not end the wait.
      if (r.target == targets) {
        const xcb_atom_t offered[] = {targets, utf8, text_atom};
        xcb_change_property(d.conn(), XCB_PROP_MODE_REPLACE, r.requestor, property, XCB_ATOM_ATOM, 32, 3, offered);
        answer.property = property;
      } else if (r.target == utf8 || r.target == text_atom) {
        // The data must be in place before the notify event, which tells the requestor to read it.
        // Format 8 makes the length a count of bytes.
        xcb_change_property(d.conn(), XCB_PROP_MODE_REPLACE, r.requestor, property, utf8, 8,
                            static_cast<std::uint32_t>(text.size()), text.data());
        answer.property = property;
        // A requestor under a different top-level window gets the text too, but the loop goes on.
        taken = !target || top_level_of(d, r.requestor) == target;
      }
    }
    // Sent for refused requests as well, because the requestor waits for an answer.
    xcb_send_event(d.conn(), 0, r.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
    xcb_flush(d.conn());
    if (taken) {
      d.sync();
      if (xcb_connection_has_error(d.conn())) return fail(connection_lost(d.name()));
      return {};
    }
  }
}

}  // namespace tolm::platform::x11
