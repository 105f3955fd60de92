/*
 * Wraps one XCB connection so that a failed request comes back as an empty value, false or an
 * error text. XcbDisplay::open resolves the name, connects and finds the screen, and the object
 * then owns the connection. The free functions and OwnWindow only borrow it, so an XcbDisplay must
 * stay alive and in place while an OwnWindow refers to it. The queries send a request and wait for
 * its reply at once, one round trip each.
 */
#include "xcb_display.hpp"

#include <cstring>

#include "tolm/base/utf8_append.hpp"

namespace tolm::platform::x11 {

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  // Latin-1 byte values are Unicode code points, so 0xE9 goes in as 233; read through a signed
  // char it would turn negative.
  for (unsigned char c : bytes) append_utf8(out, c);
  return out;
}

Result<std::string> display_name(std::string_view display) {
  if (!display.empty()) return std::string(display);
  const char* env = std::getenv("DISPLAY");
  if (env == nullptr || *env == '\0') return fail("no X display (DISPLAY is not set)");
  return std::string(env);
}

std::string cannot_connect(std::string_view name) { return "cannot connect to X display " + std::string(name); }

std::string connection_lost(std::string_view name) {
  return "the connection to X display " + std::string(name) + " was lost";
}

std::optional<WindowTree> tree_of(const XcbDisplay& d, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(d.conn(), xcb_query_tree(d.conn(), window), nullptr));
  if (!reply) return std::nullopt;
  const xcb_window_t* kids = xcb_query_tree_children(reply.get());
  // The children are copied because kids points into the reply, which is freed on return.
  return WindowTree{reply->parent, {kids, kids + xcb_query_tree_children_length(reply.get())}};
}

xcb_window_t client_of_top_level(const XcbDisplay& d, xcb_window_t top, xcb_atom_t wm_state) {
  if (d.property(top, wm_state)) return top;
  if (auto tree = tree_of(d, top))
    for (xcb_window_t child : tree->children)
      if (d.property(child, wm_state)) return child;
  return top;
}

OwnWindow::OwnWindow(const XcbDisplay& d, std::uint32_t event_mask) : d_(d), id_(xcb_generate_id(d.conn())) {
  // The request is only queued here; the next flush or wait for a reply sends it.
  xcb_create_window(d.conn(), XCB_COPY_FROM_PARENT, id_, d.root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &event_mask);
}

OwnWindow::~OwnWindow() {
  xcb_destroy_window(d_.conn(), id_);
  // Without a flush the destroy request could sit in the output buffer while the connection stays
  // idle.
  xcb_flush(d_.conn());
}

Result<XcbDisplay> XcbDisplay::open(std::string_view display) {
  auto name = TOLM_TRY(display_name(display));
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(name.c_str(), &screen_number);
  // xcb_connect reports failure through a connection object in an error state, which still has to
  // be disconnected.
  if (conn == nullptr || xcb_connection_has_error(conn)) {
    if (conn != nullptr) xcb_disconnect(conn);
    return fail(cannot_connect(name));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Screens vary in size and must be stepped through. With one screen and ":0.2", the first step
  // leaves rem at 0 and the loop stops.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    xcb_disconnect(conn);
    return fail("X display " + name + " has no such screen");
  }
  // The screen pointer refers to setup data owned by conn, so it is valid only until the
  // disconnect.
  return XcbDisplay(conn, screens.data, std::move(name));
}

XcbDisplay::XcbDisplay(XcbDisplay&& other) noexcept
    : conn_(other.conn_), screen_(other.screen_), name_(std::move(other.name_)) {
  other.conn_ = nullptr;
}

XcbDisplay::~XcbDisplay() {
  if (conn_ != nullptr) xcb_disconnect(conn_);
}

xcb_atom_t XcbDisplay::atom(std::string_view name) const {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::optional<XcbDisplay::Property> XcbDisplay::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                                        bool remove) const {
  if (name == XCB_ATOM_NONE) return std::nullopt;
  Property out;
  std::uint32_t offset = 0;  // in 32-bit units
  // Reads up to 65536 units (262144 bytes) a pass: 300000 bytes take two, the second from offset
  // 65536. The server deletes only on the read that leaves nothing after it, so remove can go with
  // every request.
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn_, xcb_get_property(conn_, remove ? 1 : 0, window, name, type, offset, 1 << 16), &error));
    if (error != nullptr) {
      std::free(error);
      return std::nullopt;
    }
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    out.type = reply->type;
    out.format = reply->format;
    int length = xcb_get_property_value_length(reply.get());
    if (length > 0) out.bytes.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    // When the type does not match, the server sends the real type with no data; the length test
    // ends the loop then, and the caller gets empty bytes.
    if (reply->bytes_after == 0 || length == 0) break;
    offset += static_cast<std::uint32_t>(length) / 4;
  }
  return out;
}

std::vector<std::uint32_t> XcbDisplay::cardinals(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
  std::vector<std::uint32_t> out;
  auto p = property(window, name, type);
  if (!p || p->format != 32) return out;
  out.resize(p->bytes.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i)
    std::memcpy(&out[i], p->bytes.data() + 4 * i, 4);
  return out;
}

void XcbDisplay::sync() const {
  std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

bool XcbDisplay::send_client_message(xcb_window_t to, std::uint32_t event_mask, xcb_window_t window, xcb_atom_t type,
                                     std::initializer_list<std::uint32_t> data) const {
  // Zeroed first, so values not given are sent as 0; values past the fifth are dropped.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  std::size_t i = 0;
  for (std::uint32_t value : data)
    if (i < 5) message.data.data32[i++] = value;
  Reply<xcb_generic_error_t> error(xcb_request_check(
      conn_, xcb_send_event_checked(conn_, 0, to, event_mask, reinterpret_cast<const char*>(&message))));
  return !error;
}

}  // namespace tolm::platform::x11
