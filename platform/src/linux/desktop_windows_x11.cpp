// Top-level windows through the EWMH properties of the window manager, read over XCB.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "tolm/platform/desktop_windows.hpp"
#include "xcb_display.hpp"
#include "xlib_display.hpp"

namespace tolm::platform {

namespace {

using x11::latin1_to_utf8;
using x11::Reply;
using x11::XcbDisplay;

std::string until_nul(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }

struct Atoms {
  xcb_atom_t client_list, active_window, supported, wm_name_utf8, utf8_string, wm_pid, frame_extents, wm_state,
      supporting_check, net_wm_state, state_hidden, wm_desktop, current_desktop, compound_text, request_frame_extents;
  explicit Atoms(const XcbDisplay& d)
      : client_list(d.atom("_NET_CLIENT_LIST")),
        active_window(d.atom("_NET_ACTIVE_WINDOW")),
        supported(d.atom("_NET_SUPPORTED")),
        wm_name_utf8(d.atom("_NET_WM_NAME")),
        utf8_string(d.atom("UTF8_STRING")),
        wm_pid(d.atom("_NET_WM_PID")),
        frame_extents(d.atom("_NET_FRAME_EXTENTS")),
        wm_state(d.atom("WM_STATE")),
        supporting_check(d.atom("_NET_SUPPORTING_WM_CHECK")),
        net_wm_state(d.atom("_NET_WM_STATE")),
        state_hidden(d.atom("_NET_WM_STATE_HIDDEN")),
        wm_desktop(d.atom("_NET_WM_DESKTOP")),
        current_desktop(d.atom("_NET_CURRENT_DESKTOP")),
        compound_text(d.atom("COMPOUND_TEXT")),
        request_frame_extents(d.atom("_NET_REQUEST_FRAME_EXTENTS")) {}
};

std::string title_of(const XcbDisplay& d, const Atoms& a, xcb_window_t w) {
  if (auto p = d.property(w, a.wm_name_utf8, a.utf8_string); p && !p->bytes.empty()) return p->bytes;
  auto p = d.property(w, XCB_ATOM_WM_NAME);
  if (!p) return {};
  // WM_NAME of type STRING is Latin-1; COMPOUND_TEXT (xterm's, for a title outside Latin-1) goes
  // through Xlib's converter; UTF8_STRING and anything else are kept as they are.
  if (p->type == a.compound_text && a.compound_text != XCB_ATOM_NONE) {
    if (auto text = x11::compound_text_to_utf8(d.name(), p->bytes)) return *text;
  }
  return p->type == XCB_ATOM_STRING ? latin1_to_utf8(p->bytes) : p->bytes;
}

// The desktop a window is on (_NET_WM_DESKTOP), kAllDesktops for one on every desktop, nothing when
// the window manager does not say.
constexpr std::uint32_t kAllDesktops = 0xffffffff;
std::optional<std::uint32_t> desktop_of(const XcbDisplay& d, const Atoms& a, xcb_window_t w) {
  auto desk = d.cardinals(w, a.wm_desktop, XCB_ATOM_CARDINAL);
  if (desk.empty()) return std::nullopt;
  return desk.front();
}

std::optional<std::uint32_t> current_desktop(const XcbDisplay& d, const Atoms& a) {
  auto desk = d.cardinals(d.root(), a.current_desktop, XCB_ATOM_CARDINAL);
  if (desk.empty()) return std::nullopt;
  return desk.front();
}

bool on_other_desktop(std::optional<std::uint32_t> desk, std::optional<std::uint32_t> current) {
  return desk && current && *desk != kAllDesktops && *desk != *current;
}

std::string process_name(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string app_of(const XcbDisplay& d, const Atoms& a, xcb_window_t w) {
  if (auto p = d.property(w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
    std::string instance = until_nul(p->bytes);
    std::string klass = instance.size() < p->bytes.size() ? until_nul(std::string_view(p->bytes).substr(instance.size() + 1)) : "";
    if (!klass.empty()) return latin1_to_utf8(klass);
    if (!instance.empty()) return latin1_to_utf8(instance);
  }
  auto pid = d.cardinals(w, a.wm_pid, XCB_ATOM_CARDINAL);
  return pid.empty() ? std::string() : process_name(pid.front());
}

// Minimised: hidden by the EWMH state, or iconic by the ICCCM one. A window manager also makes the
// windows of other desktops iconic; there only the EWMH state counts.
bool minimized(const XcbDisplay& d, const Atoms& a, xcb_window_t w, bool elsewhere = false) {
  constexpr std::uint32_t kIconicState = 3;
  auto net = d.cardinals(w, a.net_wm_state, XCB_ATOM_ATOM);
  if (std::find(net.begin(), net.end(), a.state_hidden) != net.end()) return true;
  if (elsewhere) return false;
  auto state = d.cardinals(w, a.wm_state, a.wm_state);
  return !state.empty() && state.front() == kIconicState;
}

bool viewable(const XcbDisplay& d, xcb_window_t w, bool* override_redirect = nullptr) {
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(d.conn(), xcb_get_window_attributes(d.conn(), w), nullptr));
  if (!attrs) return false;
  if (override_redirect) *override_redirect = attrs->override_redirect;
  return attrs->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<xcb_window_t> children_of(const XcbDisplay& d, xcb_window_t w) {
  auto tree = x11::tree_of(d, w);
  return tree ? std::move(tree->children) : std::vector<xcb_window_t>{};
}

// Without an EWMH window manager: the mapped children of the root (bottom to top), each replaced by
// its client when a window manager framed it (the child that carries WM_STATE).
std::vector<xcb_window_t> top_level_windows(const XcbDisplay& d, const Atoms& a) {
  std::vector<xcb_window_t> out;
  for (xcb_window_t child : children_of(d, d.root())) {
    bool override_redirect = false;
    if (!viewable(d, child, &override_redirect) || override_redirect) continue;
    out.push_back(x11::client_of_top_level(d, child, a.wm_state));
  }
  return out;
}

// The window with the focus and the windows that hold it, up to the root.
std::vector<xcb_window_t> focus_chain(const XcbDisplay& d, const Atoms& a) {
  std::vector<xcb_window_t> chain;
  auto active = d.cardinals(d.root(), a.active_window, XCB_ATOM_WINDOW);
  if (d.property(d.root(), a.supporting_check)) {
    if (!active.empty() && active.front() != XCB_WINDOW_NONE) chain.push_back(active.front());
    return chain;
  }
  Reply<xcb_get_input_focus_reply_t> focus(
      xcb_get_input_focus_reply(d.conn(), xcb_get_input_focus(d.conn()), nullptr));
  if (!focus) return chain;
  xcb_window_t w = focus->focus;
  while (w != XCB_WINDOW_NONE && w != d.root() && w != XCB_INPUT_FOCUS_POINTER_ROOT && chain.size() < 64) {
    chain.push_back(w);
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(d.conn(), xcb_query_tree(d.conn(), w), nullptr));
    if (!tree) break;
    w = tree->parent;
  }
  return chain;
}

bool wm_supports(const XcbDisplay& d, const Atoms& a, xcb_atom_t feature) {
  auto check = d.cardinals(d.root(), a.supporting_check, XCB_ATOM_WINDOW);
  if (check.empty() || !d.property(check.front(), a.supporting_check)) return false;  // a stale check window
  auto supported = d.cardinals(d.root(), a.supported, XCB_ATOM_ATOM);
  return std::find(supported.begin(), supported.end(), feature) != supported.end();
}

}  // namespace

Result<std::vector<DesktopWindow>> list_desktop_windows(std::string_view display) {
  auto d = TOLM_TRY(XcbDisplay::open(display));
  const Atoms a(d);

  std::vector<xcb_window_t> ids;
  if (d.property(d.root(), a.client_list)) {
    // The window manager's list: minimised windows and those on other desktops are in it, unmapped.
    ids = d.cardinals(d.root(), a.client_list, XCB_ATOM_WINDOW);
  } else {
    ids = top_level_windows(d, a);
  }
  const std::vector<xcb_window_t> focused = focus_chain(d, a);
  const auto current = current_desktop(d, a);

  std::vector<DesktopWindow> out;
  for (xcb_window_t id : ids) {
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(d.conn(), xcb_get_geometry(d.conn(), id), nullptr));
    Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        d.conn(), xcb_translate_coordinates(d.conn(), id, d.root(), 0, 0), nullptr));
    if (!geometry || !origin) continue;  // gone meanwhile
    DesktopWindow w;
    w.id = id;
    w.app = app_of(d, a, id);
    w.title = title_of(d, a, id);
    w.x = origin->dst_x;
    w.y = origin->dst_y;
    w.w = geometry->width;
    w.h = geometry->height;
    // left, right, top, bottom: the decorations the window manager put around the client.
    auto extents = d.cardinals(id, a.frame_extents, XCB_ATOM_CARDINAL);
    if (extents.size() == 4) {
      w.x -= static_cast<std::int32_t>(extents[0]);
      w.y -= static_cast<std::int32_t>(extents[2]);
      w.w += static_cast<std::int32_t>(extents[0] + extents[1]);
      w.h += static_cast<std::int32_t>(extents[2] + extents[3]);
    }
    w.active = std::find(focused.begin(), focused.end(), id) != focused.end();
    const auto desk = desktop_of(d, a, id);
    if (desk) w.desktop = *desk == kAllDesktops ? -1 : static_cast<std::int32_t>(*desk);
    w.minimized = minimized(d, a, id, on_other_desktop(desk, current));
    out.push_back(std::move(w));
  }
  // Windows the server could not be asked about are not missing: it went away.
  if (xcb_connection_has_error(d.conn())) return fail(x11::connection_lost(d.name()));
  return out;
}

namespace {

// How long the window manager gets to carry out a request before the answer says it did not.
constexpr std::chrono::milliseconds kWindowManagerLimit{5000};
// How often an activation is asked again while it has not happened: a window manager still working
// through a burst of keyboard map changes (after typing) may pass over the first request.
constexpr std::chrono::milliseconds kActivationRetry{500};

// How long a window manager gets to work through what reached it before a request of ours: after a
// long typing call on a busy machine, the keyboard map's changes keep it busy for seconds.
constexpr std::chrono::milliseconds kWindowManagerBacklogLimit{15000};

// Waits until done holds, running again every `every` while it does not (when set); false at the
// limit or once the connection is lost.
bool wait_for(const XcbDisplay& d, const std::function<bool()>& done, const std::function<void()>& again = {},
              std::chrono::milliseconds limit = kWindowManagerLimit, std::chrono::milliseconds every = kActivationRetry) {
  const auto start = std::chrono::steady_clock::now();
  auto next = start + every;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= start + limit || xcb_connection_has_error(d.conn())) return false;
    if (again && now >= next) {
      again();
      next = now + every;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool send_to_root(const XcbDisplay& d, xcb_window_t window, xcb_atom_t type, std::uint32_t first) {
  return d.send_client_message(d.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               window, type, {first, XCB_CURRENT_TIME});
}

// Waits, at most kWindowManagerBacklogLimit, until the window manager has handled what reached it before: one
// still working through a burst of keyboard map changes (after typing) activates nothing until it is
// through. It answers a frame-extents request for a window of ours by setting the property there, in
// turn with the rest. A window manager without the request is not waited for.
void wait_until_window_manager_is_through(const XcbDisplay& d, const Atoms& a) {
  if (!wm_supports(d, a, a.request_frame_extents)) return;
  x11::OwnWindow probe(d, 0);
  if (!send_to_root(d, probe.id(), a.request_frame_extents, 0)) return;
  (void)wait_for(d, [&] { return d.property(probe.id(), a.frame_extents).has_value(); }, {},
                 kWindowManagerBacklogLimit);
}

Result<void> activate(const XcbDisplay& d, std::uint32_t id) {
  const Atoms a(d);
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(d.conn(), xcb_get_window_attributes(d.conn(), id), nullptr));
  if (!attrs) return fail("the window is gone");
  const char* unchanged = "focus did not change: the window did not become the active one";

  if (wm_supports(d, a, a.active_window)) {
    wait_until_window_manager_is_through(d, a);
    // A window on another desktop is reached by going to its desktop first: activation alone leaves it
    // where it is with some window managers.
    const auto desk = desktop_of(d, a, id);
    if (on_other_desktop(desk, current_desktop(d, a))) {
      if (!send_to_root(d, d.root(), a.current_desktop, *desk))
        return fail("the window manager could not be asked to switch to the window's desktop");
      if (!wait_for(d, [&] { return current_desktop(d, a) == desk; }))
        return fail("focus did not change: the window manager did not switch to the window's desktop");
    }
    // A minimised window is restored the ICCCM way, by mapping it; the window manager takes the
    // request. Activation alone restores it with most, but not every, window manager.
    if (minimized(d, a, id)) xcb_map_window(d.conn(), id);
    constexpr std::uint32_t kFromPager = 2;  // the request comes from a pager-like tool acting for the user
    auto ask = [&] { return send_to_root(d, id, a.active_window, kFromPager); };
    if (!ask()) return fail("the window manager could not be asked to activate the window");
    if (!wait_for(
            d,
            [&] {
              auto active = d.cardinals(d.root(), a.active_window, XCB_ATOM_WINDOW);
              return !active.empty() && active.front() == id;
            },
            [&] { (void)ask(); }))
      return fail(unchanged);
    return {};
  }

  if (attrs->map_state != XCB_MAP_STATE_VIEWABLE) xcb_map_window(d.conn(), id);
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_generic_error_t* error =
      xcb_request_check(d.conn(), xcb_configure_window_checked(d.conn(), id, XCB_CONFIG_WINDOW_STACK_MODE, &above));
  if (error == nullptr)
    error = xcb_request_check(
        d.conn(), xcb_set_input_focus_checked(d.conn(), XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME));
  if (error != nullptr) {
    std::free(error);
    return fail("the window could not be raised and focused");
  }
  if (!wait_for(d, [&] {
        const auto chain = focus_chain(d, a);
        return std::find(chain.begin(), chain.end(), id) != chain.end();
      }))
    return fail(unchanged);
  return {};
}

}  // namespace

Result<void> activate_desktop_window(std::uint32_t id, std::string_view display) {
  auto d = TOLM_TRY(XcbDisplay::open(display));
  auto result = activate(d, id);
  // A server that went away fails every step; that is the one thing to say then.
  if (!result && xcb_connection_has_error(d.conn())) return fail(x11::connection_lost(d.name()));
  return result;
}

}  // namespace tolm::platform
